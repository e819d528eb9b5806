// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "triggers/LidAngleSensing.h"
#include "triggers/LidSwitchSensing.h"
#include "triggers/PowerSourceMonitoring.h"
#include "triggers/UsbDevices.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <optional>

namespace brelt::testing {

class FakePowerMonitor final : public PowerSourceMonitoring {
public:
    bool isOnACPower() override { return onAC; }
    void startMonitoring(OnChange callback) override {
        ++startCount;
        // There is room for one callback: a second start replaces the first, while startCount goes
        // on counting and is not lowered by stopping.
        onChange = std::move(callback);
    }
    void stopMonitoring() override { onChange = nullptr; }

    // A notification from the power system, with the value read at that moment.
    void notify(bool nowOnAC) {
        // Stored before the callback runs, so code that asks isOnACPower from inside it gets the
        // value just announced. After stopMonitoring the value still changes, but nobody is told.
        onAC = nowOnAC;
        if (onChange) {
            onChange(onAC);
        }
    }

    bool onAC = true;
    int startCount = 0;
    OnChange onChange;
};

// Assigning current directly changes what angle returns without a reading being delivered; deliver
// does both, which lets a test tell polling from one-off reads.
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
        // The state changes before the callback, so isClosed agrees with the event while it is
        // being handled.
        closed = shut;
        if (callback) {
            callback(shut);
        }
    }

    bool present = false;
    bool closed = false;
    OnChange callback;
};

// USB devices in memory: plug and pull them, and every subscriber hears of it.
class FakeUsbDevices final : public UsbDeviceWatching {
public:
    bool isAvailable() const override { return available; }
    std::vector<UsbDevice> connectedDevices() const override { return connected; }
    Subscription subscribe(OnChange callback) override {
        auto shared = std::make_shared<OnChange>(std::move(callback));
        // Kept here only as a weak pointer: the returned Subscription owns the callback, and
        // dropping it is how a subscriber leaves.
        subscribers.push_back(shared);
        return shared;
    }

    void plug(const UsbDevice& device) {
        // The list is updated before the subscribers are told, so one that looks at
        // connectedDevices in its callback already sees the device. Plugging an equal device twice
        // lists it twice.
        connected.push_back(device);
        tell(device, Change::added);
    }
    void pull(const UsbDevice& device) {
        // Removes all entries equal to the device, and the removal is announced even if there were
        // none.
        std::erase(connected, device);
        tell(device, Change::removed);
    }
    std::size_t listening() const {
        // Ended subscriptions stay in the vector as expired pointers, so its size is not the
        // answer: after two subscriptions, one of them dropped, the size is 2 and this gives 1.
        return static_cast<std::size_t>(std::count_if(subscribers.begin(), subscribers.end(),
                                                      [](const auto& weak) { return !weak.expired(); }));
    }

    bool available = true;
    std::vector<UsbDevice> connected;
    std::vector<std::weak_ptr<OnChange>> subscribers;

private:
    void tell(const UsbDevice& device, Change change) {
        // Iterates over a copy because a callback may subscribe, and growing the vector would
        // invalidate the loop. A subscriber added that way first hears of the next change.
        const auto copy = subscribers;
        for (const auto& weak : copy) {
            // Locking keeps the callback alive while it runs, even if it drops its own
            // subscription; one dropped by an earlier callback in the same round is skipped.
            if (auto callback = weak.lock()) {
                (*callback)(device, change);
            }
        }
    }
};

} // namespace brelt::testing
