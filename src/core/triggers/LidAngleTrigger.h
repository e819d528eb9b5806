// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"
#include "triggers/LidAngleSensing.h"

#include <memory>
#include <optional>

namespace brelt {

// Fires while the lid is at least `closingByDegrees` below its angle at arming. No latch: every such reading
// fires again. Create with std::make_shared: the sensor's callback holds the trigger weakly.
class LidAngleTrigger final : public Trigger, public std::enable_shared_from_this<LidAngleTrigger> {
public:
    LidAngleTrigger(std::shared_ptr<LidAngleSensing> sensor, double closingByDegrees, double graceSeconds);

    TriggerID id() const override { return TriggerID("lid"); }
    bool isAvailable() const override { return sensor_->isAvailable(); }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    double graceSeconds() const override { return graceSeconds_; }
    void setGraceSeconds(double seconds) override { graceSeconds_ = seconds; }

    double closingByDegrees() const { return closingByDegrees_; }
    // A lid opened less than this could not close far enough to be noticed.
    double minimumArmingAngle() const { return closingByDegrees_ + 30; }

    bool canFireNow() const override;
    bool start(OnFire onFire) override;
    void stop() override;

private:
    void reading(std::optional<double> degrees);

    std::shared_ptr<LidAngleSensing> sensor_;
    bool enabled_ = false;
    double graceSeconds_;
    const double closingByDegrees_;
    std::optional<double> baseline_;
    OnFire onFire_;
};

} // namespace brelt
