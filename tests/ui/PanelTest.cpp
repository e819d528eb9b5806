// SPDX-License-Identifier: GPL-3.0-or-later
// The panel against the real model on fakes: what is shown when, what the controls call.
#include "DisarmPanel.h"
#include "MenuBarContent.h"
#include "MenuBarLabel.h"
#include "ModelRig.h"
#include "PanelRig.h"
#include "PanelWindow.h"
#include "Style.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

using ui::MenuBarContent;
using ui::PanelWindow;

// The counter shows that the button works again after the disarm: a click on a disabled button
// would leave it at 0.
TEST(Panel, QuitOnlyWhileDisarmed) {
    PanelRig rig;
    rig.open();
    EXPECT_TRUE(rig.find("quitButton")->isEnabled());
    EXPECT_FALSE(rig.shown("quitHint"));
    rig.armOrFail();
    EXPECT_FALSE(rig.find("quitButton")->isEnabled());
    EXPECT_TRUE(rig.shown("quitHint"));
    EXPECT_EQ(rig.text("quitHint"), "Disarm to quit.");
    rig.model->setPasscodeEntry("1234");
    rig.model->disarm();
    rig.click("quitButton");
    EXPECT_EQ(rig.quits, 1);
}

TEST(Panel, StatusTexts) {
    const Timestamp t{};
    struct Case {
        AlarmState state;
        std::optional<std::int64_t> left;
        QString text;
    };
    // In grace, zero seconds and no number are different cases: 0 still gives "0s to disarm",
    // while nullopt gives "disarm now". The trigger's name appears in none of the texts.
    const Case cases[] = {
        {AlarmState::disarmed(), std::nullopt, "Disarmed"},
        {AlarmState::armed(), std::nullopt, "Armed"},
        {AlarmState::grace(t, TriggerID("power")), 12, "Triggered — 12s to disarm"},
        {AlarmState::grace(t, TriggerID("power")), 0, "Triggered — 0s to disarm"},
        {AlarmState::grace(t, TriggerID("power")), std::nullopt, "Triggered — disarm now"},
        {AlarmState::firing(TriggerID("lid")), std::nullopt, "ALARM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuBarContent::statusText(c.state, c.left), c.text);
    }
}

// Walks one alarm through a grace of 3 s on the fake clock, with no real waiting. The panel and
// the tray label watch the same model, so both are checked after the same steps.
TEST(Panel, CountdownAndSymbolFollowTheState) {
    PanelRig rig;
    rig.preferences->grace = 3;
    rig.open();
    // Declared before the label, which is given its address: locals are destroyed in reverse
    // order, so the tray outlives the label.
    QSystemTrayIcon tray;
    ui::MenuBarLabel label(rig.model, &tray);
    EXPECT_EQ(label.shownSymbol(), "lock.shield");
    rig.armOrFail();
    EXPECT_EQ(label.shownSymbol(), "lock.shield.fill");
    rig.power->notify(false);
    EXPECT_EQ(rig.text("statusLine"), "Triggered — 3s to disarm");
    EXPECT_EQ(label.shownSymbol(), "lock.shield.fill"); // grace is not the bell
    EXPECT_FALSE(rig.shown("sirenLine"));
    // 2.5 of the 3 s are gone and 0.5 s is left. The text rounds down, so it says 0s while the
    // grace is still running.
    rig.clock->advance(2.5);
    EXPECT_EQ(rig.text("statusLine"), "Triggered — 0s to disarm");
    EXPECT_EQ(tray.toolTip(), "Brelt — Triggered — 0s to disarm");
    // 2.5 + 0.5 reaches exactly 3 s, and the alarm fires at the limit, not after it.
    rig.clock->advance(0.5);
    EXPECT_EQ(rig.text("statusLine"), "ALARM");
    EXPECT_EQ(label.shownSymbol(), "bell.badge.fill");
}

TEST(Panel, SirenLineOnlyWhileFiring) {
    PanelRig rig;
    rig.open();
    rig.armOrFail();
    EXPECT_FALSE(rig.shown("sirenLine"));
    rig.unplug();
    ASSERT_TRUE(rig.shown("sirenLine"));
    EXPECT_EQ(rig.text("sirenLine"), "Siren sounding");
    EXPECT_EQ(rig.find("sirenLine")->property("tone").toInt(), int(ui::Tone::secondary));
    rig.model->setPasscodeEntry("1234");
    rig.model->disarm();
    EXPECT_FALSE(rig.shown("sirenLine"));

    // The second round makes the player fail to start. The line still appears while firing, but
    // with another text and a red tone in place of the secondary one.
    rig.player->startFails = true;
    // The first round ended with the charger pulled, so it goes back in before arming again.
    rig.power->notify(true);
    rig.armOrFail();
    rig.unplug();
    EXPECT_EQ(rig.text("sirenLine"), "Siren silent — check audio output");
    EXPECT_EQ(rig.find("sirenLine")->property("tone").toInt(), int(ui::Tone::red));
}

TEST(Panel, ProtectionWarningOnlyWhileDisarmedAndMessagesAlways) {
    PanelRig rig;
    // Long enough that pulling the charger near the end leaves the model in grace, with no move of
    // the clock to make it fire.
    rig.preferences->grace = 30;
    // Arming still succeeds when the sleep assertion cannot be had, but leaves a warning. That is
    // how the test gets a warning message to look at.
    rig.sleepAssertion->failAcquire = true;
    rig.open();
    rig.power->notify(false); // on battery: only the charger is on, so nothing could fire
    rig.model->setPowerEnabled(true);
    ASSERT_TRUE(rig.shown("protectionWarning"));
    EXPECT_EQ(rig.text("protectionWarning"),
              "Plug the charger in to arm, or switch on another trigger in Settings.");
    // Refused while on battery, which puts up the error. The second arm(), with the charger back,
    // succeeds: the error goes and the warning from the failed assertion takes its place.
    rig.model->arm();
    EXPECT_TRUE(rig.shown("errorMessage"));
    rig.power->notify(true);
    rig.model->setPowerEnabled(true);
    rig.model->arm();
    EXPECT_FALSE(rig.shown("errorMessage"));
    EXPECT_TRUE(rig.shown("warningMessage"));
    // Armed on battery again would warn, but not while armed.
    rig.power->notify(false); // grace
    // The model does hold a protection warning at this point, so the next check shows that the
    // panel hides it, not that there was nothing to show.
    EXPECT_TRUE(rig.model->protectionWarning().has_value());
    EXPECT_FALSE(rig.shown("protectionWarning"));
    EXPECT_TRUE(rig.shown("warningMessage"));
}

// With no passcode and no screen locker there would be no way to disarm, so the panel asks for a
// passcode first. Clearing the passcode alone is not enough: with a locker the rig still arms, as
// the disarm panel's cases show.
TEST(Panel, SetupFieldReplacesTheControlAndHidesSettings) {
    PanelRig rig;
    (void)rig.passcodes->clear();
    rig.locker->available = false;
    rig.open();
    EXPECT_TRUE(rig.shown("passcodeSetup"));
    EXPECT_FALSE(rig.shown("armButton"));
    EXPECT_FALSE(rig.shown("disarmPanel"));
    EXPECT_FALSE(rig.shown("settingsSection"));
    EXPECT_FALSE(rig.shown("settingsDivider"));
    EXPECT_FALSE(rig.find("saveButton")->isEnabled());

    // Return with nothing typed still asks the model, which answers.
    rig.pressReturn("setupField");
    EXPECT_EQ(rig.model->errorMessage(), "Enter a passcode before saving.");

    // Refused: the field is emptied all the same.
    rig.passcodes->setFailure = PasscodeError::keychain(-26002);
    rig.type("setupField", "9876");
    EXPECT_TRUE(rig.find("saveButton")->isEnabled());
    rig.click("saveButton");
    EXPECT_EQ(rig.find<QLineEdit>("setupField")->text(), "");
    EXPECT_EQ(rig.model->errorMessage(), "Could not save the passcode to your keyring. Try again.");

    // The fake goes on refusing until this is reset. The same passcode is then accepted, this time
    // by Return and not by the button, so both ways of saving are covered.
    rig.passcodes->setFailure.reset();
    rig.type("setupField", "9876");
    rig.pressReturn("setupField");
    EXPECT_EQ(rig.find<QLineEdit>("setupField")->text(), "");
    EXPECT_FALSE(rig.shown("passcodeSetup"));
    EXPECT_TRUE(rig.shown("armButton"));
    EXPECT_TRUE(rig.shown("settingsSection"));
}

TEST(Panel, ArmShortcut) {
    PanelRig rig;
    rig.open();
    rig.panel->activateWindow();
    // Qt delivers a shortcut only in the active window, and activation can take a moment, so the
    // test waits for it before pressing Ctrl+A.
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.panel.get()));
    QTest::keyClick(rig.panel.get(), Qt::Key_A, Qt::ControlModifier);
    // A shortcut "animates" the click: the button is pressed for a moment first.
    for (int waited = 0; waited < 2000 && !rig.model->state().isArmed(); waited += 20) {
        // Runs the event loop for 20 ms so that the animated click can finish. The loop ends as
        // soon as the model is armed, and gives up after 2000 ms.
        QTest::qWait(20);
    }
    EXPECT_TRUE(rig.model->state().isArmed());
    EXPECT_TRUE(rig.shown("disarmPanel"));
}

