// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "location/Location.h"

#include <optional>
#include <string>
#include <utility>

namespace brelt::testing {

// A location service that reports what the test tells it to, at once.
class FakeLocation final : public LocationProviding {
public:
    void start(OnFix onFix, OnUnavailable onUnavailable) override {
        ++starts;
        running = true;
        fixTo = std::move(onFix);
        unavailableTo = std::move(onUnavailable);
    }
    void stop() override {
        ++stops;
        running = false;
    }
    // Reports to whoever started it last, running or not: a late report must change nothing.
    void report(const LocationFix& fix) {
        if (fixTo) {
            fixTo(fix);
        }
    }
    void refuse(const std::string& reason) {
        if (unavailableTo) {
            unavailableTo(reason);
        }
    }

    bool running = false;
    int starts = 0;
    int stops = 0;
    OnFix fixTo;
    OnUnavailable unavailableTo;
};

class FakeNetworkName final : public NetworkNaming {
public:
    void start(OnChange onChange) override {
        running = true;
        changeTo = std::move(onChange);
        if (changeTo && name) {
            changeTo(name);
        }
    }
    void stop() override { running = false; }
    void set(std::optional<std::string> newName) {
        name = std::move(newName);
        if (changeTo && running) {
            changeTo(name);
        }
    }

    bool running = false;
    std::optional<std::string> name;
    OnChange changeTo;
};

} // namespace brelt::testing
