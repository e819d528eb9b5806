// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point: one instance per user, the production services and the model, handed to the delegate that
// shows them in the tray and ends the application in order.
#include "AppDelegate.h"
#include "AppDependencies.h"
#include "AppModel.h"
#include "DBusControl.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QDBusConnection>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef BRELT_VERSION
#define BRELT_VERSION "0"
#endif

namespace {

bool hasDisplay() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    using namespace brelt;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Brelt %s\n", BRELT_VERSION);
            return 0;
        }
    }
    // Without a display Qt would abort with a plugin error; say plainly what is missing instead.
    if (!hasDisplay()) {
        std::fputs("brelt: no graphical session found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
                   "Brelt lives in the desktop tray; start it from a desktop session.\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brelt"));
    QApplication::setApplicationVersion(QStringLiteral(BRELT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.tavrinel.Brelt"));
    QApplication::setQuitOnLastWindowClosed(false);

    QDBusConnection bus = QDBusConnection::sessionBus();
    SingleInstance instance(bus);
    std::unique_ptr<DBusControl> control;
    if (bus.isConnected()) {
        // The object goes up before the name, so a caller that sees the name can use it.
        control = std::make_unique<DBusControl>(bus);
        control->registerObject();
    }
    switch (instance.claim()) {
    case SingleInstance::Outcome::first:
        break;
    case SingleInstance::Outcome::alreadyRunning:
        return 0;
    case SingleInstance::Outcome::alreadyRunningNoBus:
        std::fputs("brelt: Brelt is already running.\n", stderr);
        return 0;
    }

    ui::AppDelegate delegate(AppModel::make(AppDependencies::production()), control != nullptr);
    if (control) {
        control->attach(delegate.model(), [&delegate] { delegate.showPanel(); });
    }
    TerminationSignals terminations([&delegate](int) { delegate.quit(); });
    // However the loop ends (Quit, a signal, the session closing), the audio output is put back first.
    delegate.connectTo(app);
    return QApplication::exec();
}
