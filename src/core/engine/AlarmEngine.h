// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/AlarmClock.h"
#include "engine/AlarmState.h"
#include "engine/Capability.h"
#include "engine/Expected.h"
#include "engine/PasscodeStoring.h"
#include "engine/SleepPreventing.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brelt {

enum class AlarmEngineError { noPasscodeSet, noArmableTrigger, noTriggerStarted };

// Drives the alarm's state machine with real triggers and responses. Create it with std::make_shared: the
// callbacks it hands out hold it weakly.
class AlarmEngine : public std::enable_shared_from_this<AlarmEngine> {
public:
    AlarmEngine(std::vector<std::shared_ptr<Trigger>> triggers,
                std::vector<std::shared_ptr<Response>> responses, std::shared_ptr<AlarmClock> clock,
                std::shared_ptr<PasscodeStoring> passcodes, std::shared_ptr<SleepPreventing> sleepAssertion);

    Expected<void, AlarmEngineError> arm();
    bool disarm(const std::string& passcode);
    bool disarmByScreenUnlock();
    void resumeAfterWake();
    // What a started trigger's callback reaches.
    void handleTrigger(const TriggerID& id, double graceSeconds);

    const AlarmState& state() const { return state_; }
    bool sleepAssertionFailed() const { return sleepAssertionFailed_; }
    const std::vector<std::string>& failedTriggers() const { return failedTriggers_; }
    // The triggers the last arming started (until the next disarm).
    const std::vector<std::string>& startedTriggers() const { return startedTriggers_; }

    std::function<void(const AlarmState&)> onStateChange;
    std::function<void()> onResponsesFired;

private:
    bool screenLockWillFire() const;
    void setState(AlarmState next);
    void graceExpired();
    void fireResponses(const TriggerID& trigger);
    void performDisarm();

    std::vector<std::shared_ptr<Trigger>> triggers_;
    std::vector<std::shared_ptr<Response>> responses_;
    std::shared_ptr<AlarmClock> clock_;
    std::shared_ptr<PasscodeStoring> passcodes_;
    std::shared_ptr<SleepPreventing> sleepAssertion_;
    std::shared_ptr<ScheduledWork> graceWork_;
    AlarmState state_ = AlarmState::disarmed();
    bool sleepAssertionFailed_ = false;
    std::vector<std::string> failedTriggers_;
    std::vector<std::string> startedTriggers_;
};

} // namespace brelt
