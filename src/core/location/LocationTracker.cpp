// SPDX-License-Identifier: GPL-3.0-or-later
#include "location/LocationTracker.h"

namespace brelt {

// Ties two conditions together, the owner's switch and the armed state, and runs the position and
// network lookups only while both hold. Fixes pass through fixArrived() to the change callback
// and, once an alert has gone, to consider(), which alone decides whether to send now, wait on one
// timer or stay quiet. alarmAlertSent() opens that phase and stop() closes it. Service callbacks
// and the timer hold the tracker weakly, so a late call after destruction does nothing.
LocationTracker::LocationTracker(std::shared_ptr<LocationProviding> provider,
                                 std::shared_ptr<NetworkNaming> network, std::shared_ptr<AlarmClock> clock,
                                 FormatTime formatTime, std::string laptopName)
    : provider_(std::move(provider))
    , network_(std::move(network))
    , clock_(std::move(clock))
    , formatTime_(std::move(formatTime))
    , laptopName_(std::move(laptopName)) {}

LocationTracker::~LocationTracker() {
    if (looking_) {
        if (provider_) {
            provider_->stop();
        }
        if (network_) {
            network_->stop();
        }
    }
    if (pending_) {
        pending_->cancel();
    }
}

// May be called before or after begin(): whichever completes the pair of switch and armed state
// starts the look. Switching off during an alarm also drops the alert state, so switching on again
// sends no follow-up until the next alarmAlertSent().
void LocationTracker::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    if (enabled_ && armed_) {
        start();
    } else if (!enabled_) {
        stop();
        changed();
    }
}

void LocationTracker::begin() {
    armed_ = true;
    if (enabled_) {
        start();
    }
}

void LocationTracker::end() {
    armed_ = false;
    stop();
    changed();
}

void LocationTracker::start() {
    if (looking_) {
        return;
    }
    // Set before the services start, because their callbacks test looking_ and the generation. A
    // stop() and a new start() leave looking_ true again; only the number then tells an old report
    // from a current one.
    looking_ = true;
    const unsigned generation = ++generation_;
    std::weak_ptr<LocationTracker> weak = weak_from_this();
    // A missing provider gives a reason at once, inside this call, and the network name is still
    // looked up below.
    if (!provider_) {
        reason_ = "this system has no location service";
        changed();
    } else {
        provider_->start(
            [weak, generation](const LocationFix& fix) {
                auto self = weak.lock();
                if (self && self->looking_ && self->generation_ == generation) {
                    self->fixArrived(fix);
                }
            },
            [weak, generation](const std::string& reason) {
                auto self = weak.lock();
                // A repeated reason is not announced again. An earlier fix stays in lastFix_, so a
                // position and a reason can both be present.
                if (self && self->looking_ && self->generation_ == generation && self->reason_ != reason) {
                    self->reason_ = reason;
                    self->changed();
                }
            });
    }
    if (network_) {
        network_->start([weak, generation](const std::optional<std::string>& name) {
            auto self = weak.lock();
            if (!self || !self->looking_ || self->generation_ != generation) {
                return;
            }
            // The cleaned name is what gets compared and kept, so a raw change that cleans to the
            // same text announces nothing, and a name with nothing printable counts as none.
            const auto printable = name ? location::printableNetworkName(*name) : std::nullopt;
            if (printable != self->wifiName_) {
                self->wifiName_ = printable;
                self->changed();
            }
        });
    }
}

// Forgets the position and the network: they are read again at the next arming.
void LocationTracker::stop() {
    if (looking_) {
        looking_ = false;
        ++generation_;
        if (provider_) {
            provider_->stop();
        }
        if (network_) {
            network_->stop();
        }
    }
    // Cleared even when no look was running. reason_ is left out on purpose: the panel still shows
    // it after disarm.
    lastFix_.reset();
    wifiName_.reset();
    alerted_ = false;
    reported_.reset();
    if (pending_) {
        pending_->cancel();
        pending_.reset();
    }
}

