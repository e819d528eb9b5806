// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/DBusSignal.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace brelt::upower {

inline const QString service = QStringLiteral("org.freedesktop.UPower");
inline const QString path = QStringLiteral("/org/freedesktop/UPower");

// One of the daemon's boolean properties; nothing when it cannot be read or is not a boolean, so that a
// failed read is never taken for a change.
inline std::optional<bool> readFlag(const QDBusConnection& bus, const QString& name) {
    const auto value = readDBusProperty(bus, service, path, service, name);
    if (!value || value->typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value->toBool();
}

} // namespace brelt::upower
