// SPDX-License-Identifier: GPL-3.0-or-later
// How the model follows the engine and the camera: the state, the grace countdown, unlock, and a camera gone
// quiet.
#include "AppMessages.h"
#include "AppModel.h"

#include <cmath>

namespace brelt {

void AppModel::stateChanged(const AlarmState& next) {
    if (next.isFiring() && !state_.isFiring()) {
        // The lock that firing asks for can be reported after a quick disarm: it is Brelt's own, not the
        // owner's.
        constexpr double ownLockSeconds = 10;
        if (ownLockWindow_) {
            ownLockWindow_->cancel();
        }
        std::weak_ptr<AppModel> weak = weakSelf();
        ownLockWindow_ = clock_->schedule(ownLockSeconds, [weak] {
            if (auto model = weak.lock()) {
                model->ownLockWindow_.reset();
            }
        });
    }
    const bool wasDisarmed = state_.isDisarmed();
    assign(state_, next, AppProperty::state);
    if (wasDisarmed && !next.isDisarmed()) {
        // Before the went-silent message: a fix takes seconds, and the first alert should have it.
        location_->tracker()->begin();
        startSilenceAlert();
    } else if (!wasDisarmed && next.isDisarmed()) {
        stopSilenceAlert();
        location_->tracker()->end();
    }
    updateCountdown(next);
    // The siren before anything else: the warning and the lid's holds ask the services (a few milliseconds
    // of D-Bus), and at the firing they wait until the responses have fired. The lid's block, held while
    // armed, keeps the lid until then.
    firingUpdatesPending_ = next.isFiring();
    if (!firingUpdatesPending_) {
        updateAfterStateChange(next);
    }
    if (!next.isFiring()) {
        assign(isSirenSounding_, false, AppProperty::isSirenSounding);
    }
}

void AppModel::updateAfterStateChange(const AlarmState& next) {
    refreshProtectionWarning();
    updateLidSleepHold(next);
    updateLidSwitchHold(next);
}

void AppModel::responsesFired() {
    if (state_.isFiring()) {
        assign(isSirenSounding_, siren_->isSounding(), AppProperty::isSirenSounding);
        if (firingUpdatesPending_) {
            firingUpdatesPending_ = false;
            updateAfterStateChange(state_);
        }
    }
}

void AppModel::armByScreenLock() {
    if (!armOnLock_ || !state_.isDisarmed()) {
        return;
    }
    if (ownLockWindow_) {
        return;
    }
    arm();
    if (!state_.isDisarmed()) {
        if (journal_) {
            journal_->write(JournalPriority::info, "arming", "The screen locked: armed.");
        }
        return;
    }
    // Nobody is at the panel to read an error: it becomes the last warning, and the journal keeps it.
    const std::string reason = errorMessage_.value_or(messages::nothingCanWatch);
    assign(errorMessage_, std::optional<std::string>(), AppProperty::errorMessage);
    const std::string warning = std::string(messages::lockDidNotArm) + reason;
    if (journal_) {
        journal_->write(JournalPriority::warning, "arming", warning);
    }
    assign(warningMessage_, std::optional<std::string>(warning), AppProperty::warningMessage);
}

void AppModel::disarmByScreenUnlock() {
    if (engine_->disarmByScreenUnlock()) {
        afterDisarming();
    }
}

namespace {

// Whole seconds left, rounded up; a deadline less than a second away shows 0.
std::int64_t secondsLeft(Timestamp now, Timestamp until) {
    const double left = secondsBetween(now, until);
    return left < 1 ? 0 : static_cast<std::int64_t>(std::ceil(left));
}

} // namespace

void AppModel::updateCountdown(const AlarmState& next) {
    if (countdownTask_) {
        countdownTask_->cancel();
        countdownTask_.reset();
    }
    const auto* grace = next.asGrace();
    if (grace == nullptr) {
        assign(graceRemaining_, std::optional<std::int64_t>(), AppProperty::graceRemaining);
        return;
    }
    assign(graceRemaining_, std::optional<std::int64_t>(secondsLeft(clock_->now(), grace->until)),
           AppProperty::graceRemaining);
    scheduleCountdownTick();
}

void AppModel::scheduleCountdownTick() {
    std::weak_ptr<AppModel> weak = weakSelf();
    countdownTask_ = clock_->schedule(0.25, [weak] {
        if (auto model = weak.lock()) {
            model->countdownTick();
        }
    });
}

void AppModel::countdownTick() {
    // The deadline comes from the current state: the countdown follows the state, not where it started.
    const auto* grace = state_.asGrace();
    if (grace == nullptr) {
        countdownTask_.reset();
        return;
    }
    const std::int64_t left = secondsLeft(clock_->now(), grace->until);
    if (graceRemaining_ != left) {
        assign(graceRemaining_, std::optional<std::int64_t>(left), AppProperty::graceRemaining);
    }
    scheduleCountdownTick();
}

void AppModel::cameraDeliveryChanged(bool delivering) {
    cameraDelivering_ = delivering;
    if (cameraSilence_) {
        cameraSilence_->cancel();
        cameraSilence_.reset();
    }
    if (!delivering) {
        std::weak_ptr<AppModel> weak = weakSelf();
        cameraSilence_ = clock_->schedule(cameraSilenceSeconds, [weak] {
            if (auto model = weak.lock()) {
                model->cameraStillStopped();
            }
        });
        return;
    }
    if (cameraSilenceShown_) {
        cameraSilenceShown_ = false;
        showArmingWarnings();
        if (journal_) {
            journal_->write(JournalPriority::notice, "camera", "The camera delivers frames again.");
        }
    }
}

void AppModel::cameraStillStopped() {
    cameraSilence_.reset();
    if (cameraDelivering_ || state_.isDisarmed() || !motionTrigger_->isActive()) {
        return;
    }
    cameraSilenceShown_ = true;
    showArmingWarnings();
    if (journal_) {
        journal_->write(JournalPriority::warning, "camera",
                        "No frame from the camera for 5 seconds while armed: movement is not being watched.");
    }
}

} // namespace brelt
