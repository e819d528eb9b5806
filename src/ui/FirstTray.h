// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

class QAction;

namespace brelt::ui {

// The tray icon as it first shows, disarmed, with its menu where the tray offers one: put up by the program
// before the rest of the application is loaded, and handed to the application's delegate, which gives the
// menu's entries and the clicks their meaning (until then they do nothing).
struct FirstTray {
    std::unique_ptr<QSystemTrayIcon> icon;
    std::unique_ptr<QMenu> menu; // none where a plain click opens an item's menu (GNOME Shell)
    QAction* open = nullptr;
    QAction* quit = nullptr;
};

FirstTray showFirstTray();

// Whether the tray opens an item's menu on a plain click (then Brelt offers no menu, so that the click opens
// the panel).
bool clickOpensItemMenu();

} // namespace brelt::ui
