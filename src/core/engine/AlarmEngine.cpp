// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/AlarmEngine.h"

#include <algorithm>

namespace brelt {

namespace {

// Runs the alarm from arming to disarming: each event goes through reduce with the current state
// and time, and the result decides which side effects follow. Arming starts the usable triggers,
// whose callbacks come back through handleTrigger and lead either straight to firing or to a grace
// timer that fires later. Responses are fired and reset in work scheduled on the clock, outside
// the call that caused it. Callbacks and scheduled work hold the engine weakly and do nothing once
// it is gone.
template <class T>
std::vector<std::shared_ptr<T>> keepAvailable(std::vector<std::shared_ptr<T>> items) {
    // Availability is judged once, at construction; later code relies on the lists holding no null
    // pointers.
    std::erase_if(items, [](const std::shared_ptr<T>& item) { return !item || !item->isAvailable(); });
    return items;
}

} // namespace

AlarmEngine::AlarmEngine(std::vector<std::shared_ptr<Trigger>> triggers,
                         std::vector<std::shared_ptr<Response>> responses, std::shared_ptr<AlarmClock> clock,
                         std::shared_ptr<PasscodeStoring> passcodes,
                         std::shared_ptr<SleepPreventing> sleepAssertion)
    : triggers_(keepAvailable(std::move(triggers)))
    , responses_(keepAvailable(std::move(responses)))
    , clock_(std::move(clock))
    , passcodes_(std::move(passcodes))
    , sleepAssertion_(std::move(sleepAssertion)) {}

// Lets arm() go ahead without a passcode, and decides whether a screen unlock may disarm.
bool AlarmEngine::screenLockWillFire() const {
    return std::any_of(responses_.begin(), responses_.end(), [](const std::shared_ptr<Response>& response) {
        return response->identifier() == "screen-lock" && response->isActive();
    });
}

void AlarmEngine::setState(AlarmState next) {
    // Compared before the move, so that an event which changes nothing does not notify the
    // observer.
    const bool changed = !(next == state_);
    state_ = std::move(next);
    if (changed && onStateChange) {
        // A copy, so that a callback that re-enters the engine cannot pull the state from under itself.
        const AlarmState reported = state_;
        onStateChange(reported);
    }
}

Expected<void, AlarmEngineError> AlarmEngine::arm() {
    if (!passcodes_->hasPasscode() && !screenLockWillFire()) {
        return unexpected(AlarmEngineError::noPasscodeSet);
    }
    // Arming again while not disarmed counts as success and starts no trigger twice.
    if (!state_.isDisarmed()) {
        return {};
    }
    std::vector<std::shared_ptr<Trigger>> candidates;
    for (const auto& trigger : triggers_) {
        if (trigger->isActive() && trigger->canFireNow()) {
            candidates.push_back(trigger);
        }
    }
    if (candidates.empty()) {
        return unexpected(AlarmEngineError::noArmableTrigger);
    }

    sleepAssertionFailed_ = false;
    failedTriggers_.clear();
    startedTriggers_.clear();
    // A refused sleep assertion is recorded but does not stop the arming; with no assertion object
    // the flag stays false.
    if (sleepAssertion_ && !sleepAssertion_->acquire("Brelt armed")) {
        sleepAssertionFailed_ = true;
    }
    passcodes_->keepRecord(true);
    // The state changes before any trigger starts, so a callback that runs during start() does not
    // meet the disarmed state.
    setState(reduce(state_, AlarmEvent::arm(), clock_->now()));

    bool anyStarted = false;
    for (const auto& trigger : candidates) {
        // Read once per arming: a grace period changed later takes effect at the next arming.
        const double grace = trigger->graceSeconds();
        std::weak_ptr<AlarmEngine> weak = weak_from_this();
        const bool started = trigger->start([weak, grace](const TriggerID& id) {
            if (auto engine = weak.lock()) {
                engine->handleTrigger(id, grace);
            }
        });
        if (started) {
            anyStarted = true;
            startedTriggers_.push_back(trigger->identifier());
        } else {
            failedTriggers_.push_back(trigger->identifier());
        }
    }
    // One started trigger is enough. With three candidates of which two fail, arming succeeds and
    // failedTriggers() names the two.
    if (anyStarted) {
        for (const auto& response : responses_) {
            if (response->isActive()) {
                response->prepare();
            }
        }
        return {};
    }

    // Nothing started, so the steps above are undone. failedTriggers_ is kept, which lets the
    // caller still see what failed.
    if (sleepAssertion_) {
        sleepAssertion_->release();
    }
    sleepAssertionFailed_ = false;
    passcodes_->keepRecord(false);
    setState(reduce(state_, AlarmEvent::disarm(), clock_->now()));
    return unexpected(AlarmEngineError::noTriggerStarted);
}

void AlarmEngine::handleTrigger(const TriggerID& id, double graceSeconds) {
    AlarmState next = reduce(state_, AlarmEvent::triggered(id, graceSeconds), clock_->now());
    // An unchanged state means the event was ignored; going on would fire the responses or start
    // the grace timer a second time.
    if (next == state_) {
        return;
    }
    setState(std::move(next));
    // Read from state_ again because the observer called by setState may have re-entered the
    // engine and moved it on.
    if (const auto* firing = state_.asFiring()) {
        fireResponses(firing->trigger);
    } else if (state_.isGrace()) {
        std::weak_ptr<AlarmEngine> weak = weak_from_this();
        // The handle is kept because performDisarm needs it to cancel the timer; dropping it would
        // not.
        graceWork_ = clock_->schedule(graceSeconds, [weak] {
            if (auto engine = weak.lock()) {
                engine->graceExpired();
            }
        });
    }
}

void AlarmEngine::graceExpired() {
    AlarmState next = reduce(state_, AlarmEvent::graceExpired(), clock_->now());
    if (next == state_) {
        return;
    }
    setState(std::move(next));
    if (const auto* firing = state_.asFiring()) {
        fireResponses(firing->trigger);
    }
}

void AlarmEngine::fireResponses(const TriggerID& trigger) {
    AlarmContext context{trigger, clock_->now()};
    std::weak_ptr<AlarmEngine> weak = weak_from_this();
    // A zero delay still means a later turn of the main thread, so a disarm can come first; the
    // firing check then drops the whole pass.
    clock_->schedule(0, [weak, context] {
        auto engine = weak.lock();
        if (!engine || !engine->state_.isFiring()) {
            return;
        }
        // The list is copied: a response may re-enter the engine while it runs.
        const auto responses = engine->responses_;
        for (const auto& response : responses) {
            // A disarm that happens while a response runs ends the pass: the disarm's reset pass undoes the
            // responses already fired, and firing the rest after it would leave them running.
            if (!engine->state_.isFiring()) {
                break;
            }
            if (response->isActive()) {
                response->fire(context);
            }
        }
        // Also called when a disarm cut the pass short.
        if (engine->onResponsesFired) {
            engine->onResponsesFired();
        }
    });
}

bool AlarmEngine::disarm(const std::string& passcode) {
    if (!passcodes_->verify(passcode)) {
        return false;
    }
    performDisarm();
    return true;
}

bool AlarmEngine::disarmByScreenUnlock() {
    if (!screenLockWillFire() || state_.isDisarmed()) {
        return false;
    }
    performDisarm();
    return true;
}

// Fires the active responses again with a fresh time in the context; in any other state a wake
// changes nothing.
void AlarmEngine::resumeAfterWake() {
    if (const auto* firing = state_.asFiring()) {
        fireResponses(firing->trigger);
    }
}

void AlarmEngine::performDisarm() {
    if (graceWork_) {
        graceWork_->cancel();
        graceWork_.reset();
    }
    // Stops every trigger, including those that never started, so stop() must tolerate that.
    for (const auto& trigger : triggers_) {
        trigger->stop();
    }
    if (sleepAssertion_) {
        sleepAssertion_->release();
    }
    sleepAssertionFailed_ = false;
    failedTriggers_.clear();
    startedTriggers_.clear();
    passcodes_->keepRecord(false);
    setState(reduce(state_, AlarmEvent::disarm(), clock_->now()));

    std::weak_ptr<AlarmEngine> weak = weak_from_this();
    clock_->schedule(0, [weak] {
        auto engine = weak.lock();
        if (!engine) {
            return;
        }
        const auto responses = engine->responses_;
        for (const auto& response : responses) {
            // Inactive responses are reset too, since one may have been switched off after it
            // fired.
            response->reset();
        }
    });
}

} // namespace brelt
