// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "triggers/LidSwitchSensing.h"

#include <QDBusConnection>

#include <memory>

namespace brelt {

class DBusSignalSubscription;

// The lid switch as UPower on the system bus reports it: LidIsPresent and LidIsClosed. A property that cannot
// be read keeps its last good value (no lid, and an open one, at first); every PropertiesChanged from UPower
// gives one callback with a fresh read.
class UPowerLidSwitch final : public LidSwitchSensing {
public:
    explicit UPowerLidSwitch(QDBusConnection bus = QDBusConnection::systemBus());
    ~UPowerLidSwitch() override;

    bool isPresent() const override;
    bool isClosed() override;
    void startMonitoring(OnChange callback) override;
    void stopMonitoring() override;

private:
    QDBusConnection bus_;
    std::unique_ptr<DBusSignalSubscription> subscription_;
    OnChange onChange_;
    mutable bool lastPresent_ = false;
    bool lastClosed_ = false;
};

} // namespace brelt
