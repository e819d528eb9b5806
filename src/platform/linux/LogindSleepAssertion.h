// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"
#include "engine/SleepPreventing.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <string>

namespace brelt {

// Keeps the computer from sleeping while the alarm is armed. Two holds, because neither is enough alone:
// - logind's "sleep" block inhibitor (the open descriptor logind returned): stops suspends that logind starts
//   itself or that other users ask for;
// - the desktop's own inhibition of suspend: logind does not hold a user's block inhibitors against that same
//   user's desktop asking to suspend after its idle time, and desktops decide idle suspend from their own
//   inhibitors. In order of preference: the XDG desktop portal's Inhibit (flag 4, suspend), GNOME's session
//   manager (flag 4), org.freedesktop.PowerManagement. Idle is deliberately not inhibited: the screen must
//   still lock.
// acquire fails only when logind refuses; a desktop that offers none of the three is noted once in the
// journal.
class LogindSleepAssertion final : public SleepPreventing {
public:
    using Log = std::function<void(const std::string& message)>;

    explicit LogindSleepAssertion(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                  QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                  Log log = nullptr);
    ~LogindSleepAssertion() override;

    bool isHeld() const override { return sleep_.valid() || desktop_.kind != Desktop::none; }
    Expected<void, SleepAssertionError> acquire(const std::string& reason) override;
    void release() override;

    // Which desktop inhibition is held, for diagnostics: "portal", "gnome-session", "power-management" or "".
    QString desktopInhibitor() const;

private:
    struct Desktop {
        enum Kind { none, portal, gnomeSession, powerManagement } kind = none;
        QString handle;      // the portal's request
        unsigned cookie = 0; // the session manager's or power manager's
    };
    Desktop inhibitDesktop(const QString& reason);

    QDBusConnection bus_;
    QDBusConnection sessionBus_;
    Log log_;
    UniqueFd sleep_;
    Desktop desktop_;
    bool notedNoDesktop_ = false;
};

} // namespace brelt
