// SPDX-License-Identifier: GPL-3.0-or-later
// The keep-awake helper's tests: fake tools in a temp tree, and waiting for the helper's asynchronous work.
#pragma once

#include "keepawake/SudoersLidSleepSuppressor.h"

#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/types.h>

namespace brelt::testing {

inline const QString targets = QStringLiteral(
    "sleep.target suspend.target hibernate.target hybrid-sleep.target suspend-then-hibernate.target");

// Fake sudo, systemctl and pkexec in a temp tree; each records its arguments in one log. Behaviour is
// switched by marker files: sudo-refuses, sudo-hangs, sudo-straggles (a mask that hangs, and whose command
// masks anyway that many seconds later), pkexec-exit (a status, with pkexec-stderr as its error
// text), pkexec-waits (a "dialog" nobody answers), pkexec-attack (a script another process of the user runs
// while the dialog is open). Without pkexec-exit the fake pkexec runs the privileged command for real, with
// PKEXEC_UID set as pkexec sets it. The fake sudo answers -l as sudo does, running nothing.
class FakeTools {
public:
    FakeTools() {
        root = dir.path();
        QDir().mkpath(root + QStringLiteral("/sudoers.d"));
        QDir().mkpath(root + QStringLiteral("/run"));
        QFile::setPermissions(root + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        write(QStringLiteral("sudo"),
              QStringLiteral(
                  "echo \"sudo $*\" >> '%1/log'\n"
                  "[ -f '%1/sudo-hangs' ] && { echo $$ >> '%1/hung'; exec sleep 100; }\n"
                  "if [ -f '%1/sudo-refuses' ]; then echo 'sudo: a password is required' >&2; exit 1; fi\n"
                  "[ \"$1\" = -n ] && shift\n"
                  "if [ \"$1\" = -l ]; then shift; echo \"$*\"; exit 0; fi\n"
                  // sudo stopped at the time limit leaves the command it started running: it masks later.
                  "case \"$*\" in *' mask '*) [ -f '%1/sudo-straggles' ] && {\n"
                  "  ( sleep \"$(cat '%1/sudo-straggles')\"; \"$@\" ) & exec sleep 100; } ;; esac\n"
                  "exec \"$@\"\n"));
        write(QStringLiteral("systemctl"), QStringLiteral("echo \"systemctl $*\" >> '%1/log'\n"));
        write(QStringLiteral("pkexec"),
              QStringLiteral("echo \"pkexec $1\" >> '%1/log'\n"
                             "[ -f '%1/pkexec-attack' ] && sh '%1/pkexec-attack'\n"
                             "[ -f '%1/pkexec-waits' ] && exec sleep 100\n"
                             "if [ -f '%1/pkexec-exit' ]; then cat '%1/pkexec-stderr' >&2 2>/dev/null; "
                             "exit \"$(cat '%1/pkexec-exit')\"; fi\n"
                             "PKEXEC_UID=$(id -u) exec \"$@\"\n"));
    }

    SudoersLidSleepSuppressor::Config config() const {
        SudoersLidSleepSuppressor::Config c;
        c.sudo = tool(QStringLiteral("sudo"));
        c.systemctl = tool(QStringLiteral("systemctl"));
        c.pkexec = tool(QStringLiteral("pkexec"));
        c.sudoersDirectory = root + QStringLiteral("/sudoers.d");
        c.installedScript = root + QStringLiteral("/no-installed-script");
        c.runtimeDirectory = root + QStringLiteral("/run");
        c.uid = ::getuid();
        c.log = [this](int priority, const std::string& message) {
            logLines.emplace_back(priority, message);
        };
        return c;
    }

    QString tool(const QString& name) const { return root + QStringLiteral("/bin/") + name; }
    void mark(const QString& name, const QByteArray& content = {}) const {
        QFile f(root + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    void unmark(const QString& name) const { QFile::remove(root + QLatin1Char('/') + name); }
    QStringList log() const {
        QFile f(root + QStringLiteral("/log"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int count(const QString& line) const { return static_cast<int>(log().count(line)); }
    void clearLog() const { QFile::remove(root + QStringLiteral("/log")); }

    QTemporaryDir dir;
    QString root;
    mutable std::vector<std::pair<int, std::string>> logLines;

private:
    void write(const QString& name, const QString& body) {
        QDir().mkpath(root + QStringLiteral("/bin"));
        QFile f(tool(name));
        f.open(QIODevice::WriteOnly);
        f.write(("#!/bin/sh\n" + (body.contains(QLatin1String("%1")) ? body.arg(root) : body)).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

inline const QString on = QStringLiteral("systemctl --runtime mask ") + targets;
inline const QString off = QStringLiteral("systemctl --runtime unmask ") + targets;

inline QString userName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

inline QString readText(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline std::optional<LidInstallError> installAndWait(SudoersLidSleepSuppressor& helper) {
    bool done = false;
    std::optional<LidInstallError> outcome;
    helper.install([&](std::optional<LidInstallError> e) {
        outcome = e;
        done = true;
    });
    EXPECT_FALSE(done) << "install completes on the main loop, not inside the call";
    EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
    return outcome;
}

inline bool holdAndWait(SudoersLidSleepSuppressor& helper, double seconds) {
    std::optional<bool> taken;
    helper.hold(seconds, [&](bool t) { taken = t; });
    EXPECT_TRUE(spinUntil([&] { return taken.has_value(); }, 15000));
    return taken.value_or(false);
}

inline void releaseAndWait(SudoersLidSleepSuppressor& helper) {
    bool released = false;
    helper.release([&] { released = true; });
    EXPECT_FALSE(released);
    EXPECT_TRUE(spinUntil([&] { return released; }, 15000));
}

inline void refreshAndWait(SudoersLidSleepSuppressor& helper) {
    bool done = false;
    helper.refresh([&] { done = true; });
    EXPECT_TRUE(spinUntil([&] { return done; }, 15000));
}

// The watchdog shell started for `file`, found among the processes.
inline std::optional<pid_t> watchdogFor(const QString& file) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() > 4 && args[3] == "brelt-watchdog" && args[4] == QFile::encodeName(file)) {
            return pid;
        }
    }
    return std::nullopt;
}

} // namespace brelt::testing
