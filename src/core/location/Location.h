// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Time.h"

#include <functional>
#include <optional>
#include <string>

namespace brelt {

// One position from the desktop's location service.
struct LocationFix {
    double latitude = 0;
    double longitude = 0;
    double accuracyMeters = 0; // the radius the position is good to
    Timestamp takenAt;
    bool operator==(const LocationFix&) const = default;

    // Inside the world's coordinates, with a finite, non-negative accuracy.
    bool isValid() const;
};

// The laptop's position. start() begins looking (a first fix takes seconds); fixes, and the reason when there
// can be none, arrive later on the main thread, never inside start(). stop() ends it: nothing is reported
// after, and nothing is read until the next start().
class LocationProviding {
public:
    using OnFix = std::function<void(const LocationFix&)>;
    // Why there is no position (refused, no service, no fix): for the journal and the panel.
    using OnUnavailable = std::function<void(const std::string& reason)>;

    virtual ~LocationProviding() = default;
    virtual void start(OnFix onFix, OnUnavailable onUnavailable) = 0;
    virtual void stop() = 0;
};

// The name of the Wi-Fi network the laptop is connected to. Same life as LocationProviding: onChange is
// called on the main thread whenever the name is learnt or changes, until stop().
class NetworkNaming {
public:
    using OnChange = std::function<void(const std::optional<std::string>& wifiName)>;

    virtual ~NetworkNaming() = default;
    virtual void start(OnChange onChange) = 0;
    virtual void stop() = 0;
};

// Wording and links shared by every message that carries a position.
namespace location {

// Great-circle distance in metres.
double distanceMeters(const LocationFix& a, const LocationFix& b);

// "48.8584, 2.2945": four decimals (about ten metres), whatever the process's locale.
std::string coordinates(const LocationFix& fix);

// "48.8584, 2.2945 (within 40 m, 12:03)", the time in the owner's words.
std::string describe(const LocationFix& fix, const std::string& time);

// The position on OpenStreetMap's map.
std::string mapURL(const LocationFix& fix);

// A network name as it may be shown: bytes that are not UTF-8 and control characters become "?", and it is
// cut at 32 bytes (a Wi-Fi name's length), never inside a character. Nothing when nothing printable is left.
std::optional<std::string> printableNetworkName(const std::string& raw);

} // namespace location

} // namespace brelt
