// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/MotionTrigger.h"

namespace brelt {

// Feeds camera frames to one detector in two modes: watching, where a positive submit() fires the
// trigger, and calibration, where the score goes to the caller. Both modes use the same source, so
// they exclude each other: a stored onFire_ blocks calibration, while startWatching ends a running
// calibration. Availability is read once, at construction.
MotionTrigger::MotionTrigger(std::shared_ptr<FrameSourcing> source,
                             std::shared_ptr<EgoMotionDetector> detector, double graceSeconds)
    : source_(std::move(source))
    , detector_(std::move(detector))
    , graceSeconds_(graceSeconds)
    , isAvailable_(source_->isAvailable()) {}

Expected<void, FrameSourceError> MotionTrigger::startWatching(OnFire onFire) {
    // Stopping first also drops the high frame rate, which startWatching itself does not touch.
    if (isCalibrating_) {
        stopCalibration();
    }
    onFire_ = std::move(onFire);
    detector_->reset();
    std::weak_ptr<MotionTrigger> weak = weak_from_this();
    return source_->start([weak](const GrayscaleFrame& frame) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->detector_->submit(frame) && self->onFire_) {
            // The copy keeps the callable alive if the call leads back to stop(), which clears
            // onFire_.
            OnFire fire = self->onFire_;
            fire(self->id());
        }
    });
}

void MotionTrigger::stop() {
    source_->stop();
    detector_->reset();
    onFire_ = nullptr;
}

Expected<void, MotionCalibrationError> MotionTrigger::startCalibration(OnScore onScore) {
    // Refused before the source is touched, so a running watch keeps its callback and frame rate.
    if (onFire_) {
        return unexpected(MotionCalibrationError(MotionTriggerError::armed));
    }
    isCalibrating_ = true;
    source_->setHighRate(true);
    detector_->reset();
    std::weak_ptr<MotionTrigger> weak = weak_from_this();
    auto started = source_->start([weak, onScore = std::move(onScore)](const GrayscaleFrame& frame) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        (void)self->detector_->submit(frame); // calibration never fires
        if (const auto& score = self->detector_->lastScore(); score && onScore) {
            onScore(*score);
        }
    });
    if (!started) {
        return unexpected(MotionCalibrationError(started.error()));
    }
    return {};
}

void MotionTrigger::stopCalibration() {
    isCalibrating_ = false;
    source_->setHighRate(false);
    source_->stop();
    detector_->reset();
}

} // namespace brelt
