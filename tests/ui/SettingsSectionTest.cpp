// SPDX-License-Identifier: GPL-3.0-or-later
// The settings section against the real model on fakes: which rows are shown, what they say, what they call.
#include "SettingsSection.h"
#include "ModelRig.h"
#include "PanelRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

using ui::SettingsSection;

// The header works armed or not, while the rows inside depend on the state. The body keeps its
// rows on show when armed, with a note, but the stack that holds them is disabled.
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
    // Two clicks close the body and open it again, so the checks below look at an open section.
    rig.click("settingsHeader");
    rig.click("settingsHeader");
    EXPECT_TRUE(rig.shown("settingsBody"));
    EXPECT_TRUE(rig.shown("lockedNote"));
    EXPECT_FALSE(rig.find("settingsStack")->isEnabled());
    // The same click is made twice in this test. Here the disabled stack swallows it and the
    // charger trigger stays on; after the disarm it switches the trigger off.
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
    // One row serves both kinds of lid hardware: a hinge sensor can tell part-way, a plain switch
    // only closed. With neither, the row is hidden, and the null text stands for that.
    const Case cases[] = {
        {true, true, true, "Lid is closed part-way"},
        {false, true, true, "Lid is closed"},
        {false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        PanelRig rig;
        // Set on the fakes before open(), so the rows are built with the hardware already known.
        rig.lidSensor->available = c.hinge;
        rig.lidSwitch->present = c.lidSwitch;
        rig.camera->available = c.camera;
        // Two photos in every case, also in the last one, which has no camera.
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
    // Part seconds are cut off, not rounded: 59.9 reads 59s, so the text never promises more time
    // than there is.
    EXPECT_EQ(SettingsSection::graceValue(59.9), "59s");
    EXPECT_EQ(SettingsSection::graceExplanation(0), "The siren fires the instant the charger is pulled.");
    EXPECT_EQ(SettingsSection::graceExplanation(1), "You get 1s to disarm before the siren starts.");
    // Strictly above the threshold: a score equal to it, 0.005 against 0.005, is not alarming.
    EXPECT_TRUE(SettingsSection::scoreIsAlarming(0.0051, 0.005));
    EXPECT_FALSE(SettingsSection::scoreIsAlarming(0.005, 0.005));
    // With no known height the limit is 500, the same as for a height of 800. A small screen of
    // 500 gives 320 and a large one of 2000 gives 780.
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
    // With the siren and the screen lock both off, the charger can still trigger, but nothing
    // would answer it. That is the first message; switching the charger off as well then brings up
    // the note that no trigger is on.
    rig.click("sirenToggle");
    rig.click("screenLockToggle");
    EXPECT_FALSE(rig.model->sirenEnabled());
    EXPECT_TRUE(rig.shown("settingsMessage"));
    // The first 19 characters are exactly "Nothing will happen", so the rest of the sentence can
    // change freely.
    EXPECT_EQ(rig.find<QLabel>("settingsMessage")->text().left(19), "Nothing will happen");
    rig.click("powerToggle");
    EXPECT_TRUE(rig.shown("nothingEnabled"));
    // setValue() emits valueChanged as a drag does, so the number takes the slider's normal way to
    // the model and back to the text.
    rig.find<QSlider>("graceSlider")->setValue(12);
    EXPECT_EQ(rig.model->graceSeconds(), 12);
    EXPECT_EQ(rig.text("graceValue"), "12s");
}

// Calibration uses the camera, so it must not run on unseen. The test ends it in two ways: by
// closing the section and by hiding the whole panel.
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
    // One byte per pixel, 320 × 240 = 76800, all of the same grey. Delivered twice, the frames do
    // not differ, so the score is 0.0000.
    GrayscaleFrame frame{320, 240, Bytes(320 * 240, 100)};
    rig.camera->deliver(frame);
    rig.camera->deliver(frame);
    ASSERT_TRUE(rig.shown("liveScore"));
    EXPECT_EQ(rig.text("liveScore"), "0.0000");
    rig.settings().setExpanded(false);
    EXPECT_FALSE(rig.model->isCalibrating());

    // The first run has ended with the section, so calibration is started again before the second
    // way of ending it. The ASSERT keeps the last check from passing on a calibration that never
    // began.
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
    // Starts the install, which the fake leaves pending until finishInstall(). That gives the test
    // time to see the waiting text, and the hold row is already there by then.
    rig.click("keepAwakeToggle");
    EXPECT_TRUE(rig.shown("holdRow"));
    EXPECT_EQ(rig.text("helperMessage"), "Waiting for your administrator password…");
    // No error means that the install succeeded: the message goes and the state line changes to
    // enabled.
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
    // Only saving is refused. The rig already has a passcode, so the button says "Change" and the
    // settings are there to open.
    rig.passcodes->setFailure = PasscodeError::keychain(-26002);
    rig.open();
    rig.expand();
    EXPECT_EQ(rig.find<QPushButton>("changePasscodeButton")->text(), "Change");
    EXPECT_FALSE(rig.find("changePasscodeButton")->isEnabled());
    rig.type("newPasscode", "5555");
    rig.click("changePasscodeButton");
    // The field is emptied after a refusal too, so the owner types the new passcode again.
    EXPECT_EQ(rig.find<QLineEdit>("newPasscode")->text(), "");
    EXPECT_EQ(rig.model->settingsMessage(), "Could not change the passcode.");

    PanelRig without;
    (void)without.passcodes->clear();
    // No passcode here, but the screen's unlock can still disarm, so the panel opens with its
    // settings and not with the setup field.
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
    // Armed without opening the panel again: the disarm panel has to pick up the new passcode by
    // itself.
    without.armOrFail();
    EXPECT_TRUE(without.shown("passcodeField"));
    EXPECT_EQ(without.text("disarmHint"), "Unlock the screen to disarm, or enter your passcode.");
}

