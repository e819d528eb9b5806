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

// How long after Brelt goes silent while armed the phone is told: one of these, in minutes. The message is
// pushed forward at half the delay, and each push spends one of the server's daily messages: a shorter delay
// would spend a public server's whole allowance within a day.
namespace SilenceDelay {
inline constexpr int choices[] = {10, 15, 30, 60};
inline constexpr int defaultValue = 30;
// The value when it is one of the choices, else the default. The shorter delays offered before (2 and 5
// minutes) become the shortest one now offered, which is nearest to what their owner chose.
inline int checked(double minutes) {
    for (int choice : choices) {
        if (minutes == choice) {
            return choice;
        }
    }
    if (minutes == 2 || minutes == 5) {
        return choices[0];
    }
    return defaultValue;
}
} // namespace SilenceDelay

} // namespace brelt
