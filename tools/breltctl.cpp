// SPDX-License-Identifier: GPL-3.0-or-later
// breltctl: arm, disarm and ask the running Brelt from a terminal, a script or a keyboard shortcut.
//   breltctl status | arm | disarm
// Exit status: 0 done, 1 refused, 2 Brelt is not running (or a program that is not Brelt holds its name),
// 64 wrong usage.
#include "common/ProcessIdentity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char* service = "com.tavrinel.Brelt";
constexpr const char* path = "/com/tavrinel/Brelt";
constexpr const char* interface = "com.tavrinel.Brelt1";

enum Exit { done = 0, refused = 1, notRunning = 2, usage = 64 };

int printUsage() {
    std::fputs("usage: breltctl status | arm | disarm\n"
               "  status  print the alarm's state (and the seconds left while it counts down), then what it "
               "watches\n"
               "  arm     arm the alarm\n"
               "  disarm  disarm with the passcode, read from the terminal or from standard input\n",
               stderr);
    return usage;
}

// One line; from the terminal without echo.
std::string readPasscode() {
    std::string line;
    if (::isatty(STDIN_FILENO) == 0) {
        std::getline(std::cin, line);
        return line;
    }
    std::fputs("Passcode: ", stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::getline(std::cin, line);
    if (haveTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    std::fputc('\n', stderr);
    return line;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return printUsage();
    }
    const std::string command = argv[1];
    if (command != "status" && command != "arm" && command != "disarm") {
        return printUsage();
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString wellKnown = QString::fromLatin1(service);
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(wellKnown).value()) {
        std::fputs("breltctl: Brelt is not running.\n", stderr);
        return notRunning;
    }
    // The connection that holds the name now, checked once and then the only one spoken to: the name may
    // change hands while the passcode is typed, and a new holder must never receive it.
    const QDBusReply<QString> holder = bus.interface()->serviceOwner(wellKnown);
    if (!holder.isValid() || holder.value().isEmpty()) {
        std::fputs("breltctl: Brelt is not running.\n", stderr);
        return notRunning;
    }
    const QString unique = holder.value();
    // Any program of the user's may take the name: nothing, least of all a passcode, goes to one that does
    // not run the brelt beside this breltctl.
    const QDBusReply<uint> owner = bus.interface()->servicePid(unique);
    const pid_t pid = owner.isValid() ? static_cast<pid_t>(owner.value()) : 0;
    if (!brelt::runsProgram(pid, brelt::ownProgram().parent_path() / "brelt")) {
        const std::string program = brelt::programOf(pid);
        std::fprintf(stderr,
                     "breltctl: the program that holds %s on the session bus (process %d, %s) is not Brelt; "
                     "nothing was sent to it.\n",
                     service, static_cast<int>(pid), program.empty() ? "unknown program" : program.c_str());
        return notRunning;
    }
    const auto stillHolds = [&bus, &wellKnown, &unique] {
        const QDBusReply<QString> now = bus.interface()->serviceOwner(wellKnown);
        return now.isValid() && now.value() == unique;
    };
    QDBusInterface brelt(unique, QString::fromLatin1(path), QString::fromLatin1(interface), bus);
    brelt.setTimeout(10000);

    if (command == "status") {
        QDBusInterface properties(unique, QString::fromLatin1(path),
                                  QStringLiteral("org.freedesktop.DBus.Properties"), bus);
        const QDBusReply<QVariantMap> all =
            properties.call(QStringLiteral("GetAll"), QString::fromLatin1(interface));
        if (!all.isValid()) {
            std::fputs("breltctl: Brelt is not running.\n", stderr);
            return notRunning;
        }
        const QString state = all.value().value(QStringLiteral("State")).toString();
        const QString trigger = all.value().value(QStringLiteral("Trigger")).toString();
        const int left = all.value().value(QStringLiteral("GraceRemaining")).toInt();
        std::string line = state.toStdString();
        if (state == QStringLiteral("grace") && left >= 0) {
            line += " — " + std::to_string(left) + "s to disarm";
        }
        if (!trigger.isEmpty()) {
            line += " (" + trigger.toStdString() + ")";
        }
        std::printf("%s\n", line.c_str());
        // The state stays alone on the first line: scripts read it.
        const QStringList watching = all.value().value(QStringLiteral("Watching")).toStringList();
        if (!watching.isEmpty()) {
            std::printf("watching: %s\n", watching.join(QStringLiteral(", ")).toUtf8().constData());
        }
        const QString silence = all.value().value(QStringLiteral("SilenceAlert")).toString();
        if (!silence.isEmpty()) {
            std::printf("went-silent alert: %s\n", silence.toUtf8().constData());
        }
        return done;
    }
    if (command == "arm") {
        const QDBusReply<QString> reply = brelt.call(QStringLiteral("Arm"));
        if (!reply.isValid()) {
            std::fputs("breltctl: Brelt is not running.\n", stderr);
            return notRunning;
        }
        if (!reply.value().isEmpty()) {
            std::fprintf(stderr, "breltctl: %s\n", reply.value().toUtf8().constData());
            return refused;
        }
        std::puts("armed");
        return done;
    }
    std::string passcode = readPasscode();
    QString text = QString::fromStdString(passcode);
    std::fill(passcode.begin(), passcode.end(), '\0');
    if (!stillHolds()) {
        text.fill(QLatin1Char('\0'));
        std::fputs("breltctl: Brelt's name changed hands while the passcode was typed; nothing was sent.\n",
                   stderr);
        return notRunning;
    }
    const QDBusMessage reply = brelt.call(QStringLiteral("Disarm"), text);
    text.fill(QLatin1Char('\0'));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        std::fputs("breltctl: Brelt is not running.\n", stderr);
        return notRunning;
    }
    if (!reply.arguments().constFirst().toBool()) {
        // The reason Brelt gives: a wrong passcode, or too many attempts.
        QString reason = reply.arguments().value(1).toString();
        if (reason.isEmpty()) {
            reason = QStringLiteral("Wrong passcode.");
        }
        std::fprintf(stderr, "breltctl: %s\n", reason.toUtf8().constData());
        return refused;
    }
    std::puts("disarmed");
    return done;
}
