// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/UsbTrigger.h"

#include "SensorFakes.h"
#include "engine/ProtectionStatus.h"

#include <gtest/gtest.h>

#include <string>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks the trigger that fires when one chosen USB device is pulled, and how devices are
// labelled, matched and validated. A choice identifies a device by vendor, product and serial, or
// by its port when it has no serial, and the trigger holds the plug and pull notices of a fake
// device list against it. The choice has to be made before start, which refuses without one, and
// it stays fixed until stop. The sample devices come in pairs of one model, so that the model
// alone cannot decide a match.
const UsbDevice key{"0951", "1666", "E0D55EA5740BF3A0", "1-2", "DataTraveler 3.0", "Kingston"};
const UsbDevice otherKey{"0951", "1666", "60A44C4138F4", "1-3", "DataTraveler 3.0", "Kingston"};
// Two identical dongles with no serial: only the port tells them apart.
const UsbDevice dongleA{"046d", "c52b", "", "3-1.2", "USB Receiver", "Logitech"};
const UsbDevice dongleB{"046d", "c52b", "", "3-1.4", "USB Receiver", "Logitech"};

// devices is declared before trigger, which is built from it. onFire captures this, so a Rig has
// to stay where it was made: a copy's callback would still count into the original.
struct Rig {
    std::shared_ptr<FakeUsbDevices> devices = std::make_shared<FakeUsbDevices>();
    std::shared_ptr<UsbTrigger> trigger = std::make_shared<UsbTrigger>(devices, 0);
    int fires = 0;
    Trigger::OnFire onFire = [this](const TriggerID& id) {
        EXPECT_EQ(id, TriggerID("usb"));
        ++fires;
    };
};

