// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/AlarmState.h"
#include "engine/Capability.h"

#include <ostream>

namespace brelt {

inline void PrintTo(const Timestamp& t, std::ostream* os) {
    *os << std::chrono::duration<double>(t.time_since_epoch()).count() << "s";
}

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type; moved elsewhere, failure messages would fall back to the generic printing.
inline void PrintTo(const AlarmState& state, std::ostream* os) {
    // Each accessor yields a pointer that is null in the other states, so the payload is read only
    // inside its own branch; isArmed then separates the two states printed without one.
    if (const auto* grace = state.asGrace()) {
        *os << "grace(until: ";
        // Uses the Timestamp overload, so a deadline 12500 ms after the epoch prints as 12.5s.
        PrintTo(grace->until, os);
        *os << ", trigger: " << grace->trigger.rawValue << ")";
    } else if (const auto* firing = state.asFiring()) {
        *os << "firing(" << firing->trigger.rawValue << ")";
    } else {
        *os << (state.isArmed() ? "armed" : "disarmed");
    }
}

inline void PrintTo(const AlarmContext& context, std::ostream* os) {
    *os << "context(" << context.trigger.rawValue << ", ";
    PrintTo(context.firedAt, os);
    *os << ")";
}

} // namespace brelt

#include "alerts/TopicStore.h"

namespace brelt {

// A topic is a secret: failures show its length, never its text.
inline void PrintTo(const TopicRead& read, std::ostream* os) {
    switch (read.kind) {
    case TopicRead::Kind::found:
        *os << "found(<" << read.topic.size() << " characters>)";
        break;
    case TopicRead::Kind::unreadable:
        *os << "unreadable(" << read.status << ")";
        break;
    case TopicRead::Kind::notFound:
        *os << "notFound";
        break;
    }
}

} // namespace brelt
