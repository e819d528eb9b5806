// SPDX-License-Identifier: GPL-3.0-or-later
#include "SudoersLidSleepSuppressor.h"

#include "SystemJournal.h"

#include "common/AtomicFile.h"
#include "common/UniqueFd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace brelt {

// Keeps the computer awake for a limited time by masking systemd's sleep targets through sudo,
// under a sudoers rule that it can install and remove with pkexec. A hold writes a deadline file,
// runs the mask command and starts a detached watchdog, which unmasks once the deadline passes or
// the file is gone. This one list builds both the sudo arguments and the rule's text, because sudo
// permits only the command line the rule spells out. The sudo and visudo calls made directly block
// the caller, while pkexec is waited for on the main loop.
const QStringList SudoersLidSleepSuppressor::sleepTargets = {
    QStringLiteral("sleep.target"), QStringLiteral("suspend.target"), QStringLiteral("hibernate.target"),
    QStringLiteral("hybrid-sleep.target"), QStringLiteral("suspend-then-hibernate.target")};

namespace {

QString currentUser() {
    // getpwuid returns storage that a later call may overwrite, so the name is copied out at once.
    // A user id without an entry gives the number as text.
    if (const passwd* pw = ::getpwuid(::geteuid())) {
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return QString::number(::geteuid());
}

// A variable that is set but empty counts as unset.
QString environmentOr(const char* name, const QString& fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromLocal8Bit(value);
}

// A sudoers user name: plain names as they are, anything else double-quoted with \ and " escaped.
QString sudoersUser(const QString& user) {
    // An empty name is not plain either, so it comes out as a quoted empty string and not as a
    // missing field.
    bool plain = !user.isEmpty();
    for (QChar c : user) {
        plain = plain && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ||
                          c == QLatin1Char('.'));
    }
    if (plain) {
        return user;
    }
    QString escaped = user;
    // Backslashes go first. For a"b this order gives a\"b; the other way round, the backslash
    // added for the quote would itself be doubled.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Completes on a later turn of the main loop, as every asynchronous operation here does.
void later(std::function<void()> work) {
    // With the application object as context, the work runs on that object's thread, and only once
    // its event loop turns.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
}

std::string trimmed(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).trimmed().toStdString();
}

} // namespace

// Fills in what the configuration leaves empty. The runtime directory is the only one that can
// stay empty afterwards; deadlineFile then returns an empty path and hold refuses.
SudoersLidSleepSuppressor::SudoersLidSleepSuppressor(Config config)
    : config_(std::move(config)) {
    if (config_.runtimeDirectory.isEmpty()) {
        config_.runtimeDirectory = environmentOr("XDG_RUNTIME_DIR", QString());
    }
    if (config_.tempDirectory.isEmpty()) {
        config_.tempDirectory = environmentOr("TMPDIR", QStringLiteral("/tmp"));
    }
    if (config_.userName.isEmpty()) {
        config_.userName = currentUser();
    }
}

// The name has no dot because sudo skips files with a dot in their names when it reads an include
// directory.
QString SudoersLidSleepSuppressor::ruleFile() const {
    return config_.sudoersDirectory + QStringLiteral("/brelt-disablesleep");
}

QString SudoersLidSleepSuppressor::deadlineFile() const {
    // In the per-user runtime folder (mode 0700): in the shared /tmp another user could create the file
    // first, fill it with a far deadline and keep this computer from sleeping for ever.
    if (config_.runtimeDirectory.isEmpty()) {
        return QString();
    }
    return config_.runtimeDirectory + QStringLiteral("/brelt-hold-until");
}

// With -n sudo fails instead of asking for a password. With --runtime the mask lives under /run,
// so a restart clears it even if nothing else does.
QStringList SudoersLidSleepSuppressor::sleepArguments(const char* verb) const {
    return QStringList{QStringLiteral("-n"), config_.systemctl, QStringLiteral("--runtime"),
                       QString::fromLatin1(verb)} +
           sleepTargets;
}

// Has to match sleepArguments("mask") without its leading -n, word for word and in the same order,
// or sudo will not apply the rule. switchOffCommand is bound to "unmask" in the same way.
QString SudoersLidSleepSuppressor::switchOnCommand() const {
    return (QStringList{config_.systemctl, QStringLiteral("--runtime"), QStringLiteral("mask")} +
            sleepTargets)
        .join(QLatin1Char(' '));
}