TEST(UsbTrigger, FiresOncePerRemovalOfTheChosenDevice) {
    // Steps: 'p'/'r' plug/pull the chosen device, 'P'/'R' plug/pull another of the same model, 's' stop,
    // 'S' start, 'q' pulled while stopped (no notice reaches the trigger).
    struct Case {
        const char* name;
        std::string steps;
        int fires;
    } cases[] = {
        {"one pull", "r", 1},
        {"pull, back, pull again", "rpr", 2},
        {"the pull fires once, a repeat notice nothing", "rr", 1},
        {"another device of the same model", "RP", 0},
        {"not while stopped", "srpS", 0},
        {"pulled while stopped, armed again without it, plugged back, pulled", "sqSpr", 1},
        {"restarted while in", "sSr", 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        // The other key comes first, so a search by model alone would settle on the wrong device.
        rig.devices->connected = {otherKey, key};
        rig.trigger->setChoice(UsbDeviceChoice::of(key));
        ASSERT_TRUE(rig.trigger->start(rig.onFire)) << c.name;
        // In "sqSpr" the key vanishes silently while stopped, the restart finds it absent, the
        // plug brings it back and the pull fires once. In "rr" the second notice finds the key
        // already gone and adds nothing.
        for (char step : c.steps) {
            switch (step) {
            case 'p':
                rig.devices->plug(key);
                break;
            case 'r':
                rig.devices->pull(key);
                break;
            case 'P':
                rig.devices->plug(otherKey);
                break;
            case 'R':
                rig.devices->pull(otherKey);
                break;
            case 's':
                rig.trigger->stop();
                break;
            case 'S':
                rig.trigger->start(rig.onFire);
                break;
            case 'q':
                // Edits the list directly, where pull would also notify the listeners.
                std::erase(rig.devices->connected, key);
                break;
            }
        }
        EXPECT_EQ(rig.fires, c.fires) << c.name;
    }
}

TEST(UsbTrigger, DevicesWithoutSerialAreToldApartByTheirPort) {
    Rig rig;
    rig.devices->connected = {dongleA, dongleB};
    rig.trigger->setChoice(UsbDeviceChoice::of(dongleB));
    ASSERT_TRUE(rig.trigger->start(rig.onFire));
    rig.devices->pull(dongleA);
    EXPECT_EQ(rig.fires, 0);
    rig.devices->pull(dongleB);
    EXPECT_EQ(rig.fires, 1);
    // The same model in the other port is not the owner's device.
    rig.devices->plug(dongleA);
    // dongleA is back in port 3-1.2, while the choice names 3-1.4.
    EXPECT_FALSE(rig.trigger->canFireNow());
}

TEST(UsbTrigger, CanFireOnlyWithTheChosenDevicePluggedIn) {
    Rig rig;
    EXPECT_TRUE(rig.trigger->isAvailable());
    // Being available and being able to fire are separate: USB can be watched here, but no device
    // has been chosen.
    EXPECT_FALSE(rig.trigger->canFireNow());
    EXPECT_FALSE(rig.trigger->start(rig.onFire)) << "nothing to watch";
    EXPECT_EQ(rig.trigger->blockedHint(), "choose the USB device in Settings");

    rig.trigger->setChoice(UsbDeviceChoice::of(key));
    EXPECT_FALSE(rig.trigger->canFireNow());
    rig.trigger->setEnabled(true);
    // Once a device is chosen but absent, the warning names it instead of asking for a choice.
    EXPECT_EQ(ProtectionStatus({rig.trigger}).warning(),
              "Plug in DataTraveler 3.0 to arm, or switch on another trigger in Settings.");

    rig.devices->plug(key);
    EXPECT_TRUE(rig.trigger->canFireNow());
    EXPECT_EQ(ProtectionStatus({rig.trigger}).warning(), std::nullopt);

    rig.devices->available = false;
    EXPECT_FALSE(rig.trigger->isAvailable());
}

TEST(UsbTrigger, StopsListeningAndKeepsItsChoiceWhileStarted) {
    Rig rig;
    rig.devices->connected = {key};
    rig.trigger->setChoice(UsbDeviceChoice::of(key));
    ASSERT_TRUE(rig.trigger->start(rig.onFire));
    // The count of listeners shows that start registers one and that stop takes it away again.
    EXPECT_EQ(rig.devices->listening(), 1U);
    // Ignored while started. Accepting it would leave the armed alarm watching a device that is
    // not plugged in; after stop the choice can be changed again, as the nullopt below shows.
    rig.trigger->setChoice(UsbDeviceChoice::of(otherKey));
    EXPECT_EQ(rig.trigger->choice(), UsbDeviceChoice::of(key)) << "the armed alarm keeps its device";
    rig.trigger->stop();
    EXPECT_EQ(rig.devices->listening(), 0U);
    rig.trigger->setChoice(std::nullopt);
    EXPECT_EQ(rig.trigger->choice(), std::nullopt);
}

TEST(UsbDevices, LabelsAndChoices) {
    // A label ends in the last four characters of the serial, or all of a shorter one such as
    // "ab", and in the port when there is no serial. Without a product name the vendor and product
    // ids stand in.
    EXPECT_EQ(usbDeviceLabel(key), "DataTraveler 3.0 — Kingston (…F3A0)");
    EXPECT_EQ(usbDeviceLabel(dongleA), "USB Receiver — Logitech (port 3-1.2)");
    EXPECT_EQ(usbDeviceLabel({"1d6b", "0104", "ab", "1-1", "", ""}), "USB device 1d6b:0104 (…ab)");
    EXPECT_EQ(UsbDeviceChoice::of(key).portPath, "") << "a serial makes the port irrelevant";
    // The device compared has another port and no names, so only vendor, product and serial decide
    // the match.
    EXPECT_TRUE(
        UsbDeviceChoice::of(key).matches(UsbDevice{key.vendorId, key.productId, key.serial, "2-4", "", ""}))
        << "the key moved to another port is still the key";
    EXPECT_EQ(UsbDeviceChoice::of(dongleA).portPath, "3-1.2");
    EXPECT_EQ(UsbDeviceChoice::of(key).absentLabel(), "DataTraveler 3.0 (not connected)");
}

TEST(UsbDevices, OnlyWellFormedChoicesAreValid) {
    const UsbDeviceChoice good = UsbDeviceChoice::of(key);
    const UsbDeviceChoice goodPort = UsbDeviceChoice::of(dongleA);
    struct Case {
        const char* name;
        UsbDeviceChoice choice;
        bool valid;
    } cases[] = {
        {"a serial", good, true},
        {"a port path", goodPort, true},
        {"upper-case hex", {"0951", "16A6", "x", "", "", ""}, false},
        {"three digits", {"951", "1666", "x", "", "", ""}, false},
        {"neither serial nor port", {"0951", "1666", "", "", "", ""}, false},
        {"both serial and port", {"0951", "1666", "x", "1-2", "", ""}, false},
        {"a path for a port", {"0951", "1666", "", "../../etc", "", ""}, false},
        {"a dangling dot", {"0951", "1666", "", "1-2.", "", ""}, false},
        {"a control character in the name", {"0951", "1666", "x", "", "Key\n", ""}, false},
        {"bytes that are not UTF-8", {"0951", "1666", "\xff", "", "", ""}, false},
        {"a name too long", {"0951", "1666", "x", "", std::string(300, 'a'), ""}, false},
    };
    // Each invalid row has a single flaw, so its name tells which check was lost. Ids must be four
    // lower-case hex digits, which 16A6 fails by case alone, and exactly one of serial and port
    // must be filled in.
    for (const auto& c : cases) {
        EXPECT_EQ(c.choice.isValid(), c.valid) << c.name;
    }
}

} // namespace
