// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "security/LidSleep.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brelt {

// The outcome of one command.
struct ShellResult {
    std::int32_t status = -1; // exit status; -1 when it could not be launched or did not exit normally
    std::optional<std::string> output; // standard output, only when it exited with status 0
    std::string stderrText;            // standard error, trimmed (or why the launch failed)
};

// Keeps the computer awake by masking the sleep targets for this boot (`systemctl --runtime mask`), which
// stops every suspend, lid-close included. Only root may do that, so the owner installs, once and through the
// administrator prompt, a sudoers rule that lets this user run exactly the two systemctl command lines
// without a password. Every hold writes its deadline to a file in the user's private runtime folder and
// starts a detached watchdog shell that unmasks the targets when the deadline passes or the file is deleted,
// so a laptop shut in a bag always gets to sleep, even if the application quits or crashes while holding.
class SudoersLidSleepSuppressor final : public LidSleepSuppressing {
public:
    struct Config {
        QString sudo = QStringLiteral("/usr/bin/sudo");
        QString systemctl = QStringLiteral("/usr/bin/systemctl");
        QString visudo = QStringLiteral("/usr/sbin/visudo");
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        QString shell = QStringLiteral("/bin/sh");
        QString install = QStringLiteral("/usr/bin/install");
        QString sudoersDirectory = QStringLiteral("/etc/sudoers.d");
        QString runtimeDirectory; // empty: $XDG_RUNTIME_DIR
        QString tempDirectory;    // empty: $TMPDIR, else /tmp
        QString userName;         // empty: the current user
        double minimumHold = 30;  // the hold limits; tests shorten them
        double maximumHold = 300;
        int watchdogPollSeconds = 5;
        // Where the two log lines go; empty: the journal.
        std::function<void(int priority, const std::string& message)> log;
    };

    static const QStringList sleepTargets;

    SudoersLidSleepSuppressor()
        : SudoersLidSleepSuppressor(Config()) {}
    explicit SudoersLidSleepSuppressor(Config config);

    bool isAvailable() override;
    void hold(double seconds, std::function<void(bool taken)> completion) override;
    void release(std::function<void()> completion) override;
    std::string stateDescription() override;
    void install(std::function<void(std::optional<LidInstallError>)> completion) override;
    void uninstall(std::function<void()> completion) override;

    QString ruleFile() const;
    QString deadlineFile() const;
    // The rule text for a user: three comment lines and the rule permitting exactly the two command lines.
    QString rule(const QString& user) const;
    QString switchOnCommand() const;
    QString switchOffCommand() const;
    static QString privilegedInstallScript();
    static QString watchdogScript();

    // Runs a command to its end with the error output captured in a private temporary file.
    ShellResult run(const QString& program, const QStringList& arguments) const;

private:
    ShellResult probe() const;
    QStringList sleepArguments(const char* verb) const;
    void runPrivileged(const QStringList& arguments, std::function<void(ShellResult)> completion);
    void startWatchdog();
    void log(int priority, const std::string& message) const;

    Config config_;
};

} // namespace brelt
