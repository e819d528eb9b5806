// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace brelt::ui {

// Whether the session is GNOME's (XDG_CURRENT_DESKTOP is a colon-separated list, "ubuntu:GNOME" and the
// like), whose shell treats tray items and window placement in its own way.
inline bool onGnomeDesktop() {
    return qgetenv("XDG_CURRENT_DESKTOP").split(':').contains("GNOME");
}

} // namespace brelt::ui
