// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirstTray.h"

#include "DesktopSession.h"
#include "Icons.h"

#include <QAction>

namespace brelt::ui {

bool clickOpensItemMenu() {
    // GNOME Shell's tray extension opens an item's menu on a plain click and only asks an item without one
    // to activate. Elsewhere (Plasma, X11 trays) the menu is on the right button.
    return onGnomeDesktop();
}

FirstTray showFirstTray() {
    FirstTray tray;
    tray.icon = std::make_unique<QSystemTrayIcon>(firstSymbolIcon(disarmedSymbolName));
    tray.icon->setToolTip(QStringLiteral("Brelt"));
    // The menu goes in before the icon shows: a tray host reads it when the icon registers.
    if (!clickOpensItemMenu()) {
        tray.menu = std::make_unique<QMenu>();
        tray.open = tray.menu->addAction(QStringLiteral("Open Brelt"));
        tray.menu->addSeparator();
        tray.quit = tray.menu->addAction(QStringLiteral("Quit"));
        tray.icon->setContextMenu(tray.menu.get());
    }
    tray.icon->show();
    return tray;
}

} // namespace brelt::ui
