// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/DBusSignal.h"

#include <QDBusVariant>
#include <QObject>

namespace brelt {

// Joins D-Bus to plain C++ callbacks and values. A subscription owns a relay object whose slot
// passes each matching signal to the handler; its constructor makes the match and its destructor
// removes it, after which the relay is silenced and deleted later. The two free functions instead
// block the calling thread for one answer, the property read being a call to the standard Get
// method.
class DBusSignalRelay : public QObject {
    Q_OBJECT
public:
    explicit DBusSignalRelay(DBusSignalSubscription::Handler handler)
        : handler_(std::move(handler)) {}
    // Cleared when the subscription goes, so a signal already queued for this relay is dropped.
    void detach() { handler_ = nullptr; }

public slots:
    void deliver(const QDBusMessage& message) {
        if (handler_) {
            // A copy: the handler may end the subscription from inside.
            auto handler = handler_;
            handler(message);
        }
    }

private:
    DBusSignalSubscription::Handler handler_;
};

void DBusSignalSubscription::RelayDeleter::operator()(DBusSignalRelay* relay) const {
    relay->detach();
    // Deferred: the subscription may be dropped from inside the relay's own slot.
    relay->deleteLater();
}

DBusSignalSubscription::DBusSignalSubscription(QDBusConnection bus, QString service, QString path,
                                               QString interface, QString name, Handler handler)
    : bus_(std::move(bus))
    , service_(std::move(service))
    , path_(std::move(path))
    , interface_(std::move(interface))
    , name_(std::move(name))
    , relay_(new DBusSignalRelay(std::move(handler))) {
    // False when the match could not be made; the destructor then has nothing to disconnect.
    connected_ = bus_.connect(service_, path_, interface_, name_, relay_.get(), SLOT(deliver(QDBusMessage)));
}

// Disconnects while the relay still exists: the members, and with them the relay, are released
// only after this body.
DBusSignalSubscription::~DBusSignalSubscription() {
    if (connected_) {
        bus_.disconnect(service_, path_, interface_, name_, relay_.get(), SLOT(deliver(QDBusMessage)));
    }
}

std::optional<QVariant> callDBus(const QDBusConnection& bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& method,
                                 const QVariantList& arguments, int timeoutMs, QDBusError* failure) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    // A method that succeeds but returns nothing ends here too, so an empty result alone does not
    // prove an error.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (failure != nullptr) {
            *failure = QDBusError(reply);
        }
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

std::optional<QVariant> readDBusProperty(const QDBusConnection& bus, const QString& service,
                                         const QString& path, const QString& interface,
                                         const QString& property, int timeoutMs) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    const auto outer = callDBus(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"), {interface, property}, timeoutMs);
    // Get wraps its answer in a D-Bus variant: a boolean property arrives as a QDBusVariant
    // holding the boolean, and the caller receives the boolean itself.
    if (outer && outer->canConvert<QDBusVariant>()) {
        return outer->value<QDBusVariant>().variant();
    }
    return outer;
}

} // namespace brelt

#include "DBusSignal.moc"
