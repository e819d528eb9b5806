// SPDX-License-Identifier: GPL-3.0-or-later
#include "power/UPowerLidSwitch.h"

#include "power/UPower.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QVariantMap>

namespace brelt {

namespace {
using upower::path;
using upower::service;
} // namespace

UPowerLidSwitch::UPowerLidSwitch(QDBusConnection bus)
    : bus_(std::move(bus)) {}

UPowerLidSwitch::~UPowerLidSwitch() = default;

bool UPowerLidSwitch::isPresent() const {
    if (const auto present = upower::readFlag(bus_, QStringLiteral("LidIsPresent"))) {
        lastPresent_ = *present;
    }
    return lastPresent_;
}

bool UPowerLidSwitch::isClosed() {
    // A failed read must never look like a closing.
    if (const auto closed = upower::readFlag(bus_, QStringLiteral("LidIsClosed"))) {
        lastClosed_ = *closed;
    }
    return lastClosed_;
}

void UPowerLidSwitch::startMonitoring(OnChange callback) {
    stopMonitoring();
    onChange_ = std::move(callback);
    subscription_ = std::make_unique<DBusSignalSubscription>(
        bus_, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), [this](const QDBusMessage& message) {
            if (!onChange_) {
                return;
            }
            // The value the signal carries, when it does: a read afterwards could already see a later change
            // (a lid opened and shut again quickly would then never have been open).
            const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
            const QVariant value = changed.value(QStringLiteral("LidIsClosed"));
            if (value.typeId() == QMetaType::Bool) {
                lastClosed_ = value.toBool();
            } else {
                isClosed();
            }
            auto callback = onChange_;
            callback(lastClosed_);
        });
}

void UPowerLidSwitch::stopMonitoring() {
    subscription_.reset();
    onChange_ = nullptr;
}

} // namespace brelt
