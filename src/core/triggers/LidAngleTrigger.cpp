// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/LidAngleTrigger.h"

namespace brelt {

LidAngleTrigger::LidAngleTrigger(std::shared_ptr<LidAngleSensing> sensor, double closingByDegrees,
                                 double graceSeconds)
    : sensor_(std::move(sensor))
    , graceSeconds_(graceSeconds)
    , closingByDegrees_(closingByDegrees) {}

bool LidAngleTrigger::canFireNow() const {
    if (!sensor_->isAvailable()) {
        return false;
    }
    const auto degrees = sensor_->angle();
    return degrees && *degrees >= minimumArmingAngle();
}

bool LidAngleTrigger::start(OnFire onFire) {
    onFire_ = std::move(onFire);
    baseline_ = sensor_->angle();
    std::weak_ptr<LidAngleTrigger> weak = weak_from_this();
    sensor_->startReading([weak](std::optional<double> degrees) {
        if (auto self = weak.lock()) {
            self->reading(degrees);
        }
    });
    return true;
}

void LidAngleTrigger::stop() {
    sensor_->stopReading();
    baseline_.reset();
    onFire_ = nullptr;
}

void LidAngleTrigger::reading(std::optional<double> degrees) {
    if (!degrees) {
        return;
    }
    if (!baseline_) {
        // Armed while the angle could not be read: the first reading that is open wide enough becomes the
        // baseline, and nothing fires on it.
        if (*degrees >= minimumArmingAngle()) {
            baseline_ = degrees;
        }
        return;
    }
    if (*baseline_ - *degrees >= closingByDegrees_ && onFire_) {
        OnFire fire = onFire_;
        fire(id());
    }
}

} // namespace brelt
