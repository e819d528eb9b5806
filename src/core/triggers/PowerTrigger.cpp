// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/PowerTrigger.h"

namespace brelt {

PowerTrigger::PowerTrigger(std::shared_ptr<PowerSourceMonitoring> monitor, double graceSeconds)
    : monitor_(std::move(monitor))
    , graceSeconds_(graceSeconds)
    , wasOnAC_(monitor_->isOnACPower()) {}

bool PowerTrigger::start(OnFire onFire) {
    onFire_ = std::move(onFire);
    // Read afresh: an unplugging that happened while stopped must not fire now.
    wasOnAC_ = monitor_->isOnACPower();
    std::weak_ptr<PowerTrigger> weak = weak_from_this();
    monitor_->startMonitoring([weak](bool onACPower) {
        if (auto self = weak.lock()) {
            self->powerChanged(onACPower);
        }
    });
    return true;
}

void PowerTrigger::stop() {
    monitor_->stopMonitoring();
    onFire_ = nullptr;
}

void PowerTrigger::powerChanged(bool onACPower) {
    const bool unplugged = wasOnAC_ && !onACPower;
    wasOnAC_ = onACPower;
    if (unplugged && onFire_) {
        // A copy: the engine may stop this trigger from inside the call.
        OnFire fire = onFire_;
        fire(id());
    }
}

} // namespace brelt
