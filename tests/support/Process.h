// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace brelt::testing {

struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
    bool ok() const { return exitCode == 0; }
};

// Runs a command to completion (without spinning the caller's event loop).
inline CommandResult runCommand(const QString& program, const QStringList& args, int timeoutMs = 15000) {
    QProcess process;
    process.start(program, args);
    CommandResult result;
    if (!process.waitForStarted(timeoutMs) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        result.err =
            QStringLiteral("did not finish: ") + program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// `gdbus call` on the bus at `address`: a method of `destination`'s object at `path`, with gdbus-syntax
// arguments.
inline CommandResult gdbusCall(const QString& address, const QString& destination, const QString& path,
                               const QString& method, const QStringList& args = {}) {
    return runCommand(QStringLiteral("gdbus"),
                      QStringList{QStringLiteral("call"), QStringLiteral("--address"), address,
                                  QStringLiteral("-d"), destination, QStringLiteral("-o"), path,
                                  QStringLiteral("-m"), method} +
                          args);
}

// The environment variable's value, or a failed test when a rig should have set it.
inline std::string requiredEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(
            std::string(name) +
            " is not set: run the tests through scripts/rigs/with-rigs (or scripts/test)");
    }
    return value;
}

// Polls `done` (without an event loop) until it holds or the time is up.
template <class F>
bool waitFor(F done, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace brelt::testing
