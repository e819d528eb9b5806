// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace brelt::logind {

inline const QString service = QStringLiteral("org.freedesktop.login1");
inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// The object path of this process's login session. Candidates, in order: the session of our PID, the user's
// display session, the session XDG_SESSION_ID names (else any session of the user). One candidate is taken as
// it is; of several, the first active x11 or wayland session, else the first graphical one, else the first.
std::optional<QString> findSessionPath(const QDBusConnection& bus);

struct InhibitResult {
    UniqueFd fd;         // valid on success; closing it ends the inhibitor
    std::int32_t status; // 0 on success, else the D-Bus error type
};

// logind's Inhibit(what, who, why, mode), as "Brelt".
InhibitResult inhibit(const QDBusConnection& bus, const QString& what, const QString& why,
                      const QString& mode);

// Asks logind to suspend when the lid is shut and the laptop is not docked: the desktop asked once, at the
// closing, and was refused, and nothing asks again. True when it asked.
bool suspendIfLidShut(const QDBusConnection& bus);

// Whether a program other than Brelt holds a handle-lid-switch block inhibitor, that is handles the lid
// itself (Plasma's power management, some docks); nothing when logind cannot be asked.
std::optional<bool> lidHandledElsewhere(const QDBusConnection& bus);

} // namespace brelt::logind
