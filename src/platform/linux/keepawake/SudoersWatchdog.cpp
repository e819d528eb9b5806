// SPDX-License-Identifier: GPL-3.0-or-later
// The watchdog: a detached shell that switches sleep back on when a hold's deadline passes, whatever becomes
// of the application.
#include "keepawake/SudoersLidSleepSuppressor.h"

#include "common/UniqueFd.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <csignal>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brelt {

namespace {
// How long the watchdog has to say it runs; a busy machine forks slowly, a failed exec says nothing at all.
constexpr int watchdogConfirmMs = 5000;
} // namespace

QString SudoersLidSleepSuppressor::watchdogScript() {
    // $1 deadline file, $2 poll seconds, $3 this hold's token ("<deadline> <id>"), $4 sudo, $5 dbus-send,
    // $6… the switch-off command. Only the hold it was started for is ended: a newer hold writes a token of
    // its own, and a released one has no file.
    // Its first act is to say on descriptor 3 that it runs: the hold is not taken otherwise.
    return QStringLiteral(
        "printf running >&3; exec 3>&-\n"
        "f=$1; poll=$2; mine=$3; sudo=$4; dbus=$5; shift 5\n"
        "property() { \"$dbus\" --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 "
        "org.freedesktop.DBus.Properties.Get string:org.freedesktop.login1.Manager \"string:$1\" "
        "2>/dev/null; }\n"
        "setting() { property \"$1\" | sed -n 's/.*string \"\\(.*\\)\"$/\\1/p'; }\n"
        // A refusal (polkit's, say) goes to the journal: nobody else would ever hear of it.
        "call() { out=$(\"$dbus\" --system --print-reply --dest=org.freedesktop.login1 "
        "/org/freedesktop/login1 "
        "\"org.freedesktop.login1.Manager.$1\" ${2:+\"$2\"} 2>&1) || logger -p user.warning -t "
        "com.tavrinel.brelt "
        "\"keep-awake watchdog: logind refused $1 with the lid shut: $out\" 2>/dev/null; }\n"
        // What logind is set to do with a shut lid now, in logind's own order (docked, external power, the
        // plain setting); suspend, its default, when it cannot be read.
        "lid_action() {\n"
        "  a=\n"
        "  case $(property Docked) in *'boolean true'*) a=$(setting HandleLidSwitchDocked); echo "
        "\"${a:-ignore}\"; "
        "return ;; esac\n"
        "  case $(property OnExternalPower) in *'boolean true'*) a=$(setting HandleLidSwitchExternalPower) "
        ";; esac\n"
        "  [ -n \"$a\" ] || a=$(setting HandleLidSwitch)\n"
        "  echo \"${a:-suspend}\"\n"
        "}\n"
        "finish() {\n"
        "  trap '' TERM HUP INT\n"
        "  current=$(cat -- \"$f\" 2>/dev/null)\n"
        "  if [ \"$current\" = \"$mine\" ]; then\n"
        "    \"$sudo\" -n \"$@\" >/dev/null 2>&1\n"
        "    rm -f -- \"$f\"\n"
        "    case $(property LidClosed) in *'boolean true'*)\n"
        "      case $(lid_action) in\n"
        "        suspend) call Suspend boolean:false ;;\n"
        "        hibernate) call Hibernate boolean:false ;;\n"
        "        hybrid-sleep) call HybridSleep boolean:false ;;\n"
        "        suspend-then-hibernate) call SuspendThenHibernate boolean:false ;;\n"
        "        poweroff) call PowerOff boolean:false ;;\n"
        "        lock) call LockSessions ;;\n"
        "      esac ;;\n"
        "    esac\n"
        "  elif [ -z \"$current\" ]; then\n"
        "    \"$sudo\" -n \"$@\" >/dev/null 2>&1\n"
        "  fi\n"
        "  exit 0\n"
        "}\n"
        "trap 'finish \"$@\"' TERM HUP INT\n"
        "deadline=${mine%% *}\n"
        "while [ \"$(cat -- \"$f\" 2>/dev/null)\" = \"$mine\" ] && [ \"$(date +%s)\" -lt \"$deadline\" ]; "
        "do\n"
        "  sleep \"$poll\" & wait $!\n"
        "done\n"
        "finish \"$@\"\n");
}

bool SudoersLidSleepSuppressor::startWatchdog(const QString& token) {
    const QString file = deadlineFile();
    if (file.isEmpty()) {
        return false;
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd confirmation(ends[0]);
    UniqueFd confirming(ends[1]);
    const int confirmingFd = confirming.get();
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls are made.
    QList<QByteArray> args = {QFile::encodeName(config_.shell),
                              "-c",
                              watchdogScript().toUtf8(),
                              "brelt-watchdog",
                              QFile::encodeName(file),
                              QByteArray::number(config_.watchdogPollSeconds),
                              token.toUtf8(),
                              QFile::encodeName(config_.sudo),
                              QFile::encodeName(config_.dbusSend)};
    for (const QString& arg : sleepArguments("unmask").mid(1)) {
        args.append(QFile::encodeName(arg));
    }
    std::vector<char*> argv;
    for (QByteArray& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const QByteArray shell = QFile::encodeName(config_.shell);
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const int nullFd = devNull.get();

    // Double fork into a session of its own: the watchdog is nobody's child and outlives the application. It
    // keeps nothing of ours: no descriptor (a camera it held would stay lit and busy), no blocked or ignored
    // signal (it must hear TERM).
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            sigemptyset(&defaults.sa_mask);
            for (int signal = 1; signal < NSIG; ++signal) {
                ::sigaction(signal, &defaults, nullptr);
            }
            if (nullFd >= 0) {
                ::dup2(nullFd, 0);
                ::dup2(nullFd, 1);
                ::dup2(nullFd, 2);
            }
            // The confirmation's end as descriptor 3 (dup2 clears close-on-exec), nothing else of ours.
            if (confirmingFd == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(confirmingFd, 3);
            }
            ::close_range(4, ~0U, 0);
            ::execv(shell.constData(), argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    confirming.reset();
    if (child < 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Running once it says so; a fork or exec that failed closes the pipe without a word.
    char said[16] = {};
    std::size_t got = 0;
    pollfd waiting{confirmation.get(), POLLIN, 0};
    while (got < sizeof(said) && ::poll(&waiting, 1, watchdogConfirmMs) > 0) {
        const ssize_t n = ::read(confirmation.get(), said + got, sizeof(said) - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return std::string_view(said, got) == "running";
}

} // namespace brelt
