// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "security/LidSleep.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

class QObject;

namespace brelt {

// The outcome of one command.
struct ShellResult {
    std::int32_t status =
        -1; // exit status; -1 when it could not be launched, did not exit normally or timed out
    std::optional<std::string> output; // standard output, only when it exited with status 0
    std::string stderrText;            // standard error, trimmed (or why the launch failed)
    bool timedOut = false;             // stopped at the time limit: what it started may still be running
};

// Keeps the computer awake by masking the sleep targets for this boot (`systemctl --runtime mask`), which
// stops every suspend, lid-close included. Only root may do that, so the owner installs, once and through the
// administrator prompt, a sudoers rule that lets this user run exactly the two systemctl command lines
// without a password. The privileged step takes nothing from the user's side but who the user is (pkexec's
// PKEXEC_UID): it writes the fixed rule itself into a file it creates in the rule folder, checks it with
// visudo and renames it into place. Each user has a rule file of their own, brelt-disablesleep-<uid>, naming
// the user by number (#<uid>), so users of a shared laptop never replace or remove each other's.
//
// Every hold writes its deadline and a token of its own to a file in the user's private runtime folder and
// starts a detached watchdog shell that unmasks the targets when the deadline passes or it is told to stop
// (TERM, HUP, INT), unless a newer hold has taken the file over. So a laptop shut in a bag always gets to
// sleep, even if the application quits or crashes while holding; and when a hold ends with the lid shut (and
// the laptop not docked), logind is asked to suspend, since the desktop asked only once, at lid close, and
// was refused.
//
// Every tool runs asynchronously, one after another, and is killed after `toolTimeoutMs`; the administrator
// prompt has no limit. The probe (`sudo -n -l`) runs nothing; availability and the state line answer from the
// last probe, which `refresh` renews. Switching sleep back on runs only after a hold was asked for, and the
// watchdog starts before the mask. A mask whose sudo is stopped at the time limit may still land (sudo is
// killed, the systemctl it started is not): its deadline file and watchdog stay, so the watchdog switches
// sleep on at the deadline; released before then, the hold hands over to a short watchdog of its own that
// switches sleep on once more after the late mask has had its time.
class SudoersLidSleepSuppressor final : public LidSleepSuppressing {
public:
    struct Config {
        QString sudo = QStringLiteral("/usr/bin/sudo");
        QString systemctl = QStringLiteral("/usr/bin/systemctl");
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        QString shell = QStringLiteral("/bin/sh");
        QString dbusSend = QStringLiteral("/usr/bin/dbus-send");
        QString sudoersDirectory = QStringLiteral("/etc/sudoers.d");
        // The installed privileged step with its own administrator prompt; used when it exists and belongs to
        // root. Empty: where the package installs it (installedStep()).
        QString installedScript;
        QString runtimeDirectory; // empty: $XDG_RUNTIME_DIR
        std::optional<uid_t> uid; // whose rule; unset: this process's user
        double minimumHold = 30;  // the hold limits; tests shorten them
        double maximumHold = 300;
        int watchdogPollSeconds = 5;
        int toolTimeoutMs = 10000;
        // Where logind is asked about the lid and to suspend; unset: the system bus.
        std::optional<QDBusConnection> systemBus;
        // Where the log lines go; empty: the journal.
        std::function<void(int priority, const std::string& message)> log;
    };

    static const QStringList sleepTargets;
    // pkexec's statuses for a dismissed dialog and a refused authorisation; the privileged step's for a rule
    // that visudo rejected.
    static constexpr int dialogDismissed = 126;
    static constexpr int notAuthorised = 127;
    static constexpr int ruleRejected = 3;

    SudoersLidSleepSuppressor()
        : SudoersLidSleepSuppressor(Config()) {}
    explicit SudoersLidSleepSuppressor(Config config);
    ~SudoersLidSleepSuppressor() override;
    SudoersLidSleepSuppressor(const SudoersLidSleepSuppressor&) = delete;
    SudoersLidSleepSuppressor& operator=(const SudoersLidSleepSuppressor&) = delete;

    bool isAvailable() override;
    void hold(double seconds, std::function<void(bool taken)> completion) override;
    void release(std::function<void()> completion) override;
    std::string stateDescription() override;
    void refresh(std::function<void()> completion) override;
    void install(std::function<void(std::optional<LidInstallError>)> completion) override;
    void uninstall(std::function<void()> completion) override;

    // The privileged step as the package installs it: the very string its polkit action names in exec.path,
    // which pkexec compares literally.
    static QString installedStep();

    QString ruleFile() const;
    // Where an earlier version kept one rule for whichever user installed it last.
    QString sharedRuleFile() const;
    QString deadlineFile() const;
    // The rule text for a user: three comment lines and the rule permitting exactly the two command lines.
    QString rule(uid_t uid) const;
    QString switchOnCommand() const;
    QString switchOffCommand() const;
    // The privileged step: installs the rule for the user pkexec names, into `sudoersDirectory`, for the
    // `systemctl` given; with the argument --remove, removes it. Both paths are written into the text.
    static QString privilegedScript(const QString& sudoersDirectory, const QString& systemctl);
    static QString watchdogScript();
    // The privileged step that install and uninstall run, with its arguments (the installed script when
    // usable).
    QStringList privilegedCommand(bool remove) const;

    // Runs a command to its end (at most the tool time limit), for checks outside the alarm's work.
    ShellResult run(const QString& program, const QStringList& arguments) const;

private:
    struct Job;
    void runTool(const QString& program, const QStringList& arguments, std::function<void(ShellResult)> done);
    void startNext();
    void launch(const QString& program, const QStringList& arguments, int timeoutMs,
                std::function<void(ShellResult)> done);
    QStringList sleepArguments(const char* verb) const;
    bool startWatchdog(const QString& token);
    bool handOverToLateWatchdog();
    void suspendIfLidClosed();
    void log(int priority, const std::string& message) const;

    bool ruleInPlace() const;

    Config config_;
    std::unique_ptr<QObject> context_; // owns the child processes; completions die with it
    // A hold was asked for since the last release: only then is there anything to switch back on.
    bool holdAsked_ = false;
    // The last mask's sudo was stopped at the time limit: sleep may be masked after any unmask we run.
    bool maskInDoubt_ = false;
    std::deque<std::unique_ptr<Job>> queue_;
    bool running_ = false;
    std::optional<bool> permitted_;
    bool holding_ = false;
    std::uint64_t holdNumber_ = 0;
    QString heldToken_;
};

} // namespace brelt
