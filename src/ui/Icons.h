// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>

namespace brelt::ui {

// The tray and panel symbols, by name ("lock.shield", "lock.shield.fill", "bell.badge.fill"): a dark glyph on
// a light halo, legible on light and dark panels.
QIcon symbolIcon(const QString& name);

} // namespace brelt::ui
