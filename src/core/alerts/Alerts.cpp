// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/Alerts.h"

namespace brelt {

// Turns urgencies into text names and back; the way back compares against rawValue, so the names
// stand in one place.
std::string rawValue(AlertUrgency urgency) {
    switch (urgency) {
    case AlertUrgency::normal:
        return "normal";
    case AlertUrgency::high:
        return "high";
    case AlertUrgency::critical:
        return "critical";
    }
    return "normal";
}

std::optional<AlertUrgency> alertUrgency(const std::string& raw) {
    // A new urgency must be added here too, or its name yields nullopt.
    for (auto u : {AlertUrgency::normal, AlertUrgency::high, AlertUrgency::critical}) {
        if (rawValue(u) == raw) {
            return u;
        }
    }
    return std::nullopt;
}

} // namespace brelt
