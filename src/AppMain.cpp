// SPDX-License-Identifier: GPL-3.0-or-later
// The application, loaded by the program once the tray icon shows: one instance per user, the production
// services and the model, handed to the delegate that shows them in the tray and ends the application in
// order.
#include "AppDelegate.h"
#include "AppDependencies.h"
#include "AppMessages.h"
#include "AppModel.h"
#include "DBusControl.h"
#include "FirstTray.h"
#include "SingleInstance.h"
#include "desktop/SystemJournal.h"
#include "session/TerminationSignals.h"

#include <QApplication>
#include <QDBusConnection>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <syslog.h>

// Runs the application in the QApplication the program made; `shown` is the icon it put up, if any.
extern "C" __attribute__((visibility("default"))) int brelt_application_main(brelt::ui::FirstTray* shown) {
    using namespace brelt;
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

    // The icon first (the program showed it before loading this module, unless another Brelt had the name
    // then), and the model (which connects to every service) after it.
    ui::AppDelegate delegate(control != nullptr, shown != nullptr ? std::move(*shown) : ui::showFirstTray());
    delegate.attach(AppModel::make(AppDependencies::production()));
    if (control) {
        control->attach(delegate.model(), [&delegate] { delegate.showPanel(); });
    }
    if (busProblem) {
        delegate.model()->addStartupMessage(*busProblem);
    }
    TerminationSignals terminations([&delegate](int) { delegate.quit(); });
    // However the loop ends (Quit, a signal, the session closing), the audio output is put back first.
    delegate.connectTo(*qApp);
    return QApplication::exec();
}
