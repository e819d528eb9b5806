// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/LidSwitchTrigger.h"

namespace brelt {

LidSwitchTrigger::LidSwitchTrigger(std::shared_ptr<LidSwitchSensing> lidSwitch, double graceSeconds)
    : switch_(std::move(lidSwitch))
    , graceSeconds_(graceSeconds) {}

bool LidSwitchTrigger::canFireNow() const {
    return switch_->isPresent() && !switch_->isClosed();
}

bool LidSwitchTrigger::start(OnFire onFire) {
    onFire_ = std::move(onFire);
    // Started with the lid already shut (the engine does not, but a caller might): that closing does not
    // count.
    closed_ = switch_->isClosed();
    std::weak_ptr<LidSwitchTrigger> weak = weak_from_this();
    switch_->startMonitoring([weak](bool closed) {
        if (auto self = weak.lock()) {
            self->changed(closed);
        }
    });
    return true;
}

void LidSwitchTrigger::stop() {
    switch_->stopMonitoring();
    onFire_ = nullptr;
}

void LidSwitchTrigger::changed(bool closed) {
    const bool closing = closed && !closed_;
    closed_ = closed;
    if (closing && onFire_) {
        OnFire fire = onFire_;
        fire(id());
    }
}

} // namespace brelt
