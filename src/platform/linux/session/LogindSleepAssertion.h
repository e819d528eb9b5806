// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/DBusSignal.h"
#include "common/UniqueFd.h"
#include "engine/SleepPreventing.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QDBusServiceWatcher;
class QTimer;

namespace brelt {

// Keeps the computer from sleeping while the alarm is armed. Two holds, because neither is enough alone:
// - logind's "sleep" block inhibitor (the open descriptor logind returned): stops suspends that logind starts
//   itself or that other users ask for;
// - the desktop's own inhibition of suspend: logind does not hold a user's block inhibitors against that same
//   user's desktop asking to suspend after its idle time, and desktops decide idle suspend from their own
//   inhibitors. In order of preference: GNOME's session manager (flag 4, app id "com.tavrinel.Brelt"),
//   org.freedesktop.PowerManagement ("Brelt"; Plasma's power management), and only where neither exists the
//   XDG desktop portal's Inhibit (flag 4): the portal hands out a request before its backend has tried, and
//   the backend fails for a program started without an application scope (from a terminal, say), so a portal
//   inhibition counts only once its Response says 0, and a request with no answer within two seconds is
//   closed again. Idle is deliberately not inhibited: the screen must still lock.
// acquire fails only when logind refuses; a desktop that holds none of the three is noted once in the
// journal. While held, the three services are watched: one that restarts (its inhibitions die with it) or
// first appears is asked again.
class LogindSleepAssertion final : public SleepPreventing {
public:
    using Log = std::function<void(const std::string& message)>;
    // How long the portal's backend gets to answer.
    static constexpr int portalAnswerMs = 2000;

    explicit LogindSleepAssertion(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                  QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                  Log log = nullptr);
    ~LogindSleepAssertion() override;

    bool isHeld() const override { return sleep_.valid() || desktop_.kind != Desktop::none; }
    Expected<void, SleepAssertionError> acquire(const std::string& reason) override;
    void release() override;

    // Which desktop inhibition is held, for diagnostics: "portal" (once the portal has said yes),
    // "gnome-session", "power-management" or "".
    QString desktopInhibitor() const;

private:
    struct Desktop {
        enum Kind { none, portalAsked, portal, gnomeSession, powerManagement } kind = none;
        QString handle;      // the portal's request
        unsigned cookie = 0; // the session manager's or power manager's
    };
    Desktop inhibitDesktop(const QString& reason);
    void desktopServiceChanged(const QString& service, const QString& newOwner);
    Desktop askPortal(const QString& reason);
    void portalAnswered(unsigned response);
    void closePortalRequest();
    void noteNoDesktop(const std::string& why);

    QDBusConnection bus_;
    QDBusConnection sessionBus_;
    Log log_;
    UniqueFd sleep_;
    Desktop desktop_;
    std::unique_ptr<DBusSignalSubscription> portalResponse_;
    std::unique_ptr<DBusSignalSubscription> portalResponseAtReturnedPath_;
    std::unique_ptr<QTimer> portalDeadline_;
    std::unique_ptr<QDBusServiceWatcher> desktopWatcher_;
    QString reason_;
    unsigned portalRequests_ = 0;
    bool notedNoDesktop_ = false;
};

} // namespace brelt
