// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"
#include "triggers/LidSwitchSensing.h"

#include <memory>

namespace brelt {

// The lid trigger on the lid switch, for the many laptops without a hinge sensor: fires when the lid is shut
// while started, once per closing (a lid that stays shut fires again only after it has been opened). Only an
// open lid can be shut, so a shut one cannot fire now. Create with std::make_shared: the sensor's callback
// holds the trigger weakly.
class LidSwitchTrigger final : public Trigger, public std::enable_shared_from_this<LidSwitchTrigger> {
public:
    LidSwitchTrigger(std::shared_ptr<LidSwitchSensing> lidSwitch, double graceSeconds);

    TriggerID id() const override { return TriggerID("lid"); }
    bool isAvailable() const override { return switch_->isPresent(); }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    double graceSeconds() const override { return graceSeconds_; }
    void setGraceSeconds(double seconds) override { graceSeconds_ = seconds; }

    bool canFireNow() const override;
    bool start(OnFire onFire) override;
    void stop() override;

private:
    void changed(bool closed);

    std::shared_ptr<LidSwitchSensing> switch_;
    bool enabled_ = false;
    double graceSeconds_;
    bool closed_ = false;
    OnFire onFire_;
};

} // namespace brelt