QString SudoersLidSleepSuppressor::switchOffCommand() const {
    return (QStringList{config_.systemctl, QStringLiteral("--runtime"), QStringLiteral("unmask")} +
            sleepTargets)
        .join(QLatin1Char(' '));
}

QString SudoersLidSleepSuppressor::rule(const QString& user) const {
    return QStringLiteral("# Installed by Brelt so the alarm can keep this Mac awake while the siren\n"
                          "# is sounding and the lid is shut. Exactly two commands, nothing else.\n"
                          "# Remove this file, or untick the setting in Brelt, to revoke it.\n") +
           sudoersUser(user) + QStringLiteral(" ALL=(root) NOPASSWD: ") + switchOnCommand() +
           QStringLiteral(", ") + switchOffCommand();
}

// The rule is checked once more where it finally lies, and removed if visudo rejects it, because a
// broken sudoers file can stop sudo from working at all. The exit 1 makes that case reach install
// as a failure.
QString SudoersLidSleepSuppressor::privilegedInstallScript() {
    // $1 staged rule, $2 rule file, $3 visudo, $4 install. The paths arrive as parameters and are never part
    // of the script's text, so no quote or backslash in them can change what runs as root.
    return QStringLiteral("\"$4\" -m 0440 -o root -g root -- \"$1\" \"$2\" && "
                          "{ \"$3\" -c -f \"$2\" >/dev/null || { rm -f -- \"$2\"; exit 1; }; }");
}

// The file is read again at each poll, so a later hold extends a running watchdog by rewriting it.
// A deadline that cannot be read counts as 0 and ends the wait. The shift by 3 leaves just the
// command in $@, and the file is removed only after the command has run.
QString SudoersLidSleepSuppressor::watchdogScript() {
    // $1 deadline file, $2 poll seconds, $3 sudo, $4… the switch-off command.
    return QStringLiteral(
        "while [ -f \"$1\" ] && [ \"$(date +%s)\" -lt \"$(cat \"$1\" 2>/dev/null || echo 0)\" ]; "
        "do sleep \"$2\"; done\n"
        "f=\"$1\"; s=\"$3\"; shift 3; \"$s\" -n \"$@\" >/dev/null 2>&1\n"
        "rm -f -- \"$f\"");
}

// Runs a program to its end and blocks until then. output is set only when the exit status is 0,
// so callers test it for success; a program that fails to start or crashes gives status -1.
ShellResult SudoersLidSleepSuppressor::run(const QString& program, const QStringList& arguments) const {
    ShellResult result;
    // A fresh private file (mkstemp: mode 0600, unguessable name) for the error output, removed afterwards.
    QByteArray pattern = QFile::encodeName(config_.tempDirectory + QStringLiteral("/brelt-stderr-XXXXXX"));
    UniqueFd captureFd(::mkstemp(pattern.data()));
    const QString capture = captureFd ? QFile::decodeName(pattern) : QString();

    QProcess process;
    if (!capture.isEmpty()) {
        process.setStandardErrorFile(capture);
    }
    // With no input to read, the program cannot sit waiting for an answer while the caller is
    // blocked.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.status = -1;
        result.stderrText = process.errorString().toStdString();
        if (!capture.isEmpty()) {
            ::unlink(pattern.constData());
        }
        return result;
    }
    // No time limit applies once the program has started; the ten seconds above cover only the
    // start.
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    if (!capture.isEmpty()) {
        QFile errors(capture);
        if (errors.open(QIODevice::ReadOnly)) {
            result.stderrText = trimmed(errors.readAll());
        }
        ::unlink(pattern.constData());
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (result.status == 0) {
        const QString decoded = QString::fromUtf8(out);
        // Output that does not survive the round trip through UTF-8 is replaced by an empty
        // string. output still has a value then, so the run still counts as a success.
        result.output = decoded.toUtf8() == out ? out.toStdString() : std::string();
    }
    return result;
}

// Runs the real unmask command, so success means that sudo carried it out without asking for a
// password. It also lifts a runtime mask that is in place.
ShellResult SudoersLidSleepSuppressor::probe() const {
    return run(config_.sudo, sleepArguments("unmask"));
}

bool SudoersLidSleepSuppressor::isAvailable() {
    return probe().output.has_value();
}

