// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"

#include <memory>

namespace brelt {

class ScreenLocking {
public:
    virtual ~ScreenLocking() = default;
    virtual bool isAvailable() const = 0;
    virtual void lock() = 0;
};

// Locks the screen the moment the alarm fires. A lock cannot be undone by the program: the owner unlocks it,
// which in turn disarms the alarm.
class ScreenLockResponse final : public Response {
public:
    explicit ScreenLockResponse(std::shared_ptr<ScreenLocking> locker)
        : locker_(std::move(locker)) {}

    std::string identifier() const override { return "screen-lock"; }
    bool isAvailable() const override { return locker_->isAvailable(); }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    void fire(const AlarmContext&) override {
        if (locker_->isAvailable()) {
            locker_->lock();
        }
    }
    void reset() override {}

private:
    std::shared_ptr<ScreenLocking> locker_;
    bool enabled_ = true;
};

} // namespace brelt
