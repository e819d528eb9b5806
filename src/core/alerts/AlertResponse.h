// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "engine/AlarmClock.h"
#include "engine/Capability.h"
#include "evidence/EvidenceStore.h"
#include "location/LocationTracker.h"

#include <functional>
#include <memory>

namespace brelt {

// Tells the owner's phone that the alarm fired, with the newest photographs when they are being taken. The
// send runs on its own so a slow network holds up nothing; a reset or a new firing abandons it. Create with
// std::make_shared.
class AlertResponse final : public Response, public std::enable_shared_from_this<AlertResponse> {
public:
    static constexpr int photographLimit = 3;

    AlertResponse(std::shared_ptr<AlertTransport> transport, std::shared_ptr<EvidenceStoring> evidence,
                  std::shared_ptr<AlarmClock> clock);

    std::string identifier() const override { return "alert"; }
    bool isAvailable() const override { return true; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    void fire(const AlarmContext& context) override;
    void reset() override;

    void replaceTransport(std::shared_ptr<AlertTransport> transport) { transport_ = std::move(transport); }
    const std::shared_ptr<AlertTransport>& transport() const { return transport_; }

    // Sends the test alert whatever the switch says; yields whether it was delivered.
    void sendTest(std::function<void(bool delivered)> completion);
    // Tells the phone the computer went to sleep while the alarm sounded, when alerts are on.
    void sendSleepNotice();

    // Where the laptop is, for the alarm's alert, the sleep notice and the follow-ups; may be empty.
    void setLocation(std::shared_ptr<LocationTracker> location) { location_ = std::move(location); }
    // The laptop's new position while the alarm sounds, when alerts are on.
    void sendFollowUp(const LocationTracker::FollowUp& followUp);
    static AlertPayload withMap(AlertPayload payload, const LocationFix& fix);

    bool includesPhotographs() const { return includesPhotographs_; }
    void setIncludesPhotographs(bool include) { includesPhotographs_ = include; }

    static std::string alarmBody(const std::string& trigger);
    static const char* const testBody;
    static const char* const sleepNoticeBody;

private:
    class SendTask;

    std::shared_ptr<AlertTransport> transport_;
    std::shared_ptr<EvidenceStoring> evidence_;
    std::shared_ptr<AlarmClock> clock_;
    std::shared_ptr<LocationTracker> location_;
    bool enabled_ = false;
    bool includesPhotographs_ = false;
    std::shared_ptr<SendTask> inFlight_;
};

} // namespace brelt
