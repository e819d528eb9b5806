// SPDX-License-Identifier: GPL-3.0-or-later
// The USB tether: the owner picks a device, and pulling it out of the armed laptop fires the alarm.
#include "ModelRig.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

// Runs the app model against fake preferences, power, clock and USB devices to check the USB
// trigger from picker to alarm. A choice made by row index is stored as a device identity, so it
// outlives the device being unplugged. The same stored identity decides the protection warning,
// whether arming is refused, and which unplug event starts the grace period. Preferences that a
// test needs from the outset are set before start().
const UsbDevice keyboard{"046d", "c31c", "", "1-1", "USB Keyboard", "Logitech"};
// This device has a serial number and the keyboard has none, so the picker labels differ: the last
// four characters, F3A0, here, and the port, 1-1, for the keyboard.
const UsbDevice storageKey{"0951", "1666", "E0D55EA5740BF3A0", "1-2", "DataTraveler 3.0", "Kingston"};

// On battery with only the USB trigger on.
struct UsbRig : ModelRig {
    UsbRig() {
        preferences->enabled = {{"power", false}, {"usb", true}};
        power->onAC = false;
        usbDevices->connected = {keyboard, storageKey};
    }
};

// Flattens the picker rows to text, with " *" after the chosen one, so one comparison covers
// order, wording and choice.
std::vector<std::string> labels(const AppModel& m) {
    std::vector<std::string> out;
    for (const auto& option : m.usbDeviceOptions()) {
        out.push_back(option.label + (option.chosen ? " *" : ""));
    }
    return out;
}

TEST(ModelUsb, ThePickerListsTheDevicesAndKeepsAnUnpluggedChoice) {
    UsbRig rig;
    AppModel& m = rig.start();
    EXPECT_EQ(labels(m), (std::vector<std::string>{"USB Keyboard — Logitech (port 1-1)",
                                                   "DataTraveler 3.0 — Kingston (…F3A0)"}));
    EXPECT_EQ(m.protectionWarning(),
              "Choose the USB device in Settings to arm, or switch on another trigger in Settings.");

    m.chooseUsbDevice(1);
    EXPECT_EQ(rig.preferences->usb, UsbDeviceChoice::of(storageKey));
    EXPECT_EQ(m.protectionWarning(), std::nullopt);

    rig.usbDevices->pull(storageKey);
    EXPECT_EQ(labels(m), (std::vector<std::string>{"USB Keyboard — Logitech (port 1-1)",
                                                   "DataTraveler 3.0 (not connected) *"}));
    EXPECT_EQ(m.protectionWarning(),
              "Plug in DataTraveler 3.0 to arm, or switch on another trigger in Settings.");
    // Row 1 now stands for a device that is absent, so choosing it has to store the remembered
    // identity again, not look it up among the connected devices.
    m.chooseUsbDevice(1);
    EXPECT_EQ(rig.preferences->usb, UsbDeviceChoice::of(storageKey)) << "its own row keeps the choice";

    rig.usbDevices->plug(storageKey);
    EXPECT_EQ(labels(m).back(), "DataTraveler 3.0 — Kingston (…F3A0) *");
    m.chooseUsbDevice(std::nullopt);
    EXPECT_EQ(rig.preferences->usb, std::nullopt);
}

TEST(ModelUsb, PullingTheChosenDeviceOutFiresTheArmedAlarm) {
    UsbRig rig;
    rig.preferences->usb = UsbDeviceChoice::of(storageKey);
    rig.preferences->grace = 5;
    AppModel& m = rig.start();
    EXPECT_TRUE(m.usbEnabled());
    rig.armOrFail();
    // Row 0 is the keyboard. Were this choice accepted, the pulls below would be testing the wrong
    // device.
    m.chooseUsbDevice(0);
    EXPECT_EQ(rig.preferences->usb, UsbDeviceChoice::of(storageKey)) << "settings are locked while armed";

    rig.usbDevices->pull(keyboard);
    EXPECT_TRUE(m.state().isArmed());
    rig.usbDevices->pull(storageKey);
    ASSERT_TRUE(m.state().isGrace());
    rig.usbDevices->plug(storageKey);
    EXPECT_TRUE(m.state().isGrace()) << "putting it back does not disarm";
    // The grace preference is 5, so this step lands exactly on its end, and the alarm fires
    // although the device is back.
    rig.clock->advance(5);
    ASSERT_TRUE(m.state().isFiring());
    EXPECT_EQ(m.state().asFiring()->trigger, TriggerID("usb"));
}

TEST(ModelUsb, ArmingRefusesWithTheChosenDeviceUnplugged) {
    UsbRig rig;
    // Vendor and product match the connected storage key, but the serial differs, so another unit
    // of the same model does not count as the chosen one.
    rig.preferences->usb = UsbDeviceChoice{"0951", "1666", "OTHER", "", "Tether", ""};
    AppModel& m = rig.start();
    m.arm();
    EXPECT_TRUE(m.state().isDisarmed());
    EXPECT_EQ(m.errorMessage(), "Plug in Tether to arm, or switch on another trigger in Settings.");
}

} // namespace
} // namespace brelt::testing
