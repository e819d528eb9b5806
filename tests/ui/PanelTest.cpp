// SPDX-License-Identifier: GPL-3.0-or-later
// The panel against the real model on fakes: what is shown when, what the controls call.
#include "DisarmPanel.h"
#include "MenuBarContent.h"
#include "MenuBarLabel.h"
#include "ModelRig.h"
#include "PanelRig.h"
#include "PanelWindow.h"
#include "SettingsSection.h"
#include "Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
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
using ui::SettingsSection;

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

TEST(Panel, CountdownAndSymbolFollowTheState) {
    PanelRig rig;
    rig.preferences->grace = 3;
    rig.open();
    QSystemTrayIcon tray;
    ui::MenuBarLabel label(rig.model, &tray);
    EXPECT_EQ(label.shownSymbol(), "lock.shield");
    rig.armOrFail();
    EXPECT_EQ(label.shownSymbol(), "lock.shield.fill");
    rig.power->notify(false);
    EXPECT_EQ(rig.text("statusLine"), "Triggered — 3s to disarm");
    EXPECT_EQ(label.shownSymbol(), "lock.shield.fill"); // grace is not the bell
    EXPECT_FALSE(rig.shown("sirenLine"));
    rig.clock->advance(2.5);
    EXPECT_EQ(rig.text("statusLine"), "Triggered — 0s to disarm");
    EXPECT_EQ(tray.toolTip(), "Brelt — Triggered — 0s to disarm");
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

    rig.player->startFails = true;
    rig.power->notify(true);
    rig.armOrFail();
    rig.unplug();
    EXPECT_EQ(rig.text("sirenLine"), "Siren silent — check audio output");
    EXPECT_EQ(rig.find("sirenLine")->property("tone").toInt(), int(ui::Tone::red));
}

