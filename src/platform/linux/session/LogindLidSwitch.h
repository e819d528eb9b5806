// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"
#include "security/LidSleep.h"

#include <QDBusConnection>

#include <string>

namespace brelt {

// logind's handle-lid-switch block inhibitor: while held, logind leaves a shut lid to us instead of
// suspending (its default LidSwitchIgnoreInhibited=yes ignores the sleep inhibitors Brelt holds while armed).
// An active session's program may take it without asking anybody. It ends with the descriptor, so a Brelt
// that is killed never leaves the lid ignored.
class LogindLidSwitch final : public LidSwitchHolding {
public:
    explicit LogindLidSwitch(QDBusConnection systemBus = QDBusConnection::systemBus());

    bool hold(const std::string& why) override;
    void release(bool suspendIfShut) override;
    bool isHeld() const override { return fd_.valid(); }

private:
    QDBusConnection bus_;
    UniqueFd fd_;
};

} // namespace brelt
