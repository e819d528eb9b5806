// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include "DBusControl.h"
#include "common/ProcessIdentity.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    if (!bus_.isConnected() || bus_.interface() == nullptr) {
        return claimLockFile();
    }
    const QString name = QString::fromLatin1(DBusControl::serviceName);
    const auto reply = bus_.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        failure_ = reply.error().message();
        return Outcome::claimFailed;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        return Outcome::first;
    }
    // Taken: by a Brelt only if its process runs this very program.
    const QDBusReply<uint> pid = bus_.interface()->servicePid(name);
    ownerPid_ = pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
    ownerProgram_ = QString::fromStdString(programOf(ownerPid_));
    if (!runsProgram(ownerPid_, ownProgram())) {
        return Outcome::foreignOwner;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        name, QString::fromLatin1(DBusControl::objectPath), QString::fromLatin1(DBusControl::interfaceName),
        QStringLiteral("ShowPanel"));
    return bus_.call(call, QDBus::Block, answerMs).type() == QDBusMessage::ReplyMessage
               ? Outcome::alreadyRunning
               : Outcome::notAnswering;
}

SingleInstance::Outcome SingleInstance::claimLockFile() {
    // Not following a link another user could have planted in a shared temp folder; and used only when the
    // file is ours and nobody else may write it, since whoever can lock it could keep the alarm from
    // starting.
    lock_ = UniqueFd(
        ::open(lockFilePath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st {};
    if (!lock_.valid() || ::fstat(lock_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        lock_ = UniqueFd();
        return Outcome::unlocked; // no way to tell; better two alarms than none
    }
    return ::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0 ? Outcome::first : Outcome::alreadyRunningNoBus;
}

} // namespace brelt
