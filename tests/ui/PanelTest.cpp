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
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
    EXPECT_EQ(rig.find<QPushButton>("armButton")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    rig.click("armButton");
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
        bool lid;
        bool camera;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        PanelRig rig;
        rig.lidSensor->available = c.lid;
        rig.camera->available = c.camera;
        rig.evidence->saved.resize(2);
        rig.open();
        rig.expand();
        EXPECT_EQ(rig.shown("lidToggle"), c.lid);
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

TEST(Window, PlacementKeepsThePanelOnScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize size(280, 400);
    EXPECT_EQ(PanelWindow::placement(QRect(1250, 0, 24, 24), size, screen), QPoint(1000, 28));
    EXPECT_EQ(PanelWindow::placement(QRect(10, 780, 20, 20), size, screen), QPoint(0, 376));
    EXPECT_EQ(PanelWindow::placement(QRect(600, 300, 1, 1), QSize(280, 900), screen), QPoint(460, 0));
}

} // namespace
} // namespace brelt::testing
