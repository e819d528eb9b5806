// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"
#include "vision/EgoMotionDetector.h"
#include "vision/FrameSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace brelt {

enum class MotionTriggerError { armed };

// Calibration fails because the trigger is armed, or because the camera would not start.
using MotionCalibrationError = std::variant<MotionTriggerError, FrameSourceError>;

// Fires while the camera sees the laptop itself being moved. Outside the armed state it can calibrate: the
// camera runs at the higher rate and every pair's score goes to the caller. Create with std::make_shared.
class MotionTrigger final : public Trigger, public std::enable_shared_from_this<MotionTrigger> {
public:
    using OnScore = std::function<void(const MotionScore&)>;

    MotionTrigger(std::shared_ptr<FrameSourcing> source, std::shared_ptr<EgoMotionDetector> detector,
                  double graceSeconds);

    TriggerID id() const override { return TriggerID("motion"); }
    bool isAvailable() const override { return isAvailable_; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    double graceSeconds() const override { return graceSeconds_; }
    void setGraceSeconds(double seconds) override { graceSeconds_ = seconds; }

    void requestAccess(std::function<void(bool granted)> completion) {
        source_->requestAccess(std::move(completion));
    }

    // The camera's error when it would not start; the callback stays stored until stop() in that case.
    Expected<void, FrameSourceError> startWatching(OnFire onFire);
    bool start(OnFire onFire) override { return static_cast<bool>(startWatching(std::move(onFire))); }
    void stop() override;

    Expected<void, MotionCalibrationError> startCalibration(OnScore onScore);
    void stopCalibration();

    bool isCalibrating() const { return isCalibrating_; }
    bool isStarted() const { return static_cast<bool>(onFire_); }
    const std::shared_ptr<EgoMotionDetector>& detector() const { return detector_; }

private:
    std::shared_ptr<FrameSourcing> source_;
    std::shared_ptr<EgoMotionDetector> detector_;
    bool enabled_ = false;
    double graceSeconds_;
    OnFire onFire_;
    bool isCalibrating_ = false;
    bool isAvailable_;
};

} // namespace brelt
