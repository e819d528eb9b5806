// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cmath>

namespace brelt {

using Timestamp = std::chrono::system_clock::time_point;

// Durations travel as double seconds. A deadline far beyond what the clock can represent saturates instead of
// overflowing (an absurd grace period must not wrap around into the past).
inline Timestamp addSeconds(Timestamp t, double seconds) {
    using Dur = Timestamp::duration;
    if (std::isnan(seconds)) {
        return t;
    }
    const double ticks =
        seconds * static_cast<double>(Dur::period::den) / static_cast<double>(Dur::period::num);
    // In doubles: the differences themselves would overflow the integer tick count.
    const double here = static_cast<double>(t.time_since_epoch().count());
    const double room = static_cast<double>(Timestamp::max().time_since_epoch().count()) - here;
    const double floor = static_cast<double>(Timestamp::min().time_since_epoch().count()) - here;
    if (ticks >= room) {
        return Timestamp::max();
    }
    if (ticks <= floor) {
        return Timestamp::min();
    }
    return t + Dur(static_cast<Dur::rep>(std::llround(ticks)));
}

inline double secondsBetween(Timestamp from, Timestamp to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace brelt
