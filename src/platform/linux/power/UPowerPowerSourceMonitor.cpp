// SPDX-License-Identifier: GPL-3.0-or-later
#include "power/UPowerPowerSourceMonitor.h"

#include "common/DBusSignal.h"

namespace brelt {

namespace {
const QString service = QStringLiteral("org.freedesktop.UPower");
const QString path = QStringLiteral("/org/freedesktop/UPower");
} // namespace

UPowerPowerSourceMonitor::UPowerPowerSourceMonitor(QDBusConnection bus)
    : bus_(std::move(bus)) {}

UPowerPowerSourceMonitor::~UPowerPowerSourceMonitor() = default;

bool UPowerPowerSourceMonitor::isOnACPower() {
    const auto value = readDBusProperty(bus_, service, path, service, QStringLiteral("OnBattery"));
    // Anything but a boolean is unreadable; a failed read must never look like an unplugging.
    if (!value || value->typeId() != QMetaType::Bool) {
        return lastKnownACPower_;
    }
    lastKnownACPower_ = !value->toBool();
    return lastKnownACPower_;
}

void UPowerPowerSourceMonitor::startMonitoring(OnChange callback) {
    stopMonitoring();
    onChange_ = std::move(callback);
    subscription_ = std::make_unique<DBusSignalSubscription>(
        bus_, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), [this](const QDBusMessage&) {
            if (onChange_) {
                const bool onAC = isOnACPower();
                auto callback = onChange_;
                callback(onAC);
            }
        });
}

void UPowerPowerSourceMonitor::stopMonitoring() {
    subscription_.reset();
    onChange_ = nullptr;
}

} // namespace brelt
