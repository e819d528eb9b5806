// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace brelt {

// Whether the computer draws external power, and notice of every power-source change.
class PowerSourceMonitoring {
public:
    using OnChange = std::function<void(bool onACPower)>;

    virtual ~PowerSourceMonitoring() = default;
    // Read afresh on every access; an unreadable state reports the last good reading (AC power before any).
    virtual bool isOnACPower() = 0;
    // Replaces any earlier callback. Every notification gives one call with a fresh reading, repeats
    // included.
    virtual void startMonitoring(OnChange callback) = 0;
    virtual void stopMonitoring() = 0;
};

} // namespace brelt