TEST(DisarmPanel, HintFieldAndButton) {
    struct Case {
        bool lockOn;
        bool passcode;
        std::optional<QString> hint;
        bool field;
    };
    // The hint depends on the lock trigger, and its second half on there being a passcode too. The
    // field and the button depend on the passcode alone: with the lock off and a passcode set,
    // they stand there without a hint.
    const Case cases[] = {
        {true, true, "Unlock the screen to disarm, or enter your passcode.", true},
        {true, false, "Unlock the screen to disarm.", false},
        {false, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, because the preference and the passcode have to be in place
        // before open().
        PanelRig rig;
        rig.preferences->enabled["screen-lock"] = c.lockOn;
        if (!c.passcode) {
            (void)rig.passcodes->clear();
        }
        rig.open();
        rig.armOrFail();
        EXPECT_EQ(rig.shown("disarmHint"), c.hint.has_value());
        if (c.hint) {
            EXPECT_EQ(rig.text("disarmHint"), *c.hint);
        }
        EXPECT_EQ(rig.shown("passcodeField"), c.field);
        EXPECT_EQ(rig.shown("disarmButton"), c.field);
    }
}

TEST(DisarmPanel, TypingGoesToTheModelAndReturnAlwaysDisarms) {
    PanelRig rig;
    rig.open();
    rig.armOrFail();
    EXPECT_FALSE(rig.find("disarmButton")->isEnabled());
    // Return does not go through the disabled button: it reaches the model even with an empty
    // field, and the model answers with an error.
    rig.pressReturn("passcodeField");
    EXPECT_EQ(rig.model->errorMessage(), "Wrong passcode.");
    rig.type("passcodeField", "12");
    EXPECT_EQ(rig.model->passcodeEntry(), "12");
    EXPECT_TRUE(rig.find("disarmButton")->isEnabled());
    // Closing and opening the panel keeps what was typed.
    rig.panel->hide();
    rig.panel->show();
    EXPECT_EQ(rig.find<QLineEdit>("passcodeField")->text(), "12");
    // Typed after the 12 already there, this makes 1234. The disarm below therefore succeeds only
    // if hiding and showing the panel lost nothing.
    rig.type("passcodeField", "34");
    rig.click("disarmButton");
    EXPECT_TRUE(rig.model->state().isDisarmed());
    EXPECT_EQ(rig.find<QLineEdit>("passcodeField")->text(), "");
}

TEST(Window, ClosingExplainsOnceThenHides) {
    PanelRig rig;
    rig.open();
    // The first close is turned down and shows the note instead; the second one hides the window.
    // present() then brings the same window back.
    rig.panel->close();
    EXPECT_TRUE(rig.panel->isVisible());
    EXPECT_TRUE(rig.shown("closeNote"));
    rig.panel->close();
    EXPECT_FALSE(rig.panel->isVisible());
    rig.panel->present();
    EXPECT_TRUE(rig.panel->isVisible());
}

// Without a session bus nothing could bring a hidden window back: closing it minimises it.
TEST(Window, ClosingWithoutABusMinimises) {
    PanelRig rig;
    rig.open();
    // Set before the first close, so the window is minimised at once, with no note and no second
    // close needed.
    rig.panel->setReopenable(false);
    rig.panel->close();
    EXPECT_TRUE(rig.panel->isMinimized());
    EXPECT_FALSE(rig.shown("closeNote"));
}

TEST(Window, PlacementBesideTheTrayAndOnTheScreen) {
    struct Case {
        const char* name;
        QRect screen; // the usable area
        QRect icon;
        QSize size;
        PanelWindow::Edge edge;
        QPoint at;
    };
    const QSize panel(280, 400);
    // Beside a top or bottom bar the panel is centred on the icon and 4 px off it, then moved
    // inside the usable area. In the first case the icon's middle is x = 1312, less half of 280 is
    // 1172, but the last x that fits is 1366 - 280 = 1086. Its y is 2 + 24 + 4 = 30.
    const Case cases[] = {
        // 1366×768 with a 27 px bar at the top (GNOME), the icon in it near the right.
        {"top bar", QRect(0, 27, 1366, 741), QRect(1300, 2, 24, 24), panel, PanelWindow::Edge::top,
         QPoint(1086, 30)},
        // A 44 px taskbar at the bottom (Plasma, Cinnamon, Xfce): above the icon, its bottom 4 px off it but
        // never under the bar.
        {"bottom panel", QRect(0, 0, 1366, 724), QRect(1250, 734, 24, 24), panel, PanelWindow::Edge::bottom,
         QPoint(1086, 324)},
        {"bottom panel, icon at the left", QRect(0, 0, 1366, 724), QRect(4, 734, 24, 24), panel,
         PanelWindow::Edge::bottom, QPoint(0, 324)},
        {"left dock", QRect(48, 0, 1318, 768), QRect(12, 700, 24, 24), panel, PanelWindow::Edge::left,
         QPoint(48, 368)},
        {"right dock", QRect(0, 0, 1318, 768), QRect(1330, 10, 24, 24), panel, PanelWindow::Edge::right,
         QPoint(1038, 10)},
        // A second screen to the right of the first, its own taskbar at the bottom.
        {"second screen", QRect(1366, 0, 1920, 1050), QRect(3200, 1055, 24, 24), panel,
         PanelWindow::Edge::bottom, QPoint(3006, 650)},
        // A tray that reserves no space, or the pointer: by the half of the screen it is in.
        {"no reserved space, top", QRect(0, 0, 1280, 800), QRect(1250, 0, 24, 24), panel,
         PanelWindow::Edge::top, QPoint(1000, 28)},
        {"no reserved space, bottom", QRect(0, 0, 1280, 800), QRect(10, 780, 20, 20), panel,
         PanelWindow::Edge::bottom, QPoint(0, 376)},
        {"taller than the screen", QRect(0, 0, 1280, 800), QRect(600, 300, 1, 1), QSize(280, 900),
         PanelWindow::Edge::top, QPoint(460, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An icon outside the usable area belongs to the side it lies beyond. One inside it goes
        // by its half: at y = 300 of 800 it counts as top.
        EXPECT_EQ(PanelWindow::trayEdge(c.icon, c.screen), c.edge);
        // The bottom bar puts the panel at 734 - 4 - 400 = 330, and the usable area pulls it up to
        // 724 - 400 = 324. Beside a dock the tops line up instead: the right dock keeps the icon's
        // y of 10, while the left dock's 700 is cut to 768 - 400 = 368.
        const QPoint at = PanelWindow::placement(c.icon, c.size, c.screen);
        EXPECT_EQ(at, c.at);
        // A panel of 900 px cannot fit in 800. It starts at the top of the screen and runs over
        // the bottom, so only its position is checked.
        if (c.size.height() <= c.screen.height()) {
            EXPECT_TRUE(c.screen.contains(QRect(at, c.size)));
        }
    }
}

// The real panel next to an icon at the bottom of the screen: as it grows and shrinks, its bottom edge stays
// above the icon and all of it stays on the screen.
TEST(Window, APanelAboveABottomIconGrowsUpwardAndShrinksBack) {
    PanelRig rig;
    // Starts the model without the rig's own panel, which would be a plain window. This test makes
    // a popup, so the rig's find() and shown() cannot be used here.
    rig.start();
    PanelWindow panel(rig.model, PanelWindow::Mode::popup, [] {});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Lies inside the available area, so no bar gives the edge away: it is placed by the lower
    // half of the screen.
    const QRect icon(screen.right() - 40, screen.bottom() - 10, 22, 10);
    panel.showNear(icon);
    // The panel's new size is settled through posted events, so each step handles them before it
    // reads the geometry.
    QApplication::processEvents();
    const QRect collapsed = panel.geometry();
    // A gap of 4 px, counted the QRect way: bottom() is the last row inside the rectangle, so it
    // is 5 less than the icon's top.
    EXPECT_EQ(collapsed.bottom(), icon.top() - 5);
    ASSERT_TRUE(screen.contains(collapsed));

    panel.content()->settings()->setExpanded(true);
    QApplication::processEvents();
    const QRect expanded = panel.geometry();
    // Asks for a real growth of more than 200 px, since a panel that stayed the same size would
    // pass the check of its bottom edge for nothing.
    EXPECT_GT(expanded.height(), collapsed.height() + 200);
    EXPECT_EQ(expanded.bottom(), collapsed.bottom());
    EXPECT_TRUE(screen.contains(expanded)) << expanded.y() << "+" << expanded.height();

    rig.model->arm(); // the disarm panel replaces Arm, with its passcode field
    QApplication::processEvents();
    EXPECT_EQ(panel.geometry().bottom(), collapsed.bottom());
    EXPECT_TRUE(screen.contains(panel.geometry()));

    panel.content()->settings()->setExpanded(false);
    rig.model->setPasscodeEntry("1234");
    rig.model->disarm();
    QApplication::processEvents();
    // Compares position and size together: after growing twice, the panel must come back to
    // exactly where it started, with no drift.
    EXPECT_EQ(panel.geometry(), collapsed);
}

} // namespace
} // namespace brelt::testing
