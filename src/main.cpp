// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icons.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
    return set(qpa) || set(x11) || set(wayland);
}

} // namespace

int main(int argc, char** argv) {
    // Without a display Qt would abort with a plugin error; say plainly what is missing instead.
    if (!hasDisplay()) {
        std::fputs("brelt: no graphical session found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
                   "Brelt lives in the desktop tray; start it from a desktop session.\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brelt"));
    QApplication::setQuitOnLastWindowClosed(false);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("brelt: this desktop has no system tray to show Brelt in.\n", stderr);
        return 3;
    }

    QSystemTrayIcon tray(brelt::ui::symbolIcon(QStringLiteral("lock.shield")));
    tray.setToolTip(QStringLiteral("Brelt"));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();
    return QApplication::exec();
}
