// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "location/Location.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace brelt {

// The position from GeoClue, the desktop's location service on the system bus: a client of its own under
// Brelt's desktop id (which GeoClue's configuration and the desktop's agent decide on), at the exact accuracy
// level, started with start() and deleted with stop(). Every call is asynchronous: GeoClue is started on
// demand and may take seconds, and the alarm must never wait for it. A refusal, a missing service or no fix
// within `noFixSeconds` is reported as a reason; looking goes on after no fix.
class GeoClueLocation final : public LocationProviding {
public:
    static constexpr int exactAccuracy = 8;
    // Fixes closer than this to the last one are not reported.
    static constexpr unsigned distanceThresholdMeters = 10;

    explicit GeoClueLocation(QString desktopId, QDBusConnection bus = QDBusConnection::systemBus(),
                             int noFixSeconds = 30);
    ~GeoClueLocation() override;

    void start(OnFix onFix, OnUnavailable onUnavailable) override;
    void stop() override;

private:
    class Session;
    QString desktopId_;
    QDBusConnection bus_;
    int noFixSeconds_;
    std::unique_ptr<Session> session_;
};

} // namespace brelt