std::string SudoersLidSleepSuppressor::stateDescription() {
    // The file is looked for first, so without a rule sudo is not started at all.
    if (!QFileInfo::exists(ruleFile())) {
        return "not installed";
    }
    if (!probe().output) {
        return "installed but not permitted";
    }
    return "enabled";
}

void SudoersLidSleepSuppressor::log(int priority, const std::string& message) const {
    if (config_.log) {
        config_.log(priority, message);
        return;
    }
    writeJournal(priority, "lidsleep", message);
}

// Takes or renews a hold. The comparison is negated so that NaN falls to the minimum: with limits
// of 30 and 300, 10 and NaN give 30, and 1000 gives 300. The deadline is written before the mask
// is set, so the watchdog finds it when it starts. The completion always comes on a later turn of
// the loop, also after a refusal.
void SudoersLidSleepSuppressor::hold(double seconds, std::function<void(bool taken)> completion) {
    // LidSleepSuppression::clampHold with this helper's limits (30 to 300 unless a test shortens them).
    const double h =
        !(seconds >= config_.minimumHold) ? config_.minimumHold : std::min(seconds, config_.maximumHold);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Whole seconds, because the watchdog compares with date +%s as integers: a clock of 1000.7
    // and a hold of 30 give 1030.
    const auto deadline = static_cast<long long>(std::floor(now + h));
    const QString file = deadlineFile();
    bool taken = false;
    if (file.isEmpty()) {
        // Without a private place for the deadline no watchdog could end the hold: never take an endless one.
        log(LOG_NOTICE, "hold refused: no runtime directory for the deadline");
    } else {
        (void)writeFileAtomically(QFile::encodeName(file).toStdString(), std::to_string(deadline), 0600);
        taken = run(config_.sudo, sleepArguments("mask")).output.has_value();
        if (taken) {
            startWatchdog();
        } else {
            log(LOG_NOTICE, "hold refused: sudo rule not in place");
        }
    }
    later([completion = std::move(completion), taken] {
        if (completion) {
            completion(taken);
        }
    });
}

// Removing the file lets a running watchdog leave its loop at the next poll. The unmask is also
// run here, so that sleep is allowed again without waiting for that poll. Its result is not
// reported, and the completion comes either way.
void SudoersLidSleepSuppressor::release(std::function<void()> completion) {
    if (const QString file = deadlineFile(); !file.isEmpty()) {
        ::unlink(QFile::encodeName(file).constData());
    }
    (void)run(config_.sudo, sleepArguments("unmask"));
    later([completion = std::move(completion)] {
        if (completion) {
            completion();
        }
    });
}

void SudoersLidSleepSuppressor::startWatchdog() {
    const QString file = deadlineFile();
    if (file.isEmpty()) {
        return;
    }
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls are made.
    QList<QByteArray> args = {
        QFile::encodeName(config_.shell), "-c",
        watchdogScript().toUtf8(),        "brelt-watchdog",
        QFile::encodeName(file),          QByteArray::number(config_.watchdogPollSeconds),
        QFile::encodeName(config_.sudo)};
    // Drops the leading -n, since the watchdog script passes that to sudo itself.
    for (const QString& arg : sleepArguments("unmask").mid(1)) {
        args.append(QFile::encodeName(arg));
    }
    std::vector<char*> argv;
    // argv points into the byte arrays held by args, so args must stay alive and unchanged until
    // the exec.
    for (QByteArray& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const QByteArray shell = QFile::encodeName(config_.shell);
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));

    // Double fork into a session of its own: the watchdog is nobody's child and outlives the application.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The middle process exits at once, which hands the watchdog over to the system. Both
        // children leave through _exit, so the application's exit handlers and buffered output are
        // not run a second time.
        if (::fork() == 0) {
            // dup2 clears close-on-exec on the copies, so the shell keeps these three while
            // devNull itself closes at the exec.
            if (devNull) {
                ::dup2(devNull.get(), 0);
                ::dup2(devNull.get(), 1);
                ::dup2(devNull.get(), 2);
            }
            ::execv(shell.constData(), argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    // Collects the middle process so that it does not stay behind as a zombie. The wait is short
    // and is repeated if a signal interrupts it.
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void SudoersLidSleepSuppressor::runPrivileged(const QStringList& arguments,
                                              std::function<void(ShellResult)> completion) {
    // The owner may take a while over the password dialog: run it as a process the main loop waits on.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, completion](int exitCode, QProcess::ExitStatus exitStatus) {
                         ShellResult result;
                         result.status = exitStatus == QProcess::NormalExit ? exitCode : -1;
                         result.stderrText = trimmed(process->readAllStandardError());
                         if (result.status == 0) {
                             result.output = process->readAllStandardOutput().toStdString();
                         }
                         // Deleted later and not here, because the process object is still
                         // emitting the signal that runs this handler.
                         process->deleteLater();
                         completion(std::move(result));
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, completion](QProcess::ProcessError e) {
                         // QProcess emits finished after a crash but not after a failed start.
                         // Handling only the failed start here means the completion is called
                         // once.
                         if (e != QProcess::FailedToStart) {
                             return;
                         }
                         ShellResult result;
                         result.stderrText = process->errorString().toStdString();
                         process->deleteLater();
                         completion(std::move(result));
                     });
    process->start(config_.pkexec, arguments);
}

