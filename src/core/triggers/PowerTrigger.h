// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"
#include "triggers/PowerSourceMonitoring.h"

#include <memory>

namespace brelt {

// The charger-unplugged trigger: fires once for each change from AC power to battery while started.
// Create with std::make_shared: the monitor's callback holds the trigger weakly.
class PowerTrigger final : public Trigger, public std::enable_shared_from_this<PowerTrigger> {
public:
    PowerTrigger(std::shared_ptr<PowerSourceMonitoring> monitor, double graceSeconds);

    TriggerID id() const override { return TriggerID("power"); }
    bool isAvailable() const override { return true; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    double graceSeconds() const override { return graceSeconds_; }
    void setGraceSeconds(double seconds) override { graceSeconds_ = seconds; }

    // Only a connected charger can be pulled out.
    bool canFireNow() const override { return monitor_->isOnACPower(); }
    bool start(OnFire onFire) override;
    void stop() override;

private:
    void powerChanged(bool onACPower);

    std::shared_ptr<PowerSourceMonitoring> monitor_;
    bool enabled_ = true;
    double graceSeconds_;
    bool wasOnAC_;
    OnFire onFire_;
};

} // namespace brelt
