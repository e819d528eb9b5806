// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace brelt {

// The lid switch every laptop has: whether there is a lid, and whether it is shut.
class LidSwitchSensing {
public:
    using OnChange = std::function<void(bool closed)>;

    virtual ~LidSwitchSensing() = default;
    virtual bool isPresent() const = 0;
    // A fresh read; the last known state when it cannot be read (open at first).
    virtual bool isClosed() = 0;
    // Calls back on the main thread whenever the switch may have changed, with a fresh read; replaces a
    // running watch.
    virtual void startMonitoring(OnChange callback) = 0;
    virtual void stopMonitoring() = 0;
};

} // namespace brelt
