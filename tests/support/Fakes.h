// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"
#include "engine/PasscodeStoring.h"
#include "engine/SleepPreventing.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt::testing {

// A shared journal of calls, so that tests can check the order across several fakes.
struct CallLog {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
};

class FakeTrigger final : public Trigger {
public:
    // Several fakes can share one log, which gives a single order across them; with a null log
    // nothing is journaled.
    explicit FakeTrigger(std::string id, std::shared_ptr<CallLog> log = nullptr)
        : id_(std::move(id))
        , log_(std::move(log)) {}

    TriggerID id() const override { return id_; }
    bool isAvailable() const override {
        note("isAvailable");
        return available;
    }
    bool isEnabled() const override {
        note("isEnabled");
        return enabled;
    }
    void setEnabled(bool value) override { enabled = value; }
    double graceSeconds() const override {
        note("graceSeconds");
        return grace;
    }
    void setGraceSeconds(double seconds) override { grace = seconds; }
    bool canFireNow() const override {
        note("canFireNow");
        return fireable;
    }
    bool start(OnFire callback) override {
        note("start");
        ++startCount;
        // A failed start is still journaled and counted, but the new callback is dropped and one
        // stored by an earlier start stays in place.
        if (failStart) {
            return false;
        }
        onFire = std::move(callback);
        return true;
    }
    void stop() override {
        note("stop");
        ++stopCount;
        // Clearing the callback makes isStarted() false and turns later fire() calls into no-ops
        // until the next successful start().
        onFire = nullptr;
    }

    // Reports the trigger's condition, as the real trigger would from its sensor.
    void fire() {
        // Only a stored callback matters here: available, enabled and fireable are not consulted,
        // so a test can report a condition from a trigger that says it cannot fire.
        if (onFire) {
            onFire(id_);
        }
    }
    bool isStarted() const { return static_cast<bool>(onFire); }

    bool available = true;
    bool enabled = true;
    bool fireable = true;
    bool failStart = false;
    double grace = 0;
    int startCount = 0;
    int stopCount = 0;
    // Doubles as the started flag: non-empty from a successful start() until stop().
    OnFire onFire;

private:
    // Entries join the id and the method name, so a trigger with id "lid" logs "lid.start". It is
    // const so that the const queries can journal too; the setters and id() leave no entry.
    void note(const std::string& what) const {
        if (log_) {
            log_->add(id_.rawValue + "." + what);
        }
    }
    TriggerID id_;
    std::shared_ptr<CallLog> log_;
};

class FakeResponse final : public Response {
public:
    explicit FakeResponse(std::string identifier, std::shared_ptr<CallLog> log = nullptr)
        : identifier_(std::move(identifier))
        , log_(std::move(log)) {}

    std::string identifier() const override { return identifier_; }
    bool isAvailable() const override { return available; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override { enabled = value; }
    void fire(const AlarmContext& context) override {
        // Recorded and journaled before the hook runs, so onFire already finds this context at the
        // end of fired.
        fired.push_back(context);
        if (log_) {
            log_->add(identifier_ + ".fire");
        }
        if (onFire) {
            onFire(context);
        }
    }
    void prepare() override { ++prepareCount; }
    void reset() override {
        ++resetCount;
        if (log_) {
            log_->add(identifier_ + ".reset");
        }
    }

    bool available = true;
    bool enabled = true;
    std::vector<AlarmContext> fired;
    int prepareCount = 0;
    int resetCount = 0;
    std::function<void(const AlarmContext&)> onFire;

private:
    std::string identifier_;
    std::shared_ptr<CallLog> log_;
};

class FakePasscodeStore final : public PasscodeStoring {
public:
    // The initial code bypasses setPasscode(), so an empty string passed here counts as a stored
    // passcode.
    explicit FakePasscodeStore(std::optional<std::string> code = std::nullopt)
        : code_(std::move(code)) {}

    bool hasPasscode() const override {
        ++hasPasscodeCalls;
        return code_.has_value();
    }
    Expected<void, PasscodeError> setPasscode(const std::string& passcode) override {
        // The planned failure wins over the empty check, and it repeats on each call until the
        // test resets it. Either error leaves the former code untouched.
        if (setFailure) {
            return unexpected(*setFailure);
        }
        if (passcode.empty()) {
            return unexpected(PasscodeError::empty());
        }
        code_ = passcode;
        return {};
    }
    // With no code stored nothing matches, not even an empty string.
    bool verify(const std::string& passcode) const override { return code_ && *code_ == passcode; }
    Expected<void, PasscodeError> clear() override {
        code_.reset();
        return {};
    }
    PasscodeCheck detachedCheck() const override {
        // The lambda holds its own copy of the code, so it outlives later changes and the store
        // itself. Taken while the code is "1234", it still accepts "1234" after clear(), when
        // verify() refuses it.
        return [code = code_](const std::string& passcode) { return code && *code == passcode; };
    }
    void keepRecord(bool keep) override { kept.push_back(keep); }

    std::optional<PasscodeError> setFailure;
    std::vector<bool> kept; // every keepRecord call, in order
    // Mutable because hasPasscode() is const yet has to count its calls.
    mutable int hasPasscodeCalls = 0;

private:
    std::optional<std::string> code_;
};

class FakeSleepAssertion final : public SleepPreventing {
public:
    bool isHeld() const override { return held; }
    Expected<void, SleepAssertionError> acquire(const std::string& reason) override {
        // Reason and count are recorded before the failure check, so refused attempts appear in
        // both, and a refusal leaves held as it was.
        reasons.push_back(reason);
        ++acquireCount;
        if (failAcquire) {
            return unexpected(SleepAssertionError{-1});
        }
        held = true;
        return {};
    }
    void release() override {
        // Counted even when nothing is held. held is a flag, not a depth: two acquires followed by
        // one release leave it false.
        ++releaseCount;
        held = false;
    }

    bool held = false;
    bool failAcquire = false;
    int acquireCount = 0;
    int releaseCount = 0;
    std::vector<std::string> reasons;
};

} // namespace brelt::testing
