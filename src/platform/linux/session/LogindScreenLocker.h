// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "responses/ScreenLockResponse.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

namespace brelt {

// Locks this process's login session through logind, which asks the desktop's locker to lock at once. Some
// desktops' lockers do not listen to logind: when the session does not report itself locked within
// `fallbackMs`, the desktop's own screen saver is asked too (org.freedesktop.ScreenSaver.Lock on the session
// bus). The session is looked up once, when this is made.
class LogindScreenLocker final : public ScreenLocking {
public:
    explicit LogindScreenLocker(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                int fallbackMs = 2000);
    ~LogindScreenLocker() override;

    bool isAvailable() const override { return !sessionPath_.isEmpty(); }
    void lock() override;

    const QString& sessionPath() const { return sessionPath_; }

private:
    void lockThroughScreenSaverUnlessLocked();

    QDBusConnection bus_;
    QDBusConnection sessionBus_;
    int fallbackMs_;
    QString sessionPath_;
    std::unique_ptr<QObject> context_; // pending fallbacks die with the locker
};

} // namespace brelt
