// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "triggers/PowerSourceMonitoring.h"

#include <QDBusConnection>

#include <memory>

namespace brelt {

class DBusSignalSubscription;

// The power source as UPower on the system bus reports it: on AC power while UPower's OnBattery is false.
class UPowerPowerSourceMonitor final : public PowerSourceMonitoring {
public:
    explicit UPowerPowerSourceMonitor(QDBusConnection bus = QDBusConnection::systemBus());
    ~UPowerPowerSourceMonitor() override;

    bool isOnACPower() override;
    void startMonitoring(OnChange callback) override;
    void stopMonitoring() override;

private:
    QDBusConnection bus_;
    std::unique_ptr<DBusSignalSubscription> subscription_;
    OnChange onChange_;
    bool lastKnownACPower_ = true;
};

} // namespace brelt
