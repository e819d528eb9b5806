// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "location/Location.h"

#include <QDBusConnection>

#include <memory>

namespace brelt {

class AsyncDBusCalls;
class DBusSignalSubscription;

// The Wi-Fi network the laptop is on, as NetworkManager tells it: the primary connection when it is a
// wireless one, by its access point's name, read again whenever the primary connection changes. No
// NetworkManager, or a wired primary connection: no name.
class NetworkManagerWifi final : public NetworkNaming {
public:
    explicit NetworkManagerWifi(QDBusConnection bus = QDBusConnection::systemBus());
    ~NetworkManagerWifi() override;

    void start(OnChange onChange) override;
    void stop() override;

private:
    void refresh();
    void report(const std::optional<std::string>& name);

    QDBusConnection bus_;
    OnChange onChange_;
    std::unique_ptr<AsyncDBusCalls> calls_;
    std::unique_ptr<DBusSignalSubscription> changes_;
    // Counts refreshes: only the newest one's answer is told.
    unsigned refreshes_ = 0;
};

} // namespace brelt
