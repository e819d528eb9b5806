// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "triggers/LidAngleSensing.h"
#include "triggers/LidSwitchSensing.h"
#include "triggers/PowerSourceMonitoring.h"

#include <optional>

namespace brelt::testing {

class FakePowerMonitor final : public PowerSourceMonitoring {
public:
    bool isOnACPower() override { return onAC; }
    void startMonitoring(OnChange callback) override {
        ++startCount;
        onChange = std::move(callback);
    }
    void stopMonitoring() override { onChange = nullptr; }

    // A notification from the power system, with the value read at that moment.
    void notify(bool nowOnAC) {
        onAC = nowOnAC;
        if (onChange) {
            onChange(onAC);
        }
    }

    bool onAC = true;
    int startCount = 0;
    OnChange onChange;
};

class FakeLidSensor final : public LidAngleSensing {
public:
    bool isAvailable() const override { return available; }
    std::optional<double> angle() override { return current; }
    void startReading(OnReading cb) override { callback = std::move(cb); }
    void stopReading() override { callback = nullptr; }

    // One poll reporting `degrees` (nothing for a failed read).
    void deliver(std::optional<double> degrees) {
        current = degrees;
        if (callback) {
            callback(degrees);
        }
    }

    bool available = true;
    std::optional<double> current;
    OnReading callback;
};

class FakeLidSwitch final : public LidSwitchSensing {
public:
    bool isPresent() const override { return present; }
    bool isClosed() override { return closed; }
    void startMonitoring(OnChange cb) override { callback = std::move(cb); }
    void stopMonitoring() override { callback = nullptr; }

    // The lid shut or opened, as UPower reports it.
    void set(bool shut) {
        closed = shut;
        if (callback) {
            callback(shut);
        }
    }

    bool present = false;
    bool closed = false;
    OnChange callback;
};

} // namespace brelt::testing
