// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>

namespace brelt {

// The hinge sensor: how far the lid is open, in degrees.
class LidAngleSensing {
public:
    using OnReading = std::function<void(std::optional<double> degrees)>;

    virtual ~LidAngleSensing() = default;
    virtual bool isAvailable() const = 0;
    // One read; nothing when the angle cannot be read.
    virtual std::optional<double> angle() = 0;
    // Polls about ten times a second on the main thread, the first reading at once; replaces a running poll.
    virtual void startReading(OnReading callback) = 0;
    virtual void stopReading() = 0;
};

} // namespace brelt