TEST(Panel, ProtectionWarningOnlyWhileDisarmedAndMessagesAlways) {
    PanelRig rig;
    rig.preferences->grace = 30;
    rig.sleepAssertion->failAcquire = true;
    rig.open();
    rig.power->notify(false); // on battery: only the charger is on, so nothing could fire
    rig.model->setPowerEnabled(true);
    ASSERT_TRUE(rig.shown("protectionWarning"));
    EXPECT_EQ(rig.text("protectionWarning"),
              "Plug the charger in to arm, or switch on another trigger in Settings.");
    rig.model->arm();
    EXPECT_TRUE(rig.shown("errorMessage"));
    rig.power->notify(true);
    rig.model->setPowerEnabled(true);
    rig.model->arm();
    EXPECT_FALSE(rig.shown("errorMessage"));
    EXPECT_TRUE(rig.shown("warningMessage"));
    // Armed on battery again would warn, but not while armed.
    rig.power->notify(false); // grace
    EXPECT_TRUE(rig.model->protectionWarning().has_value());
    EXPECT_FALSE(rig.shown("protectionWarning"));
    EXPECT_TRUE(rig.shown("warningMessage"));
}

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
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.panel.get()));
    QTest::keyClick(rig.panel.get(), Qt::Key_A, Qt::ControlModifier);
    // A shortcut "animates" the click: the button is pressed for a moment first.
    for (int waited = 0; waited < 2000 && !rig.model->state().isArmed(); waited += 20) {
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
    const Case cases[] = {
        {true, true, "Unlock the screen to disarm, or enter your passcode.", true},
        {true, false, "Unlock the screen to disarm.", false},
        {false, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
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
    rig.pressReturn("passcodeField");
    EXPECT_EQ(rig.model->errorMessage(), "Wrong passcode.");
    rig.type("passcodeField", "12");
    EXPECT_EQ(rig.model->passcodeEntry(), "12");
    EXPECT_TRUE(rig.find("disarmButton")->isEnabled());
    // Closing and opening the panel keeps what was typed.
    rig.panel->hide();
    rig.panel->show();
    EXPECT_EQ(rig.find<QLineEdit>("passcodeField")->text(), "12");
    rig.type("passcodeField", "34");
    rig.click("disarmButton");
    EXPECT_TRUE(rig.model->state().isDisarmed());
    EXPECT_EQ(rig.find<QLineEdit>("passcodeField")->text(), "");
}

TEST(Settings, HeaderTogglesAndSaysSo) {
    PanelRig rig;
    rig.open();
    auto* header = rig.find<QToolButton>("settingsHeader");
    EXPECT_FALSE(rig.shown("settingsBody"));
    EXPECT_EQ(header->accessibleDescription(), "Expand settings");
    rig.click("settingsHeader");
    EXPECT_TRUE(rig.shown("settingsBody"));
    EXPECT_EQ(header->accessibleDescription(), "Collapse settings");
    // Armed: it still opens and closes, but nothing inside responds.
    rig.armOrFail();
    rig.click("settingsHeader");
    rig.click("settingsHeader");
    EXPECT_TRUE(rig.shown("settingsBody"));
    EXPECT_TRUE(rig.shown("lockedNote"));
    EXPECT_FALSE(rig.find("settingsStack")->isEnabled());
    rig.click("powerToggle");
    EXPECT_TRUE(rig.model->powerEnabled());
    rig.model->setPasscodeEntry("1234");
    rig.model->disarm();
    EXPECT_FALSE(rig.shown("lockedNote"));
    rig.click("powerToggle");
    EXPECT_FALSE(rig.model->powerEnabled());
}

TEST(Settings, RowsFollowAvailability) {
    struct Case {
        bool hinge;
        bool lidSwitch;
        bool camera;
        const char* lid; // the lid row's text, nothing when it is hidden
    };
    const Case cases[] = {
        {true, true, true, "Lid is closed part-way"},
        {false, true, true, "Lid is closed"},
        {false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        PanelRig rig;
        rig.lidSensor->available = c.hinge;
        rig.lidSwitch->present = c.lidSwitch;
        rig.camera->available = c.camera;
        rig.evidence->saved.resize(2);
        rig.open();
        rig.expand();
        EXPECT_EQ(rig.shown("lidToggle"), c.lid != nullptr);
        if (c.lid != nullptr) {
            EXPECT_EQ(rig.find<QAbstractButton>("lidToggle")->text(), QString::fromUtf8(c.lid));
        }
        EXPECT_EQ(rig.shown("motionRows"), c.camera);
        EXPECT_EQ(rig.shown("snapshotRows"), c.camera);
        // The saved photographs are there whether or not a camera is.
        EXPECT_TRUE(rig.shown("savedPhotosButton"));
        EXPECT_EQ(rig.find<QAbstractButton>("savedPhotosButton")->text(), "Show 2 saved photos");
    }
}

TEST(Settings, NumberTexts) {
    EXPECT_EQ(SettingsSection::savedPhotosLabel(1), "Show 1 saved photo");
    EXPECT_EQ(SettingsSection::savedPhotosLabel(2), "Show 2 saved photos");
    EXPECT_EQ(SettingsSection::graceValue(0), "None");
    EXPECT_EQ(SettingsSection::graceValue(1), "1s");
    EXPECT_EQ(SettingsSection::graceValue(59.9), "59s");
    EXPECT_EQ(SettingsSection::graceExplanation(0), "The siren fires the instant the charger is pulled.");
    EXPECT_EQ(SettingsSection::graceExplanation(1), "You get 1s to disarm before the siren starts.");
    EXPECT_TRUE(SettingsSection::scoreIsAlarming(0.0051, 0.005));
    EXPECT_FALSE(SettingsSection::scoreIsAlarming(0.005, 0.005));
    EXPECT_EQ(SettingsSection::bodyHeightLimit(std::nullopt), 500);
    EXPECT_EQ(SettingsSection::bodyHeightLimit(500), 320);
    EXPECT_EQ(SettingsSection::bodyHeightLimit(800), 500);
    EXPECT_EQ(SettingsSection::bodyHeightLimit(2000), 780);
}

TEST(Settings, NoSavedPhotosNoButton) {
    PanelRig rig;
    rig.open();
    rig.expand();
    EXPECT_FALSE(rig.shown("savedPhotosButton"));
}

TEST(Settings, SwitchesCallTheModel) {
    PanelRig rig;
    rig.open();
    rig.expand();
    rig.click("sirenToggle");
    rig.click("screenLockToggle");
    EXPECT_FALSE(rig.model->sirenEnabled());
    EXPECT_TRUE(rig.shown("settingsMessage"));
    EXPECT_EQ(rig.find<QLabel>("settingsMessage")->text().left(19), "Nothing will happen");
    rig.click("powerToggle");
    EXPECT_TRUE(rig.shown("nothingEnabled"));
    rig.find<QSlider>("graceSlider")->setValue(12);
    EXPECT_EQ(rig.model->graceSeconds(), 12);
    EXPECT_EQ(rig.text("graceValue"), "12s");
}

TEST(Settings, MotionRowsAndCalibrationEndsWithTheSection) {
    PanelRig rig;
    rig.preferences->enabled["motion"] = true;
    rig.open();
    rig.expand();
    ASSERT_TRUE(rig.shown("calibrationRows"));
    EXPECT_EQ(rig.text("threshold"), "0.0050");
    rig.click("calibrateButton");
    EXPECT_TRUE(rig.model->isCalibrating());
    EXPECT_EQ(rig.find<QPushButton>("calibrateButton")->text(), "Stop test");
    EXPECT_TRUE(rig.shown("calibrationHelp"));
    GrayscaleFrame frame{4, 4, Bytes(16, 100)};
    rig.camera->deliver(frame);
    rig.camera->deliver(frame);
    ASSERT_TRUE(rig.shown("liveScore"));
    EXPECT_EQ(rig.text("liveScore"), "0.0000");
    rig.settings().setExpanded(false);
    EXPECT_FALSE(rig.model->isCalibrating());

    rig.expand();
    rig.click("calibrateButton");
    ASSERT_TRUE(rig.model->isCalibrating());
    rig.panel->hide();
    EXPECT_FALSE(rig.model->isCalibrating());
}

TEST(Settings, LidHelperRows) {
    PanelRig rig;
    rig.open();
    rig.expand();
    EXPECT_FALSE(rig.shown("holdRow"));
    EXPECT_TRUE(rig.shown("helperState"));
    EXPECT_TRUE(rig.shown("recheckButton"));
    EXPECT_EQ(rig.text("helperState"), "Helper: not installed");
    rig.click("keepAwakeToggle");
    EXPECT_TRUE(rig.shown("holdRow"));
    EXPECT_EQ(rig.text("helperMessage"), "Waiting for your administrator password…");
    rig.lidSleep->finishInstall(std::nullopt);
    EXPECT_FALSE(rig.shown("helperMessage"));
    EXPECT_EQ(rig.text("helperState"), "Helper: enabled");
    auto* menu = rig.find<QComboBox>("holdMenu");
    EXPECT_EQ(menu->count(), 4);
    EXPECT_EQ(menu->currentText(), "1 minute");
    EXPECT_EQ(menu->itemText(0), "30 seconds");
    EXPECT_EQ(menu->itemText(3), "5 minutes");
}

TEST(Settings, PasscodeFieldEmptiesAfterChangeOrSet) {
    PanelRig rig;
    rig.passcodes->setFailure = PasscodeError::keychain(-26002);
    rig.open();
    rig.expand();
    EXPECT_EQ(rig.find<QPushButton>("changePasscodeButton")->text(), "Change");
    EXPECT_FALSE(rig.find("changePasscodeButton")->isEnabled());
    rig.type("newPasscode", "5555");
    rig.click("changePasscodeButton");
    EXPECT_EQ(rig.find<QLineEdit>("newPasscode")->text(), "");
    EXPECT_EQ(rig.model->settingsMessage(), "Could not change the passcode.");

    PanelRig without;
    (void)without.passcodes->clear();
    without.open();
    without.expand();
    EXPECT_EQ(without.find<QPushButton>("changePasscodeButton")->text(), "Set");
    EXPECT_EQ(without.text("passcodeTitle"),
              "Set a passcode (optional — unlocking the screen already disarms)");
    without.type("newPasscode", "5555");
    without.click("changePasscodeButton");
    EXPECT_EQ(without.find<QLineEdit>("newPasscode")->text(), "");
    EXPECT_EQ(without.model->settingsMessage(), "Passcode changed.");
    // "Set" gave the owner a passcode: the section, the disarm panel and the model say so at once.
    EXPECT_TRUE(without.model->hasPasscode());
    EXPECT_EQ(without.text("passcodeTitle"), "Change passcode");
    EXPECT_EQ(without.find<QPushButton>("changePasscodeButton")->text(), "Change");
    without.armOrFail();
    EXPECT_TRUE(without.shown("passcodeField"));
    EXPECT_EQ(without.text("disarmHint"), "Unlock the screen to disarm, or enter your passcode.");
}

TEST(Settings, AHoldTimeSetByHandIsShownAsItIs) {
    PanelRig rig;
    rig.lidSleep->available = true;
    rig.preferences->lidHold = 45;
    rig.open();
    rig.expand();
    auto* menu = rig.find<QComboBox>("holdMenu");
    ASSERT_TRUE(rig.shown("holdRow"));
    EXPECT_EQ(menu->currentText(), "45 seconds");
    EXPECT_EQ(menu->count(), 5);
    EXPECT_EQ(menu->itemText(1), "45 seconds"); // in its place among the choices
    menu->activated(menu->findText("2 minutes"));
    EXPECT_EQ(rig.model->lidHoldSeconds(), 120);
    EXPECT_EQ(menu->currentText(), "2 minutes");
    EXPECT_EQ(menu->count(), 4);
}

// Text from outside (a helper's error, a server's name, a keyring's answer) is shown, never interpreted.
TEST(Settings, EveryLabelShowsPlainText) {
    PanelRig rig;
    rig.preferences->enabled["alert"] = true;
    rig.topics->topic = "abc";
    rig.open();
    rig.expand();
    rig.click("keepAwakeToggle");
    rig.lidSleep->finishInstall(
        LidInstallError{LidHelperError::installFailed("<b>sudo</b> said <i>no</i>"), {}});
    EXPECT_EQ(rig.text("helperMessage"), "The helper could not be installed: <b>sudo</b> said <i>no</i>");
    int labels = 0;
    for (const QLabel* label : rig.panel->findChildren<QLabel*>()) {
        if (label->pixmap().isNull()) {
            ++labels;
            EXPECT_EQ(label->textFormat(), Qt::PlainText)
                << label->objectName().toStdString() << ": " << label->text().toStdString();
        }
    }
    EXPECT_GT(labels, 20);
}

TEST(Window, ClosingExplainsOnceThenHides) {
    PanelRig rig;
    rig.open();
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
        EXPECT_EQ(PanelWindow::trayEdge(c.icon, c.screen), c.edge);
        const QPoint at = PanelWindow::placement(c.icon, c.size, c.screen);
        EXPECT_EQ(at, c.at);
        if (c.size.height() <= c.screen.height()) {
            EXPECT_TRUE(c.screen.contains(QRect(at, c.size)));
        }
    }
}

// The real panel next to an icon at the bottom of the screen: as it grows and shrinks, its bottom edge stays
// above the icon and all of it stays on the screen.
TEST(Window, APanelAboveABottomIconGrowsUpwardAndShrinksBack) {
    PanelRig rig;
    rig.start();
    PanelWindow panel(rig.model, PanelWindow::Mode::popup, [] {});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect icon(screen.right() - 40, screen.bottom() - 10, 22, 10);
    panel.showNear(icon);
    QApplication::processEvents();
    const QRect collapsed = panel.geometry();
    EXPECT_EQ(collapsed.bottom(), icon.top() - 5);
    ASSERT_TRUE(screen.contains(collapsed));

    panel.content()->settings()->setExpanded(true);
    QApplication::processEvents();
    const QRect expanded = panel.geometry();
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
    EXPECT_EQ(panel.geometry(), collapsed);
}

} // namespace
} // namespace brelt::testing
