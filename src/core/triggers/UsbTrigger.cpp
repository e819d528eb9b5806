// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/UsbTrigger.h"

#include <algorithm>

namespace brelt {

// Turns the watcher's add and remove events into one call per unplugging of the chosen device.
// start() samples whether the device is in and subscribes; devicesChanged() then tracks present_
// and calls out only on the change from in to out. A set onFire_ doubles as the mark of being
// started, which is what makes setChoice() ignore changes until stop() clears it.
UsbTrigger::UsbTrigger(std::shared_ptr<UsbDeviceWatching> devices, double graceSeconds)
    : devices_(std::move(devices))
    , graceSeconds_(graceSeconds) {}

bool UsbTrigger::canFireNow() const {
    if (!choice_) {
        return false;
    }
    const auto connected = devices_->connectedDevices();
    return std::any_of(connected.begin(), connected.end(),
                       [this](const UsbDevice& device) { return choice_->matches(device); });
}

std::optional<std::string> UsbTrigger::blockedHint() const {
    if (!choice_) {
        return "choose the USB device in Settings";
    }
    return "plug in " + choice_->name();
}

bool UsbTrigger::start(OnFire onFire) {
    if (!choice_) {
        return false;
    }
    // The callback and present_ are set before subscribing, so that an event arriving straight
    // away finds both ready.
    onFire_ = std::move(onFire);
    // Read afresh: a removal that happened while stopped must not fire now.
    present_ = canFireNow();
    std::weak_ptr<UsbTrigger> weak = weak_from_this();
    subscription_ = devices_->subscribe([weak](const UsbDevice& device, UsbDeviceWatching::Change change) {
        if (auto self = weak.lock()) {
            self->devicesChanged(device, change);
        }
    });
    return true;
}

void UsbTrigger::stop() {
    subscription_.reset();
    onFire_ = nullptr;
}

void UsbTrigger::setChoice(std::optional<UsbDeviceChoice> choice) {
    if (onFire_) {
        return;
    }
    choice_ = std::move(choice);
}

void UsbTrigger::devicesChanged(const UsbDevice& device, UsbDeviceWatching::Change change) {
    if (!choice_ || !choice_->matches(device)) {
        return;
    }
    if (change == UsbDeviceWatching::Change::added) {
        present_ = true;
        return;
    }
    if (!present_) {
        return;
    }
    // Cleared before the call, so a second removal report, even one arriving during the call,
    // finds nothing to fire.
    present_ = false;
    if (onFire_) {
        // A copy: the engine may stop this trigger from inside the call.
        OnFire fire = onFire_;
        fire(id());
    }
}

} // namespace brelt
