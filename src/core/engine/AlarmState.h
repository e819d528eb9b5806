// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Time.h"
#include "engine/TriggerID.h"

#include <variant>

namespace brelt {

// The alarm's four states. Equality compares the case and its payload; there is no ordering.
class AlarmState {
public:
    // reduce fills until with now plus the grace seconds: at 12:00:00 with 15 seconds it holds
    // 12:00:15. It never reads the deadline back; the step to Firing comes with a graceExpired
    // event and carries this trigger over.
    struct Grace {
        Timestamp until;
        TriggerID trigger;
        bool operator==(const Grace&) const = default;
    };
    // In reduce only disarm leaves this state. Arm, graceExpired and further triggered events
    // return it unchanged, so the trigger stays the one that fired first.
    struct Firing {
        TriggerID trigger;
        bool operator==(const Firing&) const = default;
    };
    struct Disarmed {
        bool operator==(const Disarmed&) const = default;
    };
    // The one state in which reduce acts on a triggered event.
    struct Armed {
        bool operator==(const Armed&) const = default;
    };

    static AlarmState grace(Timestamp until, TriggerID trigger) {
        return AlarmState(Grace{until, std::move(trigger)});
    }
    static AlarmState firing(TriggerID trigger) { return AlarmState(Firing{std::move(trigger)}); }
    static AlarmState disarmed() { return AlarmState(Disarmed{}); }
    static AlarmState armed() { return AlarmState(Armed{}); }

    bool isGrace() const { return std::holds_alternative<Grace>(value_); }
    bool isFiring() const { return std::holds_alternative<Firing>(value_); }
    bool isDisarmed() const { return std::holds_alternative<Disarmed>(value_); }
    bool isArmed() const { return std::holds_alternative<Armed>(value_); }

    // Points into this object's variant, or is null when another case is held. The pointer must
    // not outlive the state or be kept across an assignment to it.
    const Grace* asGrace() const { return std::get_if<Grace>(&value_); }
    const Firing* asFiring() const { return std::get_if<Firing>(&value_); }

    bool operator==(const AlarmState&) const = default;

private:
    using Value = std::variant<Grace, Firing, Disarmed, Armed>;
    explicit AlarmState(Value value)
        : value_(std::move(value)) {}
    Value value_;
};

// reduce tests for disarm, arm and triggered in turn and handles what remains as graceExpired, so
// a new kind of event needs its own branch there before that last step.
class AlarmEvent {
public:
    struct Triggered {
        TriggerID trigger;
        double graceSeconds = 0;
        bool operator==(const Triggered&) const = default;
    };
    struct Arm {
        bool operator==(const Arm&) const = default;
    };
    struct Disarm {
        bool operator==(const Disarm&) const = default;
    };
    // Carries no trigger: reduce takes it from the Grace state. In other states the event changes
    // nothing, so an expiry that arrives after a disarm leaves the alarm disarmed.
    struct GraceExpired {
        bool operator==(const GraceExpired&) const = default;
    };

    static AlarmEvent triggered(TriggerID trigger, double graceSeconds) {
        return AlarmEvent(Triggered{std::move(trigger), graceSeconds});
    }
    static AlarmEvent arm() { return AlarmEvent(Arm{}); }
    static AlarmEvent disarm() { return AlarmEvent(Disarm{}); }
    static AlarmEvent graceExpired() { return AlarmEvent(GraceExpired{}); }

    const Triggered* asTriggered() const { return std::get_if<Triggered>(&value_); }
    bool isArm() const { return std::holds_alternative<Arm>(value_); }
    bool isDisarm() const { return std::holds_alternative<Disarm>(value_); }
    bool isGraceExpired() const { return std::holds_alternative<GraceExpired>(value_); }

    bool operator==(const AlarmEvent&) const = default;

private:
    using Value = std::variant<Triggered, Arm, Disarm, GraceExpired>;
    explicit AlarmEvent(Value value)
        : value_(std::move(value)) {}
    Value value_;
};

// The next state for a state, an event and the current time. Pure and total.
AlarmState reduce(const AlarmState& state, const AlarmEvent& event, Timestamp now);

} // namespace brelt
