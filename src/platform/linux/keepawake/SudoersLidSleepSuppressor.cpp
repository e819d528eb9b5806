// SPDX-License-Identifier: GPL-3.0-or-later
#include "keepawake/SudoersLidSleepSuppressor.h"

#include "desktop/SystemJournal.h"
#include "keepawake/Later.h"
#include "session/Logind.h"

#include "common/AtomicFile.h"
#include "common/UniqueFd.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace brelt {

struct SudoersLidSleepSuppressor::Job {
    QString program;
    QStringList arguments;
    std::function<void(ShellResult)> done;
};

namespace {

QString environmentOr(const char* name, const QString& fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromLocal8Bit(value);
}

std::string trimmed(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).trimmed().toStdString();
}

// Installed with the package: a root-owned file that only root can change.
bool rootOwned(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

SudoersLidSleepSuppressor::SudoersLidSleepSuppressor(Config config)
    : config_(std::move(config))
    , context_(std::make_unique<QObject>()) {
    if (config_.runtimeDirectory.isEmpty()) {
        config_.runtimeDirectory = environmentOr("XDG_RUNTIME_DIR", QString());
    }
    if (!config_.uid) {
        config_.uid = ::getuid();
    }
    if (config_.installedScript.isEmpty()) {
        config_.installedScript = installedStep();
    }
    if (!config_.systemBus) {
        config_.systemBus = QDBusConnection::systemBus();
    }
    refresh(nullptr);
}

// The processes go with the context, and with them every completion still waiting: none can reach a
// destroyed object, whatever was in flight. The tools get their time limit to finish first (an unmask cut off
// would leave sleep masked until the watchdog's deadline); the password dialog does not wait. A hold still in
// force is then handed to its watchdog, which switches sleep back on once its file is gone.
SudoersLidSleepSuppressor::~SudoersLidSleepSuppressor() {
    for (QProcess* process : context_->findChildren<QProcess*>()) {
        process->disconnect(); // nothing is reported any more
        if (process->property("dialog").toBool() || !process->waitForFinished(config_.toolTimeoutMs)) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
    // Only once no mask is in flight: a watchdog that finds its file gone unmasks at once, and a mask landing
    // after that would stay.
    if (holdAsked_) {
        if (const QString file = deadlineFile(); !file.isEmpty()) {
            ::unlink(QFile::encodeName(file).constData());
        }
    }
}

QString SudoersLidSleepSuppressor::installedStep() {
    return QStringLiteral(BRELT_INSTALLED_SLEEP_STEP);
}

QString SudoersLidSleepSuppressor::ruleFile() const {
    return config_.sudoersDirectory + QStringLiteral("/brelt-disablesleep-%1").arg(*config_.uid);
}

QString SudoersLidSleepSuppressor::sharedRuleFile() const {
    return config_.sudoersDirectory + QStringLiteral("/brelt-disablesleep");
}

bool SudoersLidSleepSuppressor::ruleInPlace() const {
    // An earlier version's shared rule counts while it is there; the probe tells whether it is this user's.
    return QFileInfo::exists(ruleFile()) || QFileInfo::exists(sharedRuleFile());
}

QString SudoersLidSleepSuppressor::deadlineFile() const {
    // In the per-user runtime folder (mode 0700): in the shared /tmp another user could create the file
    // first, fill it with a far deadline and keep this computer from sleeping for ever.
    if (config_.runtimeDirectory.isEmpty()) {
        return QString();
    }
    return config_.runtimeDirectory + QStringLiteral("/brelt-hold-until");
}

QStringList SudoersLidSleepSuppressor::privilegedCommand(bool remove) const {
    if (rootOwned(config_.installedScript)) {
        return remove ? QStringList{config_.installedScript, QStringLiteral("--remove")}
                      : QStringList{config_.installedScript};
    }
    QStringList command{config_.shell, QStringLiteral("-c"),
                        privilegedScript(config_.sudoersDirectory, config_.systemctl),
                        QStringLiteral("brelt")};
    if (remove) {
        command << QStringLiteral("--remove");
    }
    return command;
}

void SudoersLidSleepSuppressor::launch(const QString& program, const QStringList& arguments, int timeoutMs,
                                       std::function<void(ShellResult)> done) {
    auto* process = new QProcess(context_.get());
    process->setStandardInputFile(QProcess::nullDevice());
    // Without a time limit it waits for a person (the password dialog): nothing to wait for at the end.
    process->setProperty("dialog", timeoutMs <= 0);
    auto finished = std::make_shared<bool>(false);
    auto complete = [process, finished, done](ShellResult result) {
        if (*finished) {
            return;
        }
        *finished = true;
        process->deleteLater();
        if (done) {
            done(std::move(result));
        }
    };
    QObject::connect(process, &QProcess::finished, context_.get(),
                     [process, complete](int exitCode, QProcess::ExitStatus exitStatus) {
                         ShellResult result;
                         result.status = exitStatus == QProcess::NormalExit ? exitCode : -1;
                         result.stderrText = trimmed(process->readAllStandardError());
                         if (result.status == 0) {
                             const QByteArray out = process->readAllStandardOutput();
                             const QString decoded = QString::fromUtf8(out);
                             result.output = decoded.toUtf8() == out ? out.toStdString() : std::string();
                         }
                         complete(std::move(result));
                     });
    QObject::connect(process, &QProcess::errorOccurred, context_.get(),
                     [process, complete](QProcess::ProcessError e) {
                         if (e != QProcess::FailedToStart) {
                             return;
                         }
                         ShellResult result;
                         result.stderrText = process->errorString().toStdString();
                         complete(std::move(result));
                     });
    if (timeoutMs > 0) {
        QTimer::singleShot(timeoutMs, process, [process, complete, program] {
            if (process->state() == QProcess::NotRunning) {
                return;
            }
            ShellResult result;
            result.timedOut = true;
            result.stderrText = "timed out: " + program.toStdString();
            complete(std::move(result));
            // Reaped before the object goes, so that no process outlives it.
            process->kill();
            process->waitForFinished(1000);
        });
    }
    process->start(program, arguments);
}

void SudoersLidSleepSuppressor::runTool(const QString& program, const QStringList& arguments,
                                        std::function<void(ShellResult)> done) {
    // One after another: a release and the hold after it must reach systemctl in that order.
    queue_.push_back(std::make_unique<Job>(Job{program, arguments, std::move(done)}));
    if (!running_) {
        startNext();
    }
}

void SudoersLidSleepSuppressor::startNext() {
    if (queue_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    std::shared_ptr<Job> job(queue_.front().release());
    queue_.pop_front();
    launch(job->program, job->arguments, config_.toolTimeoutMs, [this, job](ShellResult result) {
        if (job->done) {
            job->done(std::move(result));
        }
        startNext();
    });
}

ShellResult SudoersLidSleepSuppressor::run(const QString& program, const QStringList& arguments) const {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    ShellResult result;
    if (!process.waitForStarted(config_.toolTimeoutMs)) {
        result.stderrText = process.errorString().toStdString();
        return result;
    }
    if (!process.waitForFinished(config_.toolTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        result.stderrText = "timed out: " + program.toStdString();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stderrText = trimmed(process.readAllStandardError());
    if (result.status == 0) {
        result.output = process.readAllStandardOutput().toStdString();
    }
    return result;
}

void SudoersLidSleepSuppressor::log(int priority, const std::string& message) const {
    if (config_.log) {
        config_.log(priority, message);
        return;
    }
    writeJournal(priority, "lidsleep", message);
}

bool SudoersLidSleepSuppressor::isAvailable() {
    return ruleInPlace() && permitted_.value_or(false);
}

std::string SudoersLidSleepSuppressor::stateDescription() {
    if (!ruleInPlace()) {
        return "not installed";
    }
    if (!permitted_) {
        return "checking";
    }
    return *permitted_ ? "enabled" : "installed but not permitted";
}

void SudoersLidSleepSuppressor::refresh(std::function<void()> completion) {
    // `sudo -l` with the command line only says whether the rule allows it; nothing is run.
    runTool(config_.sudo,
            QStringList{QStringLiteral("-n"), QStringLiteral("-l")} + sleepArguments("mask").mid(1),
            [this, completion](ShellResult result) {
                permitted_ = result.output.has_value();
                if (completion) {
                    completion();
                }
            });
}

void SudoersLidSleepSuppressor::hold(double seconds, std::function<void(bool taken)> completion) {
    // LidSleepSuppression::clampHold with this helper's limits (30 to 300 unless a test shortens them).
    const double h =
        !(seconds >= config_.minimumHold) ? config_.minimumHold : std::min(seconds, config_.maximumHold);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto deadline = static_cast<long long>(std::floor(now + h));
    const QString file = deadlineFile();
    if (file.isEmpty()) {
        // Without a private place for the deadline no watchdog could end the hold: never take an endless one.
        log(LOG_NOTICE, "hold refused: no runtime directory for the deadline");
        later(context_.get(), [completion] {
            if (completion) {
                completion(false);
            }
        });
        return;
    }
    const QString token =
        QStringLiteral("%1 %2-%3").arg(deadline).arg(static_cast<long long>(::getpid())).arg(++holdNumber_);
    // The deadline and its watchdog before the mask, and no mask without both: a mask that takes effect
    // although its sudo is stopped at the time limit (or this process dies meanwhile) must still be undone at
    // the deadline, and sleep masked with nobody to unmask it stays masked until a reboot.
    const bool written =
        !writeFileAtomically(QFile::encodeName(file).toStdString(), token.toStdString(), 0600);
    if (!written || !startWatchdog(token)) {
        log(LOG_WARNING, written ? "hold refused: the watchdog that ends it did not start"
                                 : "hold refused: its deadline could not be written");
        if (written) {
            ::unlink(QFile::encodeName(file).constData());
        }
        later(context_.get(), [completion] {
            if (completion) {
                completion(false);
            }
        });
        return;
    }
    holdAsked_ = true;
    runTool(config_.sudo, sleepArguments("mask"), [this, completion, token, file](ShellResult result) {
        const bool taken = result.output.has_value();
        if (taken) {
            holding_ = true;
            heldToken_ = token;
        } else if (result.timedOut) {
            // sudo was stopped, but the systemctl it started is not: sleep may yet be masked. The deadline
            // and its watchdog stay, to switch sleep on again after it.
            maskInDoubt_ = true;
            log(LOG_WARNING, "hold in doubt: sudo did not answer in time; sleep is switched on again at the "
                             "hold's deadline, or soon after it is released");
        } else {
            log(LOG_NOTICE, "hold refused: sudo rule not in place");
            QFile current(file);
            if (current.open(QIODevice::ReadOnly) && current.readAll() == token.toUtf8()) {
                QFile::remove(file);
            }
        }
        if (completion) {
            completion(taken);
        }
    });
}

void SudoersLidSleepSuppressor::release(std::function<void()> completion) {
    if (!holdAsked_) {
        // Nothing was switched off: nothing to run (sudo without its rule fills the auth log).
        later(context_.get(), std::move(completion));
        return;
    }
    holdAsked_ = false;
    if (const QString file = deadlineFile(); !file.isEmpty()) {
        if (!(maskInDoubt_ && handOverToLateWatchdog())) {
            ::unlink(QFile::encodeName(file).constData());
        }
    }
    maskInDoubt_ = false;
    const bool wasHolding = holding_;
    holding_ = false;
    runTool(config_.sudo, sleepArguments("unmask"), [this, completion, wasHolding](ShellResult) {
        if (wasHolding) {
            suspendIfLidClosed();
        }
        if (completion) {
            completion();
        }
    });
}

bool SudoersLidSleepSuppressor::handOverToLateWatchdog() {
    // The unmask that follows could come before a mask still on its way from a sudo stopped at the time
    // limit: a short hold of its own, whose watchdog switches sleep on once more after that mask has had its
    // time. Its token replaces the hold's, so the hold's watchdog leaves without a word.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto deadline =
        static_cast<long long>(std::ceil(now + config_.toolTimeoutMs / 1000.0 + config_.watchdogPollSeconds));
    const QString token =
        QStringLiteral("%1 %2-%3").arg(deadline).arg(static_cast<long long>(::getpid())).arg(++holdNumber_);
    const QString file = deadlineFile();
    if (writeFileAtomically(QFile::encodeName(file).toStdString(), token.toStdString(), 0600)) {
        return false;
    }
    if (!startWatchdog(token)) {
        return false;
    }
    log(LOG_NOTICE, "released a hold in doubt: sleep is switched on once more in a few seconds");
    return true;
}

void SudoersLidSleepSuppressor::suspendIfLidClosed() {
    if (logind::followLidSetting(*config_.systemBus)) {
        log(LOG_NOTICE, "hold ended with the lid closed: doing what logind is set to do with it");
    }
}

void SudoersLidSleepSuppressor::install(std::function<void(std::optional<LidInstallError>)> completion) {
    const QStringList command = privilegedCommand(false);
    // The owner may take a while over the password dialog: no time limit, and not queued behind the holds.
    launch(config_.pkexec, command, 0, [this, completion](ShellResult result) {
        if (result.status == 0) {
            refresh([completion] {
                if (completion) {
                    completion(std::nullopt);
                }
            });
            return;
        }
        log(LOG_ERR, "helper install failed (" + std::to_string(result.status) + "): " + result.stderrText);
        std::optional<LidInstallError> error;
        if (result.status == dialogDismissed || result.status == notAuthorised) {
            error = LidInstallError{LidHelperError::notAuthorised(), {}};
        } else if (result.status == ruleRejected) {
            error = LidInstallError{LidHelperError::invalidRule(), {}};
        } else {
            error = LidInstallError{LidHelperError::installFailed(
                                        result.stderrText.empty() ? "no error output" : result.stderrText),
                                    {}};
        }
        if (completion) {
            completion(error);
        }
    });
}

void SudoersLidSleepSuppressor::uninstall(std::function<void()> completion) {
    // Whatever a hold left masked goes with the rule.
    holdAsked_ = true;
    release([this, completion] {
        launch(config_.pkexec, privilegedCommand(true), 0,
               [this, completion](ShellResult) { refresh(completion); });
    });
}

} // namespace brelt
