// SPDX-License-Identifier: GPL-3.0-or-later
// The shortest start → tray icon this machine allows, for bench_app_figures to hold the application against:
// a Qt program that does nothing but show an icon in the tray.
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(40, 40, 40));
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    return app.exec();
}
