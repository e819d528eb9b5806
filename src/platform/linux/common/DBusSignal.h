// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>

#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace brelt {

class DBusSignalRelay;

// One D-Bus signal match, removed again when this object goes. Only signals sent by the current owner of
// `service` are delivered, so another client on the bus cannot fake them.
class DBusSignalSubscription {
public:
    using Handler = std::function<void(const QDBusMessage&)>;

    DBusSignalSubscription(QDBusConnection bus, QString service, QString path, QString interface,
                           QString name, Handler handler);
    ~DBusSignalSubscription();
    DBusSignalSubscription(const DBusSignalSubscription&) = delete;
    DBusSignalSubscription& operator=(const DBusSignalSubscription&) = delete;

    bool isConnected() const { return connected_; }

private:
    struct RelayDeleter {
        void operator()(DBusSignalRelay* relay) const;
    };
    QDBusConnection bus_;
    QString service_, path_, interface_, name_;
    std::unique_ptr<DBusSignalRelay, RelayDeleter> relay_;
    bool connected_ = false;
};

// A blocking method call with a time-out: the reply's first value, or nothing when the call failed or the
// reply carries no value (then `failure`, when given, says why).
std::optional<QVariant> callDBus(const QDBusConnection& bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& method,
                                 const QVariantList& arguments, int timeoutMs, QDBusError* failure = nullptr);

// A blocking property read with a short time-out; nothing when the call fails or the value is missing.
std::optional<QVariant> readDBusProperty(const QDBusConnection& bus, const QString& service,
                                         const QString& path, const QString& interface,
                                         const QString& property, int timeoutMs = 1000);

} // namespace brelt
