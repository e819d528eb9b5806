// SPDX-License-Identifier: GPL-3.0-or-later
#include "power/UPowerPowerSourceMonitor.h"

#include "power/UPower.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QVariantMap>

namespace brelt {

namespace {
using upower::path;
using upower::service;
} // namespace

UPowerPowerSourceMonitor::UPowerPowerSourceMonitor(QDBusConnection bus)
    : bus_(std::move(bus)) {}

UPowerPowerSourceMonitor::~UPowerPowerSourceMonitor() = default;

bool UPowerPowerSourceMonitor::isOnACPower() {
    // A failed read must never look like an unplugging.
    if (const auto onBattery = upower::readFlag(bus_, QStringLiteral("OnBattery"))) {
        lastKnownACPower_ = !*onBattery;
    }
    return lastKnownACPower_;
}

void UPowerPowerSourceMonitor::startMonitoring(OnChange callback) {
    stopMonitoring();
    onChange_ = std::move(callback);
    subscription_ = std::make_unique<DBusSignalSubscription>(
        bus_, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), [this](const QDBusMessage& message) {
            if (!onChange_) {
                return;
            }
            // The signal carries the new value: no round trip to UPower between the charger and the siren.
            // Any other change is read afresh, as UPower may only name a property as invalidated.
            const auto changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
            const auto onBattery = changed.find(QStringLiteral("OnBattery"));
            bool onAC = false;
            if (message.arguments().value(0).toString() == service && onBattery != changed.end() &&
                onBattery->typeId() == QMetaType::Bool) {
                lastKnownACPower_ = !onBattery->toBool();
                onAC = lastKnownACPower_;
            } else {
                onAC = isOnACPower();
            }
            auto callback = onChange_;
            callback(onAC);
        });
}

void UPowerPowerSourceMonitor::stopMonitoring() {
    subscription_.reset();
    onChange_ = nullptr;
}

} // namespace brelt
