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

// What logind is set to do with a shut lid now (its HandleLidSwitch, …ExternalPower or …Docked setting, by
// the laptop's docked and power state): "suspend", "ignore", "lock", … ("suspend", logind's default, when
// the settings cannot be read).
QString shutLidAction(const QDBusConnection& bus);

// Does with a shut lid what logind would have done when it was shut while Brelt held it (suspend, lock, …,
// or nothing): logind acted once, at the closing, and was held off. True when it asked logind for something.
bool followLidSetting(const QDBusConnection& bus);

// Whether a program other than Brelt holds a handle-lid-switch block inhibitor, that is handles the lid
// itself (Plasma's power management, some docks); nothing when logind cannot be asked.
std::optional<bool> lidHandledElsewhere(const QDBusConnection& bus);

} // namespace brelt::logind
