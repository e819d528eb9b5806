// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>

namespace brelt::ui {

// The tray's symbol while nothing is armed, and before the application is loaded.
inline const QString disarmedSymbolName = QStringLiteral("lock.shield");

// The tray and panel symbols, by name ("lock.shield", "lock.shield.fill", "bell.badge.fill"): a dark glyph on
// a light halo, legible on light and dark panels; where the icon theme has the installed symbolic variant,
// the icon also carries its name, for trays that recolour symbolic icons.
QIcon symbolIcon(const QString& name);
// The same picture at the tray's usual size only, and without the theme's name: what can be shown at once
// while the application starts, until symbolIcon's takes its place.
QIcon firstSymbolIcon(const QString& name);
// "com.tavrinel.Brelt-lock.shield-symbolic" for "lock.shield".
QString symbolicThemeName(const QString& name);
// The application's own icon, from the theme once installed, else the built-in copy.
QIcon applicationIcon();

} // namespace brelt::ui
