// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>

namespace brelt {

// The motion threshold (the score above which movement counts) against a sensitivity from 0 to 1 on a
// logarithmic scale: every step of sensitivity divides the threshold by the same factor.
namespace MotionSensitivity {

inline constexpr double minimum = 0.001;
inline constexpr double maximum = 0.05;
inline constexpr double defaultValue = 0.005;

inline constexpr double lnMaximum = -2.995732273553991; // ln 0.05
inline constexpr double lnRange = 3.912023005428146;    // ln 50

inline double threshold(double sensitivity) {
    if (!(sensitivity > 0)) {
        return std::exp(lnMaximum);
    }
    const double t = std::min(sensitivity, 1.0);
    return std::exp(lnMaximum - t * lnRange);
}

inline double sensitivity(double threshold) {
    if (threshold <= minimum) {
        return 1;
    }
    const double s = (lnMaximum - std::log(std::min(threshold, maximum))) / lnRange;
    if (!(s > 0)) {
        return 0;
    }
    return s > 1 ? 1 : s;
}

} // namespace MotionSensitivity

namespace GraceLimits {
inline constexpr double minimum = 0;
inline constexpr double maximum = 60;
inline constexpr double defaultValue = 0;
} // namespace GraceLimits

namespace LidHoldLimits {
inline constexpr double minimum = 30;
inline constexpr double maximum = 300;
inline constexpr double defaultValue = 60;
} // namespace LidHoldLimits

// How long after Brelt goes silent while armed the phone is told: one of these, in minutes.
namespace SilenceDelay {
inline constexpr int choices[] = {2, 5, 10, 30};
inline constexpr int defaultValue = 5;
// The value when it is one of the choices, else the default.
inline int checked(double minutes) {
    for (int choice : choices) {
        if (minutes == choice) {
            return choice;
        }
    }
    return defaultValue;
}
} // namespace SilenceDelay

} // namespace brelt
