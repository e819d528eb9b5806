// SPDX-License-Identifier: GPL-3.0-or-later
#include "power/UPowerPowerSourceMonitor.h"

#include "power/UPower.h"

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