// Stages the rule, checks it with visudo as the ordinary user, and only then asks for the
// password, so a rule that visudo rejects never brings up the dialog. Each way out after staging
// removes the staged file, and each result goes through finish, which puts the completion on a
// later turn of the loop.
void SudoersLidSleepSuppressor::install(std::function<void(std::optional<LidInstallError>)> completion) {
    auto finish = [completion](std::optional<LidInstallError> error) {
        later([completion, error] {
            if (completion) {
                completion(error);
            }
        });
    };
    // Stage the rule in a fresh private file: a predictable name in a shared folder could be swapped for
    // another file between the check and the install.
    QByteArray pattern = QFile::encodeName(config_.tempDirectory + QStringLiteral("/brelt-sudoers-XXXXXX"));
    UniqueFd staged(::mkstemp(pattern.data()));
    if (!staged) {
        finish(LidInstallError{std::nullopt, std::error_code(errno, std::generic_category())});
        return;
    }
    const std::string stagedPath = pattern.toStdString();
    if (auto error = writeFileAtomically(stagedPath, rule(config_.userName).toStdString(), 0600)) {
        ::unlink(stagedPath.c_str());
        finish(LidInstallError{std::nullopt, error});
        return;
    }
    const QString stagedFile = QFile::decodeName(pattern);
    if (!run(config_.visudo, {QStringLiteral("-c"), QStringLiteral("-f"), stagedFile}).output) {
        ::unlink(stagedPath.c_str());
        finish(LidInstallError{LidHelperError::invalidRule(), {}});
        return;
    }
    // The word after the script becomes $0, so the staged file is $1, the rule file $2, visudo $3
    // and install $4, as the script expects.
    const QStringList arguments = {config_.shell,        QStringLiteral("-c"), privilegedInstallScript(),
                                   QStringLiteral("sh"), stagedFile,           ruleFile(),
                                   config_.visudo,       config_.install};
    // The handler uses this object to log a failure, so the object has to live until pkexec has
    // ended.
    runPrivileged(arguments, [this, stagedPath, finish](ShellResult result) {
        ::unlink(stagedPath.c_str());
        if (result.output) {
            finish(std::nullopt);
            return;
        }
        log(LOG_ERR, "helper install failed (" + std::to_string(result.status) + "): " + result.stderrText);
        // pkexec: 126, the dialog was dismissed; 127, not authorised.
        if (result.status == 126 || result.status == 127) {
            finish(LidInstallError{LidHelperError::notAuthorised(), {}});
            return;
        }
        finish(LidInstallError{
            LidHelperError::installFailed(result.stderrText.empty() ? "no error output" : result.stderrText),
            {}});
    });
}

void SudoersLidSleepSuppressor::uninstall(std::function<void()> completion) {
    // Release comes first, while the rule still lets sudo run the unmask without a password. The
    // completion follows whether or not the file could be removed, so it says nothing about
    // success; stateDescription shows whether the rule file is still there.
    release([this, completion] {
        runPrivileged({config_.shell, QStringLiteral("-c"), QStringLiteral("rm -f -- \"$1\""),
                       QStringLiteral("sh"), ruleFile()},
                      [completion](ShellResult) {
                          if (completion) {
                              completion();
                          }
                      });
    });
}

} // namespace brelt
