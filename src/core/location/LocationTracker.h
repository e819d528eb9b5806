// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/AlarmClock.h"
#include "location/Location.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brelt {

// Where the laptop is while the alarm is armed, and when the owner's phone should hear of it again. Looking
// starts when the alarm leaves the disarmed state, so that a fix is usually there when it fires, and ends on
// disarm, which forgets the position: nothing is read or kept while disarmed. Once the alarm's alert has
// gone, a follow-up goes out with the first fix if the alert had none, and again whenever the laptop has
// moved further than the two fixes' accuracy allows, at most once a minute. Main thread only; create with
// std::make_shared.
class LocationTracker final : public std::enable_shared_from_this<LocationTracker> {
public:
    using FormatTime = std::function<std::string(Timestamp)>;
    static constexpr double followUpSeconds = 60;

    struct FollowUp {
        enum class Kind { firstFix, moved };
        Kind kind = Kind::firstFix;
        LocationFix fix;
        bool operator==(const FollowUp&) const = default;
    };

    // Either may be empty: no provider is a system without a location service; no network, no Wi-Fi name.
    LocationTracker(std::shared_ptr<LocationProviding> provider, std::shared_ptr<NetworkNaming> network,
                    std::shared_ptr<AlarmClock> clock, FormatTime formatTime, std::string laptopName);
    ~LocationTracker();

    // The owner's switch. Off: nothing is looked up and no message carries a position.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    // The alarm left the disarmed state; and came back to it.
    void begin();
    void end();
    bool isLooking() const { return looking_; }

    // The alarm's alert went out just now with this position (nothing: without one).
    void alarmAlertSent(const std::optional<LocationFix>& carried);

    void setOnFollowUp(std::function<void(const FollowUp&)> onFollowUp) {
        onFollowUp_ = std::move(onFollowUp);
    }
    // After lastFix(), wifiName() or unavailableReason() changed.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    const std::optional<LocationFix>& lastFix() const { return lastFix_; }
    const std::optional<std::string>& wifiName() const { return wifiName_; }
    // Why the last look found no position; cleared by a fix. Kept after disarm, for the panel.
    const std::optional<std::string>& unavailableReason() const { return reason_; }

    // The alarm alert's sentence: "Near 48.8584, 2.2945 (within 40 m, 12:03) on Wi-Fi 'CafeNet'." or
    // "Location unavailable."; nothing while switched off.
    std::optional<std::string> alarmSentence() const;
    // For the sleep notice and the went-silent message: "Last seen near … (within 40 m, 12:03)."; nothing
    // while switched off or before the first fix.
    std::optional<std::string> lastSeenSentence() const;
    std::string followUpText(const FollowUp& followUp) const;

private:
    void start();
    void stop();
    void fixArrived(const LocationFix& fix);
    void consider();
    void send(FollowUp::Kind kind);
    void changed();

    std::shared_ptr<LocationProviding> provider_;
    std::shared_ptr<NetworkNaming> network_;
    std::shared_ptr<AlarmClock> clock_;
    FormatTime formatTime_;
    std::string laptopName_;
    bool enabled_ = false;
    bool armed_ = false;
    bool looking_ = false;
    // Counts start() and stop(): a report from an earlier look changes nothing.
    unsigned generation_ = 0;
    std::optional<LocationFix> lastFix_;
    std::optional<std::string> wifiName_;
    std::optional<std::string> reason_;
    // The alarm's alert has gone: follow-ups are due from here on.
    bool alerted_ = false;
    std::optional<LocationFix> reported_;
    Timestamp lastSentAt_;
    std::shared_ptr<ScheduledWork> pending_;
    std::function<void(const FollowUp&)> onFollowUp_;
    std::function<void()> onChange_;
};

} // namespace brelt
