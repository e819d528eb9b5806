// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"

#include <QDBusConnection>
#include <QString>

#include <sys/types.h>

namespace brelt {

// One Brelt per user: the first process owns the session-bus name; a later one asks it to show its panel and
// leaves. Without a session bus a lock file in the runtime folder does the exclusion. The name can be taken
// by any program of the user's, so its owner is checked to run this very program before anything is left to
// it: a stranger on the name never keeps the alarm from running.
class SingleInstance {
public:
    enum class Outcome {
        first,               // this process is the one
        alreadyRunning,      // another Brelt runs and was asked to show its panel
        alreadyRunningNoBus, // another one runs; without a bus it cannot be asked anything
        notAnswering,        // another Brelt holds the name but did not answer within two seconds
        foreignOwner,        // a program that is not Brelt holds the name: run without it (see owner())
        claimFailed,         // the bus refused the name for another reason (see failure()): run without it
        unlocked,            // no bus, and no lock file that could be trusted: run without exclusion
    };

    // How long a running Brelt gets to answer a second start.
    static constexpr int answerMs = 2000;

    explicit SingleInstance(QDBusConnection bus);
    Outcome claim();

    // For foreignOwner: the process that holds the name, and the program it runs, as far as /proc tells.
    pid_t ownerPid() const { return ownerPid_; }
    QString ownerProgram() const { return ownerProgram_; }
    // For claimFailed: the bus's answer.
    QString failure() const { return failure_; }

    // The lock file used without a session bus.
    static QString lockFilePath();

private:
    Outcome claimLockFile();

    QDBusConnection bus_;
    UniqueFd lock_;
    pid_t ownerPid_ = 0;
    QString ownerProgram_;
    QString failure_;
};

} // namespace brelt
