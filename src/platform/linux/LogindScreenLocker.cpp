// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogindScreenLocker.h"

#include "Logind.h"

#include <QDBusMessage>

namespace brelt {

LogindScreenLocker::LogindScreenLocker(QDBusConnection bus)
    : bus_(std::move(bus))
    , sessionPath_(logind::findSessionPath(bus_).value_or(QString())) {}

void LogindScreenLocker::lock() {
    if (sessionPath_.isEmpty()) {
        return;
    }
    // Sent without waiting for the answer: the other responses must not wait for the locker.
    bus_.send(QDBusMessage::createMethodCall(logind::service, sessionPath_, logind::sessionInterface,
                                             QStringLiteral("Lock")));
}

} // namespace brelt
