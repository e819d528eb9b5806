// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/DBusAsync.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace brelt {

AsyncDBusCalls::AsyncDBusCalls(QDBusConnection bus, int timeoutMs)
    : bus_(std::move(bus))
    , timeoutMs_(timeoutMs)
    , context_(std::make_unique<QObject>().release()) {}

AsyncDBusCalls::~AsyncDBusCalls() {
    *alive_ = false;
}

void AsyncDBusCalls::call(const QDBusMessage& message, Done done) {
    // The watchers belong to the context, which goes on a later turn of the loop: one may be the very watcher
    // whose answer is being handled when this object goes.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, timeoutMs_), context_.get());
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [alive, watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         const auto stillHere = alive.lock();
                         if (stillHere && *stillHere && done) {
                             done(watcher->reply());
                         }
                     });
}

void AsyncDBusCalls::property(const QString& service, const QString& path, const QString& interface,
                              const QString& name, PropertyDone done) {
    auto get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    call(get, [done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            done(std::nullopt);
            return;
        }
        done(qvariant_cast<QDBusVariant>(reply.arguments().first()).variant());
    });
}

} // namespace brelt
