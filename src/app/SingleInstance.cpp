// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include "DBusControl.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brelt {

SingleInstance::SingleInstance(QDBusConnection bus)
    : bus_(std::move(bus)) {}

QString SingleInstance::lockFilePath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/')) {
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/brelt.lock");
    }
    return QDir::tempPath() + QStringLiteral("/brelt-%1.lock").arg(::getuid());
}

SingleInstance::Outcome SingleInstance::claim() {
    if (bus_.isConnected() && bus_.interface() != nullptr) {
        const auto reply = bus_.interface()->registerService(QString::fromLatin1(DBusControl::serviceName),
                                                             QDBusConnectionInterface::DontQueueService,
                                                             QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            return Outcome::first;
        }
        // The first one may still be starting: give it a moment to put its object on the bus.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QDBusMessage call = QDBusMessage::createMethodCall(
                QString::fromLatin1(DBusControl::serviceName), QString::fromLatin1(DBusControl::objectPath),
                QString::fromLatin1(DBusControl::interfaceName), QStringLiteral("ShowPanel"));
            if (bus_.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage) {
                break;
            }
            QThread::msleep(100);
        }
        return Outcome::alreadyRunning;
    }
    // The file is opened without following a link another user could have planted in a shared temp folder.
    lock_ = UniqueFd(
        ::open(lockFilePath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_.valid()) {
        return Outcome::first; // no way to tell; better two alarms than none
    }
    return ::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0 ? Outcome::first : Outcome::alreadyRunningNoBus;
}

} // namespace brelt
