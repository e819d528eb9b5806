// SPDX-License-Identifier: GPL-3.0-or-later
// The USB watcher on umockdev's testbed: fake sysfs devices and the uevents that udev's monitor receives. The
// binary runs under umockdev-wrapper, which points the process's /sys and netlink at the testbed.
#include "usb/SystemdUsbDeviceWatcher.h"

#include "QtLoop.h"
#include "triggers/UsbTrigger.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <string>
#include <vector>

using namespace brelt;
using namespace brelt::testing;

namespace {

class UsbDeviceWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* preload = g_getenv("LD_PRELOAD");
        // Without it the watcher would read the machine's own devices: a failure, not a skip.
        ASSERT_TRUE(preload != nullptr && std::string(preload).find("umockdev") != std::string::npos)
            << "run under umockdev-wrapper";
        testbed_ = umockdev_testbed_new();
    }
    void TearDown() override {
        if (testbed_ != nullptr) {
            g_object_unref(testbed_);
        }
    }

    // A USB device and its interfaces; attributes the kernel would give, the rest as given.
    std::string plug(const char* port, const char* vendor, const char* product, const char* deviceClass,
                     const char* removable, const char* serial, const char* name, const char* maker,
                     std::vector<const char*> interfaceClasses) {
        std::vector<const char*> attributes = {"idVendor",     vendor,      "idProduct", product,
                                               "bDeviceClass", deviceClass, "removable", removable};
        const auto add = [&attributes](const char* key, const char* value) {
            if (value != nullptr) {
                attributes.push_back(key);
                attributes.push_back(value);
            }
        };
        add("serial", serial);
        add("product", name);
        add("manufacturer", maker);
        attributes.push_back(nullptr);
        const char* properties[] = {"DEVTYPE", "usb_device", nullptr};
        gchar* path = umockdev_testbed_add_devicev(testbed_, "usb", port, nullptr,
                                                   const_cast<gchar**>(attributes.data()),
                                                   const_cast<gchar**>(properties));
        std::string syspath = path;
        g_free(path);
        int n = 0;
        for (const char* cls : interfaceClasses) {
            const std::string name = std::string(port) + ":1." + std::to_string(n++);
            const char* attrs[] = {"bInterfaceClass", cls, nullptr};
            const char* props[] = {"DEVTYPE", "usb_interface", nullptr};
            g_free(umockdev_testbed_add_devicev(testbed_, "usb", name.c_str(), syspath.c_str(),
                                                const_cast<gchar**>(attrs), const_cast<gchar**>(props)));
        }
        return syspath;
    }
    void pull(const std::string& syspath) {
        umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, syspath.c_str());
    }

    // The four of the issue: two the owner may pick, a hub and the laptop's own camera; and a built-in radio
    // on a port the firmware says nothing of.
    void plugTheDesk() {
        keyboard_ =
            plug("1-1", "046D", "c31c", "00", "removable", nullptr, "USB Keyboard", "Logitech", {"03"});
        key_ = plug("1-2", "0951", "1666", "00", "unknown", "E0D55EA5740BF3A0", "DataTraveler 3.0",
                    "Kingston", {"08"});
        plug("1-3", "05e3", "0610", "09", "removable", nullptr, "USB2.0 Hub", "GenesysLogic", {"09"});
        plug("1-4", "04f2", "b6dd", "ef", "fixed", "0001", "Integrated Camera", "Chicony", {"0e", "0e"});
        plug("1-5", "8087", "0a2b", "e0", "unknown", nullptr, nullptr, nullptr, {"e0", "e0"});
    }

    // The trigger, started with the storage key as the tether.
    std::shared_ptr<UsbTrigger> watchTheKey(const std::shared_ptr<SystemdUsbDeviceWatcher>& watcher,
                                            int& fires);

    UMockdevTestbed* testbed_ = nullptr;
    std::string keyboard_;
    std::string key_;
};

const UsbDevice keyboard{"046d", "c31c", "", "1-1", "USB Keyboard", "Logitech"};
const UsbDevice storageKey{"0951", "1666", "E0D55EA5740BF3A0", "1-2", "DataTraveler 3.0", "Kingston"};

std::shared_ptr<UsbTrigger>
UsbDeviceWatcherTest::watchTheKey(const std::shared_ptr<SystemdUsbDeviceWatcher>& watcher, int& fires) {
    auto trigger = std::make_shared<UsbTrigger>(watcher, 0);
    trigger->setChoice(UsbDeviceChoice::of(storageKey));
    EXPECT_TRUE(trigger->start([&fires](const TriggerID&) { ++fires; }));
    return trigger;
}

TEST_F(UsbDeviceWatcherTest, ListsTheDevicesAnOwnerMayChoose) {
    plugTheDesk();
    // A serial with a control character and a name padded with spaces are cleaned before anyone sees them.
    plug("2-1.3", "1234", "abcd", "00", "removable",
         "A\x01"
         "B",
         "  Tether  ", nullptr, {"ff"});
    SystemdUsbDeviceWatcher watcher;
    ASSERT_TRUE(watcher.isAvailable());
    const auto devices = watcher.connectedDevices();
    ASSERT_EQ(devices.size(), 3U);
    EXPECT_EQ(devices[0], keyboard);
    EXPECT_EQ(devices[1], storageKey);
    EXPECT_EQ(devices[2], (UsbDevice{"1234", "abcd", "AB", "2-1.3", "Tether", ""}));
    EXPECT_EQ(usbDeviceLabel(devices[1]), "DataTraveler 3.0 — Kingston (…F3A0)");
}

