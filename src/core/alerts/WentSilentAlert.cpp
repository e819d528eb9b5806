// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/WentSilentAlert.h"

#include "alerts/NtfyTransport.h"

namespace brelt {

WentSilentAlert::WentSilentAlert(std::shared_ptr<HTTPPosting> http, std::shared_ptr<AlarmClock> clock,
                                 FormatTime formatTime)
    : http_(std::move(http))
    , clock_(std::move(clock))
    , formatTime_(std::move(formatTime)) {}

WentSilentAlert::~WentSilentAlert() {
    stopWork();
}

std::string WentSilentAlert::text(const std::string& laptopName, const std::string& time) {
    return "Brelt on " + laptopName + " went silent at " + time +
           " while armed — it may have been switched off, put to sleep or taken out of network reach.";
}

HTTPRequest WentSilentAlert::scheduleRequest(Timestamp now) const {
    HTTPRequest request;
    request.url = notice_->topicURL + "/" + NtfyTransport::pathSegment(notice_->sequenceId);
    request.method = "POST";
    if (notice_->authToken) {
        request.headers["Authorization"] = "Bearer " + *notice_->authToken;
    }
    request.headers["In"] = std::to_string(notice_->delayMinutes) + "m";
    request.headers["Title"] = "Brelt";
    request.headers["Priority"] = "high";
    request.headers["Tags"] = "rotating_light";
    const std::string body = text(notice_->laptopName, formatTime_(now));
    request.body = Bytes(body.begin(), body.end());
    return request;
}

HTTPRequest WentSilentAlert::cancelRequest() const {
    HTTPRequest request;
    request.url = notice_->topicURL + "/" + NtfyTransport::pathSegment(notice_->sequenceId);
    request.method = "DELETE";
    if (notice_->authToken) {
        request.headers["Authorization"] = "Bearer " + *notice_->authToken;
    }
    return request;
}

void WentSilentAlert::setDueAt(std::optional<Timestamp> due) {
    if (due == dueAt_) {
        return;
    }
    dueAt_ = due;
    if (onChange_) {
        onChange_();
    }
}

void WentSilentAlert::stopWork() {
    if (next_) {
        next_->cancel();
        next_.reset();
    }
    if (inFlight_) {
        auto sending = std::move(inFlight_);
        sending->cancel();
    }
}

void WentSilentAlert::configure(std::optional<SilenceNotice> notice) {
    if (notice == notice_) {
        return;
    }
    // The message under the old settings must not outlive them; it is cancelled under those settings.
    cancel();
    notice_ = std::move(notice);
}

void WentSilentAlert::keep() {
    if (!notice_ || keeping_) {
        return;
    }
    keeping_ = true;
    cancelOwed_ = false;
    stopWork();
    publish();
}

void WentSilentAlert::cancel() {
    if (!notice_ || (!keeping_ && !cancelOwed_)) {
        return;
    }
    keeping_ = false;
    cancelOwed_ = true;
    setDueAt(std::nullopt);
    stopWork();
    sendCancel();
}

void WentSilentAlert::refreshNow() {
    if (keeping_) {
        stopWork();
        publish();
    }
}

void WentSilentAlert::scheduleNext(double seconds, void (WentSilentAlert::*step)()) {
    std::weak_ptr<WentSilentAlert> weak = weak_from_this();
    next_ = clock_->schedule(seconds, [weak, step] {
        if (auto self = weak.lock()) {
            self->next_.reset();
            (self.get()->*step)();
        }
    });
}

void WentSilentAlert::publish() {
    if (!keeping_ || !notice_) {
        return;
    }
    const Timestamp now = clock_->now();
    const double delay = 60.0 * notice_->delayMinutes;
    std::weak_ptr<WentSilentAlert> weak = weak_from_this();
    inFlight_ =
        http_->perform(scheduleRequest(now), [weak, now, delay](std::optional<AlertTransportError> error) {
            auto self = weak.lock();
            if (!self || !self->keeping_) {
                return;
            }
            self->inFlight_.reset();
            if (!error) {
                self->setDueAt(addSeconds(now, delay));
            }
            // A failure keeps the earlier message (if any) where it was; the next minute tries again.
        });
    scheduleNext(refreshSeconds, &WentSilentAlert::publish);
}

void WentSilentAlert::sendCancel() {
    if (keeping_ || !cancelOwed_ || !notice_) {
        return;
    }
    if (next_) {
        next_->cancel();
        next_.reset();
    }
    std::weak_ptr<WentSilentAlert> weak = weak_from_this();
    inFlight_ = http_->perform(cancelRequest(), [weak](std::optional<AlertTransportError> error) {
        auto self = weak.lock();
        if (!self || self->keeping_) {
            return;
        }
        self->inFlight_.reset();
        // A server that no longer knows the message (delivered, or never scheduled) has nothing left to
        // cancel.
        if (!error || (error->kind == AlertTransportError::Kind::rejected && error->status == 404)) {
            self->cancelOwed_ = false;
            return;
        }
        self->scheduleNext(refreshSeconds, &WentSilentAlert::sendCancel);
    });
}

} // namespace brelt
