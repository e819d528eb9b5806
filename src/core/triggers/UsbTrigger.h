// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"
#include "triggers/UsbDevices.h"

#include <memory>
#include <optional>

namespace brelt {

// The tether trigger: fires when the USB device the owner chose is pulled out, once per removal while
// started. Create with std::make_shared: the watcher's callback holds the trigger weakly.
class UsbTrigger final : public Trigger, public std::enable_shared_from_this<UsbTrigger> {
public:
    UsbTrigger(std::shared_ptr<UsbDeviceWatching> devices, double graceSeconds);

    TriggerID id() const override { return TriggerID("usb"); }
    // The machine can watch its USB devices; which one is the owner's choice, asked by canFireNow.
    bool isAvailable() const override { return devices_->isAvailable(); }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    double graceSeconds() const override { return graceSeconds_; }
    void setGraceSeconds(double seconds) override { graceSeconds_ = seconds; }

    // Only a chosen device that is plugged in now can be pulled out.
    bool canFireNow() const override;
    std::optional<std::string> blockedHint() const override;
    bool start(OnFire onFire) override;
    void stop() override;

    const std::optional<UsbDeviceChoice>& choice() const { return choice_; }
    // Not while started: the alarm watches the device it was armed with.
    void setChoice(std::optional<UsbDeviceChoice> choice);

private:
    void devicesChanged(const UsbDevice& device, UsbDeviceWatching::Change change);

    std::shared_ptr<UsbDeviceWatching> devices_;
    std::optional<UsbDeviceChoice> choice_;
    bool enabled_ = false;
    double graceSeconds_;
    // The chosen device is in: a removal fires, and after it nothing fires until it is back.
    bool present_ = false;
    UsbDeviceWatching::Subscription subscription_;
    OnFire onFire_;
};

} // namespace brelt
