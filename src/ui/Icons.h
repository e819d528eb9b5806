// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>

namespace brelt::ui {

// The tray and panel symbols, by name ("lock.shield", "lock.shield.fill", "bell.badge.fill"). Rendered as
// masks so the desktop's theme colour can show through where the tray supports it.
QIcon symbolIcon(const QString& name);

} // namespace brelt::ui
