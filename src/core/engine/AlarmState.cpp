// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/AlarmState.h"

namespace brelt {

AlarmState reduce(const AlarmState& state, const AlarmEvent& event, Timestamp now) {
    if (event.isDisarm()) {
        return AlarmState::disarmed();
    }
    if (event.isArm()) {
        return state.isDisarmed() || state.isArmed() ? AlarmState::armed() : state;
    }
    if (const auto* triggered = event.asTriggered()) {
        if (!state.isArmed()) {
            return state;
        }
        // NaN fails the comparison and so fires at once, like zero and negative periods.
        if (triggered->graceSeconds > 0) {
            return AlarmState::grace(addSeconds(now, triggered->graceSeconds), triggered->trigger);
        }
        return AlarmState::firing(triggered->trigger);
    }
    // graceExpired: the deadline itself is not consulted; the scheduled work decides when it is due.
    if (const auto* grace = state.asGrace()) {
        return AlarmState::firing(grace->trigger);
    }
    return state;
}

} // namespace brelt
