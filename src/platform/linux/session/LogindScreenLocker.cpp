// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/LogindScreenLocker.h"

#include "common/DBusSignal.h"
#include "session/Logind.h"

#include <QDBusMessage>
#include <QTimer>

namespace brelt {

// Locks in two steps: a Lock call to the session found at construction, then, after the fallback
// delay, a look at LockedHint that may turn to the desktop's screen saver. Without a session path,
// lock does nothing at all, the screen saver step included. The session lookup uses bus_, which
// must therefore stay declared before sessionPath_.
LogindScreenLocker::LogindScreenLocker(QDBusConnection systemBus, QDBusConnection sessionBus, int fallbackMs)
    : bus_(std::move(systemBus))
    , sessionBus_(std::move(sessionBus))
    , fallbackMs_(fallbackMs)
    , sessionPath_(logind::findSessionPath(bus_).value_or(QString()))
    , context_(std::make_unique<QObject>()) {}

LogindScreenLocker::~LogindScreenLocker() = default;

void LogindScreenLocker::lock() {
    if (sessionPath_.isEmpty()) {
        return;
    }
    // Sent without waiting for the answer: the other responses must not wait for the locker.
    bus_.send(QDBusMessage::createMethodCall(logind::service, sessionPath_, logind::sessionInterface,
                                             QStringLiteral("Lock")));
    // Needs a running event loop. Each call to lock starts a timer of its own.
    QTimer::singleShot(fallbackMs_, context_.get(), [this] { lockThroughScreenSaverUnlessLocked(); });
}

void LogindScreenLocker::lockThroughScreenSaverUnlessLocked() {
    const auto locked = readDBusProperty(bus_, logind::service, sessionPath_, logind::sessionInterface,
                                         QStringLiteral("LockedHint"));
    // A hint that cannot be read counts as not locked, so the screen saver is still asked.
    if (locked && locked->toBool()) {
        return;
    }
    if (sessionBus_.isConnected()) {
        sessionBus_.send(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Lock")));
    }
}

} // namespace brelt
