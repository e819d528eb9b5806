// SPDX-License-Identifier: GPL-3.0-or-later
#include "location/NetworkManagerWifi.h"

#include "common/DBusAsync.h"
#include "common/DBusSignal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace brelt {

namespace {
// Finds the name of the current Wi-Fi network by following object paths through NetworkManager:
// primary connection, its type, its access point, and that one's Ssid. Each property is read from
// the answer to the one before. start() runs this lookup once and again at each change of the
// primary connection. A lookup that breaks off at any step tells the listener there is no name.
const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString activeInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString accessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
constexpr int callTimeoutMs = 5000;

// A failed read gives an empty path, which the callers treat like "/", the D-Bus way of saying no
// object.
QString pathOf(const std::optional<QVariant>& value) {
    return value ? qvariant_cast<QDBusObjectPath>(*value).path() : QString();
}
} // namespace

NetworkManagerWifi::NetworkManagerWifi(QDBusConnection bus)
    : bus_(std::move(bus)) {}

NetworkManagerWifi::~NetworkManagerWifi() = default;

void NetworkManagerWifi::start(OnChange onChange) {
    stop();
    onChange_ = std::move(onChange);
    // Made before the subscription, because a signal leads to refresh(), which uses it unchecked.
    calls_ = std::make_unique<AsyncDBusCalls>(bus_, callTimeoutMs);
    changes_ = std::make_unique<DBusSignalSubscription>(
        bus_, service, managerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), [this](const QDBusMessage& message) {
            // PropertiesChanged carries the interface name first and the changed properties
            // second.
            const auto changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
            if (changed.contains(QStringLiteral("PrimaryConnection"))) {
                refresh();
            }
        });
    // The listener hears the present state without waiting for a change.
    refresh();
}

void NetworkManagerWifi::stop() {
    // The subscription goes before the calls, so that no signal can start a refresh without them.
    changes_.reset();
    calls_.reset();
    onChange_ = nullptr;
}

void NetworkManagerWifi::refresh() {
    // Lookups can overlap: if the connection changes while lookup 1 is under way, lookup 2 raises
    // the counter, and the late answer of 1 no longer matches and is dropped. stop() leaves the
    // counter alone, so numbers go on across restarts.
    const unsigned current = ++refreshes_;
    auto tell = [this, current](const std::optional<std::string>& name) {
        if (current == refreshes_) {
            report(name);
        }
    };
    // NetworkManager's main interface has the same name as its bus service, so `service` is passed
    // for both.
    calls_->property(
        service, managerPath, service, QStringLiteral("PrimaryConnection"),
        [this, tell](const std::optional<QVariant>& value) {
            const QString active = pathOf(value);
            if (active.isEmpty() || active == QStringLiteral("/")) {
                tell(std::nullopt);
                return;
            }
            calls_->property(
                service, active, activeInterface, QStringLiteral("Type"),
                [this, tell, active](const std::optional<QVariant>& type) {
                    if (!type || type->toString() != QStringLiteral("802-11-wireless")) {
                        tell(std::nullopt);
                        return;
                    }
                    // A wireless connection's specific object is the access point it is associated with.
                    calls_->property(
                        service, active, activeInterface, QStringLiteral("SpecificObject"),
                        [this, tell](const std::optional<QVariant>& object) {
                            const QString accessPoint = pathOf(object);
                            if (accessPoint.isEmpty() || accessPoint == QStringLiteral("/")) {
                                tell(std::nullopt);
                                return;
                            }
                            calls_->property(
                                service, accessPoint, accessPointInterface, QStringLiteral("Ssid"),
                                [tell](const std::optional<QVariant>& ssid) {
                                    if (!ssid) {
                                        tell(std::nullopt);
                                        return;
                                    }
                                    // The Ssid is an array of bytes and may arrive packed or
                                    // already unpacked; both forms are taken.
                                    const QByteArray bytes = ssid->canConvert<QDBusArgument>()
                                                                 ? qdbus_cast<QByteArray>(*ssid)
                                                                 : ssid->toByteArray();
                                    // The bytes are passed on undecoded, as an SSID need not be
                                    // valid text. An empty one counts as no name.
                                    tell(bytes.isEmpty() ? std::nullopt : std::optional(bytes.toStdString()));
                                });
                        });
                });
        });
}

void NetworkManagerWifi::report(const std::optional<std::string>& name) {
    // Copied first, since the listener may call stop(), which clears the stored function while it
    // runs.
    if (auto onChange = onChange_) {
        onChange(name);
    }
}

} // namespace brelt
