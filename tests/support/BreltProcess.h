// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "QtLoop.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <unistd.h>

namespace brelt::testing {

// One run of the real application with a home of its own and the given preferences, as a person would start
// it from the menu: on the rigs' buses and display (BRELT_BINARY).
class BreltProcess {
public:
    explicit BreltProcess(const QByteArray& preferences) {
        home_ = dir_.filePath(QStringLiteral("home"));
        QDir().mkpath(home_ + QStringLiteral("/.config/brelt"));
        QFile file(home_ + QStringLiteral("/.config/brelt/preferences.json"));
        file.open(QIODevice::WriteOnly);
        file.write(preferences);
    }
    ~BreltProcess() { stop(); }
    BreltProcess(const BreltProcess&) = delete;
    BreltProcess& operator=(const BreltProcess&) = delete;

    const QString& home() const { return home_; }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home_);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // Starts it and returns at once; false when it could not be started.
    bool launch() {
        process_.setProcessEnvironment(environment());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(BRELT_BINARY), {});
        return process_.waitForStarted(5000);
    }

    // Starts it; true once it answers on the session bus.
    bool start(int timeoutMs = 20000) {
        return launch() && spinUntil([&] { return property("State").isValid(); }, timeoutMs);
    }

    qint64 processId() const { return process_.processId(); }

    // SIGTERM, as a logout or `kill` sends it; the exit code, or -1 if it had to be killed.
    int stop() {
        if (process_.state() == QProcess::NotRunning) {
            return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        }
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(3000);
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // A property of its control object; invalid when it does not answer.
    QVariant property(const char* name) const {
        QDBusInterface properties(QStringLiteral("com.tavrinel.Brelt"), QStringLiteral("/com/tavrinel/Brelt"),
                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QDBusConnection::sessionBus());
        properties.setTimeout(2000);
        const QDBusReply<QDBusVariant> reply = properties.call(
            QStringLiteral("Get"), QStringLiteral("com.tavrinel.Brelt1"), QString::fromLatin1(name));
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) const {
        QDBusInterface brelt(QStringLiteral("com.tavrinel.Brelt"), QStringLiteral("/com/tavrinel/Brelt"),
                             QStringLiteral("com.tavrinel.Brelt1"), QDBusConnection::sessionBus());
        brelt.setTimeout(10000);
        return brelt.callWithArgumentList(QDBus::Block, method, arguments);
    }

    QProcess& process() { return process_; }

    // The CPU time (user and system) it has used so far, in seconds; -1 when it cannot be read.
    double cpuSeconds() {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
        if (!stat.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QByteArray line = stat.readAll();
        // The fields after the command name, which is in parentheses and may hold spaces: utime and stime
        // are the 12th and 13th of them.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    QTemporaryDir dir_;
    QString home_;
    QProcess process_;
};

} // namespace brelt::testing
