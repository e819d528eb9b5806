// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "responses/ScreenLockResponse.h"

#include <QDBusConnection>
#include <QString>

namespace brelt {

// Locks this process's login session through logind, which asks the desktop's locker to lock at once.
// The session is looked up once, when this is made.
class LogindScreenLocker final : public ScreenLocking {
public:
    explicit LogindScreenLocker(QDBusConnection bus = QDBusConnection::systemBus());

    bool isAvailable() const override { return !sessionPath_.isEmpty(); }
    void lock() override;

    const QString& sessionPath() const { return sessionPath_; }

private:
    QDBusConnection bus_;
    QString sessionPath_;
};

} // namespace brelt
