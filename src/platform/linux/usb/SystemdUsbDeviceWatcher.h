// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "triggers/UsbDevices.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

struct sd_device;
struct sd_device_monitor;
struct sd_event;

namespace brelt {

// USB devices as udev reports them: read from sysfs, and each arrival and removal from udev's device monitor,
// dispatched on Qt's main loop. Needs no privilege. Left out: hubs, and devices built into the laptop (the
// firmware marks their port fixed, or, where it does not say, a camera or a radio by its class).
class SystemdUsbDeviceWatcher final : public UsbDeviceWatching {
public:
    SystemdUsbDeviceWatcher();
    ~SystemdUsbDeviceWatcher() override;
    SystemdUsbDeviceWatcher(const SystemdUsbDeviceWatcher&) = delete;
    SystemdUsbDeviceWatcher& operator=(const SystemdUsbDeviceWatcher&) = delete;

    bool isAvailable() const override { return monitor_ != nullptr; }
    std::vector<UsbDevice> connectedDevices() const override;
    [[nodiscard]] Subscription subscribe(OnChange callback) override;

    // The device a udev device is, or nothing when it is not one the owner may choose.
    static std::optional<UsbDevice> describe(sd_device* device);

private:
    struct EventDeleter {
        void operator()(sd_event* event) const;
    };
    struct MonitorDeleter {
        void operator()(sd_device_monitor* monitor) const;
    };

    // The monitor's socket buffer, and how often what udev said is checked against sysfs.
    static constexpr int receiveBufferBytes = 4 * 1024 * 1024;
    static constexpr int reconcileMs = 2000;

    static int received(sd_device_monitor* monitor, sd_device* device, void* self);
    std::map<std::string, UsbDevice> listing() const;
    // A removal or arrival whose message was lost (the socket overran) is found by listing again, and told.
    void reconcile();
    void handle(sd_device* device);
    void dispatch();
    void tell(const UsbDevice& device, Change change);

    std::unique_ptr<sd_event, EventDeleter> event_;
    std::unique_ptr<sd_device_monitor, MonitorDeleter> monitor_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> reconciler_;
    // Differences between sysfs and what udev said, seen at the last reconciliation.
    std::map<std::string, UsbDevice> suspects_;
    // What each device was while it was there: a removed device's attributes are gone with it.
    mutable std::map<std::string, UsbDevice> known_;
    std::vector<std::weak_ptr<OnChange>> subscribers_;
};

} // namespace brelt
