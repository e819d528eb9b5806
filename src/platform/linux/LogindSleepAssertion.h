// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"
#include "engine/SleepPreventing.h"

#include <QDBusConnection>

#include <vector>

namespace brelt {

// Keeps the computer from idle sleep and from system sleep with two logind "block" inhibitors. Each inhibitor
// is the open descriptor logind returned; closing it releases the inhibitor.
class LogindSleepAssertion final : public SleepPreventing {
public:
    explicit LogindSleepAssertion(QDBusConnection bus = QDBusConnection::systemBus());

    bool isHeld() const override { return !ids_.empty(); }
    Expected<void, SleepAssertionError> acquire(const std::string& reason) override;
    void release() override { ids_.clear(); }

private:
    QDBusConnection bus_;
    std::vector<UniqueFd> ids_;
};

} // namespace brelt