TEST(Settings, AHoldTimeSetByHandIsShownAsItIs) {
    PanelRig rig;
    rig.lidSleep->available = true;
    // 45 s is not one of the four choices in the menu, so it gets an entry of its own, between 30
    // seconds and 1 minute.
    rig.preferences->lidHold = 45;
    rig.open();
    rig.expand();
    auto* menu = rig.find<QComboBox>("holdMenu");
    ASSERT_TRUE(rig.shown("holdRow"));
    EXPECT_EQ(menu->currentText(), "45 seconds");
    EXPECT_EQ(menu->count(), 5);
    EXPECT_EQ(menu->itemText(1), "45 seconds"); // in its place among the choices
    // Emitted by hand, because QComboBox sends activated only for a choice the user makes, not
    // when code sets the index. Picking 2 minutes stores 120 s and drops the extra entry, so the
    // count goes from 5 back to 4.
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
    // An install that fails with markup in its message. The tags must reach the label as typed
    // characters.
    rig.lidSleep->finishInstall(
        LidInstallError{LidHelperError::installFailed("<b>sudo</b> said <i>no</i>"), {}});
    EXPECT_EQ(rig.text("helperMessage"), "The helper could not be installed: <b>sudo</b> said <i>no</i>");
    int labels = 0;
    // findChildren() also returns hidden labels, so rows that are not on show in this state are
    // checked as well.
    for (const QLabel* label : rig.panel->findChildren<QLabel*>()) {
        // Labels that carry a picture, such as the pairing code, have no text to interpret and are
        // left out.
        if (label->pixmap().isNull()) {
            ++labels;
            // A QLabel starts as AutoText, which would draw <b> as bold, so each label has to be
            // set to plain text explicitly.
            EXPECT_EQ(label->textFormat(), Qt::PlainText)
                << label->objectName().toStdString() << ": " << label->text().toStdString();
        }
    }
    // Makes sure that the loop really saw the panel's labels: an empty search would pass without
    // checking one.
    EXPECT_GT(labels, 20);
}

} // namespace
} // namespace brelt::testing

namespace brelt::testing {
namespace {

TEST(Settings, TheUsbPickerFollowsTheDevicesAndStoresTheChoice) {
    // Has an empty serial number, unlike the storage key below, whose last four characters show up
    // in the menu.
    const UsbDevice keyboard{"046d", "c31c", "", "1-1", "USB Keyboard", "Logitech"};
    const UsbDevice storageKey{"0951", "1666", "E0D55EA5740BF3A0", "1-2", "DataTraveler 3.0", "Kingston"};
    PanelRig rig;
    rig.usbDevices->connected = {keyboard};
    rig.open();
    // Fetched once and used to the end: plugging and pulling change the entries of this same menu.
    // At first it holds the prompt and the keyboard, which makes 2.
    auto* menu = rig.find<QComboBox>("usbDeviceMenu");
    ASSERT_EQ(menu->count(), 2);
    EXPECT_EQ(menu->currentText(), "Choose a device…");

    rig.usbDevices->plug(storageKey);
    ASSERT_EQ(menu->count(), 3) << "a device plugged in shows up at once";
    EXPECT_EQ(menu->itemText(2), "DataTraveler 3.0 — Kingston (…F3A0)");
    // Entry 0 is the prompt and 1 the keyboard, so 2 is the device just plugged in. What is stored
    // is a choice made from the device, not its place in the menu.
    menu->activated(2);
    EXPECT_EQ(rig.preferences->usb, UsbDeviceChoice::of(storageKey));

    // Pulling the chosen device does not forget it: the choice stays current and is marked as not
    // connected, by its name alone.
    rig.usbDevices->pull(storageKey);
    EXPECT_EQ(menu->currentText(), "DataTraveler 3.0 (not connected)");
    // Picking the prompt clears the stored choice, even while the device is away.
    menu->activated(0);
    EXPECT_EQ(rig.preferences->usb, std::nullopt);
}

} // namespace
} // namespace brelt::testing