void LocationTracker::fixArrived(const LocationFix& fix) {
    if (!fix.isValid()) {
        return;
    }
    // lastFix_ and reason_ are both updated before listeners run, so they see a consistent pair.
    // alerted_ is read only afterwards, as a listener may have ended the look.
    lastFix_ = fix;
    reason_.reset();
    changed();
    if (alerted_) {
        consider();
    }
}

void LocationTracker::alarmAlertSent(const std::optional<LocationFix>& carried) {
    if (!enabled_ || !armed_) {
        return;
    }
    alerted_ = true;
    reported_ = carried;
    lastSentAt_ = clock_->now();
    // The alert has just told the phone a position, so a timer from an earlier message is dropped
    // and the minute counts from now. consider() then compares the newest fix with the one the
    // alert carried.
    if (pending_) {
        pending_->cancel();
        pending_.reset();
    }
    if (lastFix_) {
        consider();
    }
}

void LocationTracker::consider() {
    if (!alerted_ || !lastFix_ || pending_) {
        return;
    }
    // The first position the phone hears of goes at once: the owner has been waiting for it.
    if (!reported_) {
        send(FollowUp::Kind::firstFix);
        return;
    }
    // Two fixes can differ by the sum of their radii without any movement. With 40 m and 25 m,
    // fixes 60 m apart send nothing, while 80 m counts as a move.
    const double allowed = lastFix_->accuracyMeters + reported_->accuracyMeters;
    if (location::distanceMeters(*lastFix_, *reported_) <= allowed) {
        return;
    }
    // If the last message went 45 s ago, the wait is 15 s; after 60 s or more it is zero or less
    // and the message goes at once.
    const double wait = followUpSeconds - secondsBetween(lastSentAt_, clock_->now());
    if (wait <= 0) {
        send(FollowUp::Kind::moved);
        return;
    }
    // Moved again within the minute: the follow-up at its end carries wherever the laptop is by then.
    std::weak_ptr<LocationTracker> weak = weak_from_this();
    pending_ = clock_->schedule(wait, [weak] {
        if (auto self = weak.lock()) {
            // Cleared first, or consider() would return at its pending_ check. It measures afresh,
            // so a laptop that has come back within the allowed distance sends nothing.
            self->pending_.reset();
            self->consider();
        }
    });
}

void LocationTracker::send(FollowUp::Kind kind) {
    // Needs a lastFix_, which consider() has checked. The report and its time are recorded before
    // the callback, so a call back into the tracker already measures from this message.
    reported_ = lastFix_;
    lastSentAt_ = clock_->now();
    if (onFollowUp_) {
        onFollowUp_(FollowUp{kind, *lastFix_});
    }
}

void LocationTracker::changed() {
    if (onChange_) {
        onChange_();
    }
}

std::optional<std::string> LocationTracker::alarmSentence() const {
    if (!enabled_) {
        return std::nullopt;
    }
    const std::string network = wifiName_ ? " on Wi-Fi '" + *wifiName_ + "'" : std::string();
    if (!lastFix_) {
        // The network text starts with a space, so the comma gives "Location unavailable, on Wi-Fi
        // 'CafeNet'."
        return "Location unavailable" + (network.empty() ? std::string() : "," + network) + ".";
    }
    return "Near " + location::describe(*lastFix_, formatTime_(lastFix_->takenAt)) + network + ".";
}

std::optional<std::string> LocationTracker::lastSeenSentence() const {
    if (!enabled_ || !lastFix_) {
        return std::nullopt;
    }
    return "Last seen near " + location::describe(*lastFix_, formatTime_(lastFix_->takenAt)) + ".";
}

std::string LocationTracker::followUpText(const FollowUp& followUp) const {
    const std::string where = location::describe(followUp.fix, formatTime_(followUp.fix.takenAt));
    if (followUp.kind == FollowUp::Kind::moved) {
        return "Brelt on " + laptopName_ + ": moved — now near " + where + ".";
    }
    return "Brelt on " + laptopName_ + ": near " + where + ".";
}

} // namespace brelt
