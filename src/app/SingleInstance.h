// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"

#include <QDBusConnection>
#include <QString>

namespace brelt {

// One Brelt per user: the first process owns the session-bus name; a later one asks it to show its panel and
// leaves. Without a session bus a lock file in the runtime folder does the exclusion.
class SingleInstance {
public:
    enum class Outcome {
        first,               // this process is the one
        alreadyRunning,      // another one runs and was asked to show its panel
        alreadyRunningNoBus, // another one runs; without a bus it cannot be asked anything
    };

    explicit SingleInstance(QDBusConnection bus);
    Outcome claim();

    // The lock file used without a session bus.
    static QString lockFilePath();

private:
    QDBusConnection bus_;
    UniqueFd lock_;
};

} // namespace brelt