TEST_F(UsbDeviceWatcherTest, ReportsArrivalsAndRemovalsWithTheRemovedDevicesNames) {
    SystemdUsbDeviceWatcher watcher;
    std::vector<std::pair<UsbDevice, UsbDeviceWatching::Change>> seen;
    auto subscription = watcher.subscribe([&seen](const UsbDevice& device, UsbDeviceWatching::Change change) {
        seen.emplace_back(device, change);
    });
    plugTheDesk();
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 2; }));
    spinFor(200);
    ASSERT_EQ(seen.size(), 2U) << "the hub, the camera and the radio are not reported";
    EXPECT_EQ(seen[1].first, storageKey);
    EXPECT_EQ(seen[1].second, UsbDeviceWatching::Change::added);

    pull(key_);
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2].first, storageKey) << "its names are known after it is gone";
    EXPECT_EQ(seen[2].second, UsbDeviceWatching::Change::removed);
    EXPECT_EQ(watcher.connectedDevices(), std::vector<UsbDevice>{keyboard});

    subscription.reset();
    pull(keyboard_);
    spinFor(200);
    EXPECT_EQ(seen.size(), 3U) << "a dropped subscription hears nothing";
}

TEST_F(UsbDeviceWatcherTest, TheTriggerFiresWhenTheChosenDeviceIsPulledOut) {
    plugTheDesk();
    auto watcher = std::make_shared<SystemdUsbDeviceWatcher>();
    auto trigger = std::make_shared<UsbTrigger>(watcher, 0);
    trigger->setChoice(UsbDeviceChoice::of(storageKey));
    EXPECT_TRUE(trigger->canFireNow());
    int fires = 0;
    ASSERT_TRUE(trigger->start([&fires](const TriggerID&) { ++fires; }));

    pull(keyboard_);
    spinFor(300);
    EXPECT_EQ(fires, 0) << "another device's removal";

    pull(key_);
    ASSERT_TRUE(spinUntil([&] { return fires == 1; }));
    EXPECT_FALSE(trigger->canFireNow());

    // Back in another port: the serial says it is the same key.
    key_ = plug("1-6", "0951", "1666", "00", "unknown", "E0D55EA5740BF3A0", "DataTraveler 3.0", "Kingston",
                {"08"});
    ASSERT_TRUE(spinUntil([&] { return trigger->canFireNow(); }));
    pull(key_);
    ASSERT_TRUE(spinUntil([&] { return fires == 2; })) << "again after it was plugged back in";

    trigger->stop();
    key_ = plug("1-7", "0951", "1666", "00", "unknown", "E0D55EA5740BF3A0", "DataTraveler 3.0", "Kingston",
                {"08"});
    spinFor(200);
    pull(key_);
    spinFor(300);
    EXPECT_EQ(fires, 2) << "not while stopped";
}

// A thief swaps the tether for a device of his own in the same port, quickly enough that udev's messages for
// both come in one batch, and the model lists the devices (as it does on every change) before that batch is
// read: the removal is still the tether's.
TEST_F(UsbDeviceWatcherTest, ATetherSwappedInItsPortIsStillTheOneRemoved) {
    plugTheDesk();
    auto watcher = std::make_shared<SystemdUsbDeviceWatcher>();
    int fires = 0;
    auto trigger = watchTheKey(watcher, fires);
    std::vector<std::pair<UsbDevice, UsbDeviceWatching::Change>> seen;
    auto subscription =
        watcher->subscribe([&seen](const UsbDevice& device, UsbDeviceWatching::Change change) {
            seen.emplace_back(device, change);
        });
    spinFor(200);

    // The same port, now holding the decoy (sysfs says so at once; udev's messages are still queued).
    umockdev_testbed_uevent(testbed_, key_.c_str(), "remove");
    for (const auto& [name, value] : {std::pair{"idVendor", "1b1c"},
                                      {"idProduct", "1a0e"},
                                      {"serial", "D3C0Y"},
                                      {"product", "Decoy"},
                                      {"manufacturer", "Thief"}}) {
        umockdev_testbed_set_attribute(testbed_, key_.c_str(), name, value);
    }
    umockdev_testbed_uevent(testbed_, key_.c_str(), "add");
    (void)watcher->connectedDevices();
    ASSERT_TRUE(spinUntil([&] { return fires == 1; })) << "the tether's removal fires";
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0].first, storageKey);
    EXPECT_EQ(seen[0].second, UsbDeviceWatching::Change::removed);
    EXPECT_EQ(seen[1].first.product, "Decoy");
    EXPECT_EQ(seen[1].second, UsbDeviceWatching::Change::added);
    trigger->stop();
}

// udev's messages can be lost (a burst that overruns the monitor's socket): a removal nobody was told of is
// found by listing the devices again, within a few seconds.
TEST_F(UsbDeviceWatcherTest, ARemovalWhoseMessageWasLostIsFoundByListingAgain) {
    plugTheDesk();
    auto watcher = std::make_shared<SystemdUsbDeviceWatcher>();
    int fires = 0;
    auto trigger = watchTheKey(watcher, fires);
    spinFor(200);
    umockdev_testbed_remove_device(testbed_, key_.c_str()); // gone, and no message says so
    ASSERT_TRUE(spinUntil([&] { return fires == 1; }, 7000));
    // Nothing else differs: nothing else is told.
    spinFor(4500);
    EXPECT_EQ(fires, 1);
    trigger->stop();
}

} // namespace
