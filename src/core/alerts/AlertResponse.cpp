// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertResponse.h"

namespace brelt {

// Builds the phone's alerts and hands them to the transport. Only fire() is deferred and can be
// abandoned: the task in inFlight_ carries first the waiting turn and then the running send, so
// reset() or another firing can stop either. The test, the sleep notice and the follow-ups go
// straight to the transport and their handles are not kept. Position texts and map links need the
// location tracker, which may be absent.
const char* const AlertResponse::testBody = "Test alert — your laptop can reach you.";
const char* const AlertResponse::sleepNoticeBody =
    "The laptop went to sleep — the siren stopped. It sounds again when the lid is opened.";

// The alarm send: first a turn of the main loop (so the other responses have run), then the transport's send.
class AlertResponse::SendTask final : public Cancellable {
public:
    // Covers both stages: the flag stops a turn that runs anyway, the two handles stop a turn
    // still waiting or a send under way.
    void cancel() override {
        cancelled = true;
        if (scheduled) {
            scheduled->cancel();
        }
        if (sending) {
            sending->cancel();
        }
    }
    bool cancelled = false;
    std::shared_ptr<ScheduledWork> scheduled;
    std::shared_ptr<Cancellable> sending;
};

AlertResponse::AlertResponse(std::shared_ptr<AlertTransport> transport,
                             std::shared_ptr<EvidenceStoring> evidence, std::shared_ptr<AlarmClock> clock)
    : transport_(std::move(transport))
    , evidence_(std::move(evidence))
    , clock_(std::move(clock)) {}

std::string AlertResponse::alarmBody(const std::string& trigger) {
    if (trigger == "power") {
        return "The charger was unplugged.";
    }
    if (trigger == "lid") {
        return "The lid was closed.";
    }
    if (trigger == "motion") {
        return "The laptop was moved.";
    }
    if (trigger == "usb") {
        return "The USB device was pulled out.";
    }
    return "The alarm was triggered.";
}

void AlertResponse::fire(const AlarmContext& context) {
    if (!transport_->isConfigured()) {
        return;
    }
    // The earlier alert is stopped before its handle is replaced below; afterwards reset() could
    // no longer reach it.
    if (inFlight_) {
        inFlight_->cancel();
    }
    auto task = std::make_shared<SendTask>();
    inFlight_ = task;
    // Read at the firing, so moving the switch before the turn runs does not change this alert.
    const bool withPhotographs = includesPhotographs_;
    // The transport and the store as they are now: a transport replaced later does not redirect this send.
    std::weak_ptr<SendTask> weakTask = task;
    // The closure gets a weak pointer because the task holds the scheduled work; a strong one
    // could keep both alive in a cycle.
    task->scheduled = clock_->schedule(0, [weakTask, transport = transport_, evidence = evidence_,
                                           location = location_, context, withPhotographs] {
        auto task = weakTask.lock();
        if (!task || task->cancelled) {
            return;
        }
        AlertPayload payload{
            "Brelt", alarmBody(context.trigger.rawValue), AlertUrgency::critical, context.firedAt, {}, {},
            {}};
        if (withPhotographs) {
            // Fetched in the turn, not at the firing, so photographs stored in between can still
            // be included.
            payload.images = evidence->recentJPEGs(photographLimit);
        }
        // Whatever position there is now: the alert never waits for one, a follow-up brings it.
        if (location) {
            if (const auto sentence = location->alarmSentence()) {
                payload.body += " " + *sentence;
                const auto fix = location->lastFix();
                if (fix) {
                    payload = withMap(std::move(payload), *fix);
                }
                // Reports the same copy of the fix that the map link used, or an empty one when
                // the sentence came without a fix.
                location->alarmAlertSent(fix);
            }
        }
        // Failures of alarm alerts are dropped: nothing is retried, logged or shown.
        task->sending = transport->send(payload, [](std::optional<AlertTransportError>) {});
    });
}

void AlertResponse::reset() {
    if (inFlight_) {
        inFlight_->cancel();
        inFlight_.reset();
    }
}

void AlertResponse::sendTest(std::function<void(bool delivered)> completion) {
    const AlertPayload payload{"Brelt", testBody, AlertUrgency::normal, clock_->now(), {}, {}, {}};
    transport_->send(payload, [completion = std::move(completion)](std::optional<AlertTransportError> error) {
        if (completion) {
            // No error means delivered, so the optional is negated.
            completion(!error);
        }
    });
}

void AlertResponse::sendSleepNotice() {
    if (!enabled_) {
        return;
    }
    AlertPayload payload{"Brelt", sleepNoticeBody, AlertUrgency::normal, clock_->now(), {}, {}, {}};
    if (location_) {
        if (const auto lastSeen = location_->lastSeenSentence()) {
            payload.body += " " + *lastSeen;
            // Relies on lastSeenSentence() giving a text only while lastFix() holds a fix.
            payload = withMap(std::move(payload), *location_->lastFix());
        }
    }
    transport_->send(payload, [](std::optional<AlertTransportError>) {});
}

void AlertResponse::sendFollowUp(const LocationTracker::FollowUp& followUp) {
    if (!enabled_ || !location_) {
        return;
    }
    const AlertPayload payload{
        "Brelt", location_->followUpText(followUp), AlertUrgency::high, clock_->now(), {}, {}, {}};
    // The map shows the fix that came with the follow-up, not the tracker's latest, which may
    // differ by now.
    transport_->send(withMap(payload, followUp.fix), [](std::optional<AlertTransportError>) {});
}

AlertPayload AlertResponse::withMap(AlertPayload payload, const LocationFix& fix) {
    payload.clickURL = location::mapURL(fix);
    // Replaces any links already in the payload; the tap and the button open the same page.
    payload.links = {AlertLink{"Show on map", payload.clickURL}};
    return payload;
}

} // namespace brelt
