// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point: one instance per user, the production services and the model, handed to the delegate that
// shows them in the tray and ends the application in order.
#include "AppDelegate.h"
#include "AppDependencies.h"
#include "AppMessages.h"
#include "AppModel.h"
#include "DBusControl.h"
#include "SingleInstance.h"
#include "desktop/SystemJournal.h"
#include "session/TerminationSignals.h"

#include <QApplication>
#include <QDBusConnection>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <syslog.h>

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

bool listed(const char* list, const char* item) {
    if (list == nullptr) {
        return false;
    }
    const std::string text = list;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        if (text.compare(start, end - start, item) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// GNOME on Wayland with Xwayland at hand, and no platform chosen by the owner.
bool choosesXwayland(const char* desktop, const char* sessionType, const char* display,
                     const char* platform) {
    return listed(desktop, "GNOME") && sessionType != nullptr && std::strcmp(sessionType, "wayland") == 0 &&
           display != nullptr && *display != '\0' && (platform == nullptr || *platform == '\0');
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
    // On GNOME under Wayland a native Wayland window cannot say where it goes and the shell opens the panel
    // in the far corner from the tray icon; through Xwayland it opens next to the icon. The owner's own
    // choice of platform stands.
    if (choosesXwayland(std::getenv("XDG_CURRENT_DESKTOP"), std::getenv("XDG_SESSION_TYPE"),
                        std::getenv("DISPLAY"), std::getenv("QT_QPA_PLATFORM"))) {
        // Falls back to Wayland where Xwayland turns the connection away.
        ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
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
    std::optional<std::string> busProblem;
    switch (instance.claim()) {
    case SingleInstance::Outcome::first:
        break;
    case SingleInstance::Outcome::alreadyRunning: {
        // Never a silent exit: a program that took the name and then became a Brelt (or runs one with code
        // of its own preloaded) passes every check a second Brelt can make, so the owner is told which
        // process was found, and can see whether that is the Brelt they know.
        const std::string line = "Brelt is already running (process " + std::to_string(instance.ownerPid()) +
                                 ", " +
                                 (instance.ownerProgram().isEmpty() ? std::string("unknown program")
                                                                    : instance.ownerProgram().toStdString()) +
                                 "); its panel was shown, and this start ends here.";
        std::fprintf(stderr, "brelt: %s\n", line.c_str());
        writeJournal(LOG_NOTICE, "control", line);
        return 0;
    }
    case SingleInstance::Outcome::alreadyRunningNoBus:
        std::fputs("brelt: Brelt is already running.\n", stderr);
        return 0;
    case SingleInstance::Outcome::notAnswering:
        std::fprintf(stderr,
                     "brelt: Brelt is already running but did not answer within %d seconds; it may be "
                     "stuck. Stop it (breltctl status tells whether it is armed) and start Brelt again.\n",
                     SingleInstance::answerMs / 1000);
        return 1;
    case SingleInstance::Outcome::foreignOwner: {
        // Whoever holds the name would receive the scripts' calls and passcodes: the alarm runs anyway,
        // unreachable over the bus, and says why.
        const std::string line = "Another program (process " + std::to_string(instance.ownerPid()) + ", " +
                                 (instance.ownerProgram().isEmpty() ? std::string("unknown program")
                                                                    : instance.ownerProgram().toStdString()) +
                                 ") holds the session-bus name com.tavrinel.Brelt; Brelt runs without it, so "
                                 "breltctl and shortcuts cannot reach it.";
        std::fprintf(stderr, "brelt: %s\n", line.c_str());
        writeJournal(LOG_WARNING, "control", line);
        busProblem = messages::busNameTaken;
        control.reset();
        break;
    }
    case SingleInstance::Outcome::claimFailed:
        std::fprintf(
            stderr,
            "brelt: could not take the session-bus name com.tavrinel.Brelt (%s); Brelt runs without it, "
            "so breltctl and shortcuts cannot reach it.\n",
            instance.failure().toLocal8Bit().constData());
        control.reset();
        break;
    case SingleInstance::Outcome::unlocked:
        std::fputs(
            "brelt: without a session bus, and with a lock file that is not Brelt's own, a second Brelt "
            "cannot be told apart; this one runs anyway.\n",
            stderr);
        break;
    }

    // The icon first, and the model (which connects to every service) after it.
    ui::AppDelegate delegate(control != nullptr);
    delegate.attach(AppModel::make(AppDependencies::production()));
    if (control) {
        control->attach(delegate.model(), [&delegate] { delegate.showPanel(); });
    }
    if (busProblem) {
        delegate.model()->addStartupMessage(*busProblem);
    }
    TerminationSignals terminations([&delegate](int) { delegate.quit(); });
    // However the loop ends (Quit, a signal, the session closing), the audio output is put back first.
    delegate.connectTo(app);
    return QApplication::exec();
}
