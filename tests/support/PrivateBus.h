// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Process.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <stdexcept>
#include <vector>

namespace brelt::testing {

// A D-Bus daemon of the test's own, with python-dbusmock services on it, for the cases that must stop or
// restart a service without disturbing the shared rigs. Everything it started is killed when it goes.
class PrivateBus {
public:
    // Returns only once the bus address is known, since every other method needs it. If it throws,
    // the destructor does not run, but the members are still destroyed, and destroying a QProcess
    // kills its process.
    PrivateBus() {
        const QString addressFile = dir_.filePath(QStringLiteral("address"));
        daemon_ = std::make_unique<QProcess>();
        // The file path arrives as $0, which spares quoting it inside the script. The shell opens
        // it as descriptor 3, where the daemon prints its address, and exec puts the daemon in the
        // shell's place, so stopping this QProcess reaches the daemon itself.
        daemon_->start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("exec dbus-daemon --session --nofork --print-address=3 3>\"$0\""),
                        addressFile});
        if (!daemon_->waitForStarted(5000)) {
            throw std::runtime_error("dbus-daemon did not start");
        }
        const bool up = waitFor([&] {
            QFile f(addressFile);
            // The shell creates the file before the daemon has written to it, so existence alone
            // proves nothing; the wait is for content.
            return f.open(QIODevice::ReadOnly) && f.size() > 0;
        });
        if (!up) {
            throw std::runtime_error("dbus-daemon gave no address");
        }
        QFile f(addressFile);
        f.open(QIODevice::ReadOnly);
        address_ = QString::fromUtf8(f.readLine()).trimmed();
    }

    ~PrivateBus() {
        // Services stop in the reverse order of their start, and the daemon last, so that each one
        // still has its bus while it shuts down.
        for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
            stop(**it);
        }
        // Qt keeps a named connection in a process-wide table until it is removed by name, so it
        // would otherwise outlast this object.
        QDBusConnection::disconnectFromBus(connectionName_);
        stop(*daemon_);
    }

    const QString& address() const { return address_; }

    // A connection of the code under test to this bus.
    QDBusConnection connection() { return QDBusConnection::connectToBus(address_, connectionName_); }

    // Starts `python3 -m dbusmock --system --template <template>` on this bus and waits until `name` is
    // owned.
    QProcess& startTemplate(const QString& templateName, const QString& name, const QStringList& extra = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The --system flag makes dbusmock use the system bus, and this variable, set for the
        // child alone, turns that into the private one.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                   QStringLiteral("--system"), QStringLiteral("--template"), templateName} +
                           extra);
        if (!process->waitForStarted(5000)) {
            throw std::runtime_error("dbusmock did not start");
        }
        // A started process is not yet a ready service: Python still has to load and claim the
        // name. On a timeout the local unique_ptr destroys the QProcess, which kills it, and
        // nothing is added to services_.
        if (!waitFor([&] { return nameHasOwner(name); }, 20000)) {
            throw std::runtime_error("dbusmock did not take its name");
        }
        services_.push_back(std::move(process));
        // The reference stays valid when later services make the vector grow, because the vector
        // moves the pointers and not the processes.
        return *services_.back();
    }

    // Starts a bare dbusmock object (`python3 -m dbusmock --system NAME PATH INTERFACE`) and waits for its
    // name.
    QProcess& startMock(const QString& name, const QString& path, const QString& interface) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), name,
                        path, interface});
        // The name is polled only if the process started, so a missing program fails without the
        // 20-second wait.
        if (!process->waitForStarted(5000) || !waitFor([&] { return nameHasOwner(name); }, 20000)) {
            throw std::runtime_error("dbusmock did not take its name");
        }
        services_.push_back(std::move(process));
        return *services_.back();
    }

    // Asks politely first and kills after three seconds. A process that is no longer running is
    // left alone, so a test may stop a service itself and the destructor can still go over it
    // again.
    static void stop(QProcess& process) {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    bool nameHasOwner(const QString& name) {
        // Asks through a separate gdbus process, so it needs neither the Qt connection nor an
        // event loop. A call that times out leaves the output empty and counts as not owned, which
        // lets the callers simply poll again.
        return gdbusCall(address_, QStringLiteral("org.freedesktop.DBus"),
                         QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus.NameHasOwner"), {name})
            .out.contains(QStringLiteral("true"));
    }

private:
    // Declared first and therefore destroyed last, after the processes that were started with its
    // files.
    QTemporaryDir dir_;
    QString address_;
    // Unique to each object, because connectToBus returns the existing connection when a name is
    // already in use, and two buses in one test program would then share one.
    QString connectionName_ = QStringLiteral("private-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<QProcess> daemon_;
    std::vector<std::unique_ptr<QProcess>> services_;
};

} // namespace brelt::testing
