// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/WentSilentAlert.h"

#include "alerts/NtfyTransport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace brelt {

// Keeps a delayed message scheduled on a server and renews it before it is due, so that it is
// delivered only when the renewals stop. After configure(), keep() starts a loop: step() reads the
// message allowance when needed, decide() compares it with a reserve, and publish() pushes the
// message and sets the timer for the next step. cancel() and standDown() withdraw the message
// through owed_, whose entries are retried after failures. Requests share one queue and run one at
// a time. generation_ changes with keep() and with a cancel() that ends keeping, so that late
// answers to pushes and allowance reads are ignored.
WentSilentAlert::WentSilentAlert(std::shared_ptr<HTTPPosting> http, std::shared_ptr<AlarmClock> clock,
                                 FormatTime formatTime)
    : http_(std::move(http))
    , clock_(std::move(clock))
    , formatTime_(std::move(formatTime)) {}

// Stops local work only: no cancellation is sent, so a message already scheduled stays on the
// server. Weak references no longer lock at this point, so the completion of an aborted request
// returns without touching the object.
WentSilentAlert::~WentSilentAlert() {
    for (auto* work : {&next_, &lapse_, &cancelRetry_}) {
        if (*work) {
            (*work)->cancel();
        }
    }
    queue_.clear();
    if (inFlight_) {
        auto sending = std::move(inFlight_);
        sending->cancel();
    }
}

// Half the delay, in seconds: a delay of 60 minutes gives 1800, so one renewal falls due with half
// the time still left. Short delays are held at the lower bound.
double WentSilentAlert::refreshSeconds(int delayMinutes) {
    return std::max(30.0 * delayMinutes, shortestRefreshSeconds);
}

// Nothing means "not known", and decide() then goes on pushing. Parsing is told not to throw;
// malformed text yields a value that is not an object and leaves at the first check.
std::optional<long long> WentSilentAlert::messagesRemaining(const Bytes& accountAnswer) {
    const auto account = nlohmann::json::parse(accountAnswer.begin(), accountAnswer.end(), nullptr, false);
    if (!account.is_object()) {
        return std::nullopt;
    }
    const auto limits = account.find("limits");
    const auto stats = account.find("stats");
    if (limits == account.end() || stats == account.end() || !limits->is_object() || !stats->is_object()) {
        return std::nullopt;
    }
    const auto limit = limits->find("messages");
    const auto remaining = stats->find("messages_remaining");
    // A limit of 0 is a server without a daily limit.
    if (limit == limits->end() || remaining == stats->end() || !limit->is_number_integer() ||
        !remaining->is_number_integer() || limit->get<long long>() <= 0) {
        return std::nullopt;
    }
    return std::max(0LL, remaining->get<long long>());
}

std::string WentSilentAlert::text(const std::string& laptopName, const std::string& time) {
    return "Brelt on " + laptopName + " went silent at " + time +
           " while armed — it may have been switched off, put to sleep or taken out of network reach.";
}

HTTPRequest WentSilentAlert::scheduleRequest(Timestamp now) const {
    // Built on the cancellation so that both address the same sequence URL with the same
    // authorization. A push therefore replaces the earlier message, and a DELETE removes it.
    // notice_ must be set.
    HTTPRequest request = cancelRequest();
    request.method = "POST";
    request.headers["In"] = std::to_string(notice_->delayMinutes) + "m";
    request.headers["Title"] = "Brelt";
    request.headers["Priority"] = "high";
    request.headers["Tags"] = "rotating_light";
    // The text names the time of this push, so a message that is delivered tells when the laptop
    // last renewed it.
    std::string body = text(notice_->laptopName, formatTime_(now));
    if (lastSeen_) {
        if (const auto lastSeen = lastSeen_()) {
            body += " " + *lastSeen;
        }
    }
    request.body = Bytes(body.begin(), body.end());
    return request;
}

HTTPRequest WentSilentAlert::request(const std::string& method, const std::string& url) const {
    HTTPRequest request;
    request.url = url;
    request.method = method;
    if (notice_->authToken) {
        request.headers["Authorization"] = "Bearer " + *notice_->authToken;
    }
    return request;
}

HTTPRequest WentSilentAlert::cancelRequest() const {
    return request("DELETE", notice_->topicURL + "/" + NtfyTransport::pathSegment(notice_->sequenceId));
}

// dueAt() and overdueSince() split the same value at the due time: at that exact instant this one
// is already empty and the other answers. Both are empty when nothing is scheduled.
std::optional<Timestamp> WentSilentAlert::dueAt() const {
    return dueAt_ && clock_->now() < *dueAt_ ? dueAt_ : std::nullopt;
}

std::optional<Timestamp> WentSilentAlert::overdueSince() const {
    return dueAt_ && clock_->now() >= *dueAt_ ? dueAt_ : std::nullopt;
}

void WentSilentAlert::changed() {
    if (onChange_) {
        onChange_();
    }
}

void WentSilentAlert::setDueAt(std::optional<Timestamp> due) {
    if (lapse_) {
        lapse_->cancel();
        lapse_.reset();
    }
    if (due) {
        // Nothing else happens when a push is late: the status must still stop saying it is due.
        std::weak_ptr<WentSilentAlert> weak = weak_from_this();
        // A due time already past gives a delay of 0. When the timer fires dueAt_ stays set, so
        // listeners told of the change find the time under overdueSince().
        lapse_ = clock_->schedule(std::max(0.0, secondsBetween(clock_->now(), *due)), [weak] {
            if (auto self = weak.lock()) {
                self->lapse_.reset();
                self->changed();
            }
        });
    }
    if (due == dueAt_) {
        return;
    }
    dueAt_ = due;
    changed();
}

// Strict order is what makes cancelling work: a DELETE queued after a push cannot overtake it and
// leave the pushed message behind.
void WentSilentAlert::send(HTTPRequest request, Done done) {
    queue_.push_back({std::move(request), std::move(done)});
    if (!inFlight_) {
        sendNext();
    }
}

void WentSilentAlert::sendNext() {
    // A completion that calls send() may already have started the next request; the sendNext()
    // that follows it then stops here.
    if (inFlight_ || queue_.empty()) {
        return;
    }
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    std::weak_ptr<WentSilentAlert> weak = weak_from_this();
    // The handle is kept before the answer can come: answers never come inside the call.
    inFlight_ = http_->fetch(next.request, [weak, done = std::move(next.done)](
                                               std::optional<AlertTransportError> error, const Bytes& body) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared before the completion runs, so that a request it queues can start at once.
        self->inFlight_.reset();
        done(*self, error, body);
        self->sendNext();
    });
}

void WentSilentAlert::scheduleStep(double seconds, bool readAllowance) {
    if (next_) {
        next_->cancel();
    }
    std::weak_ptr<WentSilentAlert> weak = weak_from_this();
    next_ = clock_->schedule(seconds, [weak, readAllowance] {
        if (auto self = weak.lock()) {
            self->next_.reset();
            self->step(readAllowance);
        }
    });
}

void WentSilentAlert::configure(std::optional<SilenceNotice> notice) {
    // Equal settings leave a running schedule alone. Different ones end it, and keep() must be
    // called again to resume.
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
    // Answers still due to an earlier round carry the old number and are dropped.
    ++generation_;
    saving_.reset();
    forgetKeptCancellation();
    step(true);
}

void WentSilentAlert::cancel() {
    if (!notice_) {
        return;
    }
    if (keeping_) {
        keeping_ = false;
        // Without this, the answer to a push under way would set the due time and the refresh
        // timer again. pending_ keeps the old number, which no longer blocks step(): with 3
        // pending, cancel() makes it 4 and the next keep() 5.
        ++generation_;
        if (next_) {
            next_->cancel();
            next_.reset();
        }
        // A push still under way may yet reach the server: the cancellation is queued behind it.
        if (mayBeScheduled_) {
            owe(cancelRequest());
        }
        mayBeScheduled_ = false;
        const bool wasSaving = saving_.has_value();
        saving_.reset();
        setDueAt(std::nullopt);
        // While saving there is no due time, so setDueAt() has no change to report and the end of
        // saving is announced here.
        if (wasSaving) {
            changed();
        }
    }
    // Runs even when nothing is being kept, so a repeated cancel() sends the owed cancellations at
    // once instead of waiting for the retry timer.
    sendCancellations();
}

void WentSilentAlert::refreshNow() {
    // While saving, pushes wait for the next allowance read; with a request of this generation
    // pending, its answer carries the loop on.
    if (keeping_ && !saving_ && pending_ != generation_) {
        step(false);
    }
}

void WentSilentAlert::step(bool readAllowance) {
    if (!keeping_ || pending_ == generation_) {
        return;
    }
    if (next_) {
        next_->cancel();
        next_.reset();
    }
    const Timestamp now = clock_->now();
    // A negative age means the clock was set back; the reading then counts as stale.
    const bool stale = !allowanceReadAt_ || secondsBetween(*allowanceReadAt_, now) >= allowanceSeconds ||
                       secondsBetween(*allowanceReadAt_, now) < 0;
    if (notice_->accountURL.empty() || !(readAllowance || stale)) {
        decide();
        return;
    }
    const unsigned generation = generation_;
    pending_ = generation;
    send(request("GET", notice_->accountURL),
         [generation, now](WentSilentAlert& self, std::optional<AlertTransportError> error,
                           const Bytes& body) {
             if (generation != self.generation_) {
                 return;
             }
             // A server that cannot tell (an older one, or none reached) leaves only its refusals to go by.
             self.pending_.reset();
             self.remaining_ = error ? std::nullopt : messagesRemaining(body);
             // Recorded after a failure too, so a server that cannot answer is not asked again
             // before every push.
             self.allowanceReadAt_ = now;
             self.decide();
         });
}

void WentSilentAlert::decide() {
    // Once saving, pushing resumes only with room for a good while of pushes: no withdraw-and-push each hour.
    const long long floor = saving_ ? 2 * reservedMessages : reservedMessages;
    // With a reserve of R, pushing stops at R messages left and resumes only above 2R. An unknown
    // allowance never stops it.
    if (remaining_ && *remaining_ <= floor) {
        standDown(remaining_);
        return;
    }
    publish();
}

void WentSilentAlert::publish() {
    const Timestamp now = clock_->now();
    const double delay = 60.0 * notice_->delayMinutes;
    const double refresh = refreshSeconds(notice_->delayMinutes);
    const unsigned generation = generation_;
    const bool scheduledBefore = mayBeScheduled_;
    forgetKeptCancellation();
    pending_ = generation;
    // Set before the answer, because a push whose answer is lost may still have been taken. A
    // cancel() in the meantime then knows there is something to withdraw.
    mayBeScheduled_ = true;
    send(scheduleRequest(now),
         [generation, now, delay, refresh,
          scheduledBefore](WentSilentAlert& self, std::optional<AlertTransportError> error, const Bytes&) {
             if (generation != self.generation_) {
                 return;
             }
             self.pending_.reset();
             if (!error) {
                 if (self.remaining_) {
                     *self.remaining_ = std::max(0LL, *self.remaining_ - 1);
                 }
                 const bool wasSaving = self.saving_.has_value();
                 self.saving_.reset();
                 // Counted from when the push was queued, so a delay of 5 minutes puts it 300
                 // seconds after that.
                 self.setDueAt(addSeconds(now, delay));
                 if (wasSaving) {
                     self.changed();
                 }
                 self.scheduleStep(refresh, false);
                 return;
             }
             if (error->kind == AlertTransportError::Kind::rejected) {
                 // A refused push scheduled nothing (a lost one may have).
                 self.mayBeScheduled_ = scheduledBefore;
             }
             if (error->isRateLimit()) {
                 self.standDown(std::nullopt);
                 return;
             }
             // The earlier message (if any) stays where it was; it is tried again well before it is due.
             self.scheduleStep(retrySeconds, false);
         });
}

void WentSilentAlert::standDown(std::optional<long long> remaining) {
    // A message left scheduled would tell the phone of a silence that is only thrift.
    const Saving saving{remaining};
    const bool news = saving_ != saving;
    // Must be set before sendCancellations(), which drops the cancellation of the current message
    // while keeping without saving.
    saving_ = saving;
    if (mayBeScheduled_) {
        owe(cancelRequest());
        mayBeScheduled_ = false;
        sendCancellations();
    }
    setDueAt(std::nullopt);
    if (news) {
        changed();
    }
    // Saving ends only through a later step, so this one is told to read the allowance again
    // first.
    scheduleStep(allowanceSeconds, true);
}

void WentSilentAlert::owe(HTTPRequest cancellation) {
    // Only an unsent entry counts as a duplicate. One already being sent may be ahead of a newer
    // push in the queue, and that push needs a cancellation of its own behind it.
    const bool known = std::any_of(owed_.begin(), owed_.end(), [&](const Owed& owed) {
        return !owed.sending && owed.request == cancellation;
    });
    if (!known) {
        owed_.push_back({std::move(cancellation), false});
    }
}

void WentSilentAlert::forgetKeptCancellation() {
    // What is kept now must not be cancelled by an earlier disarm's retry; a push replaces it anyway, and one
    // already on its way stays ahead of the push in the queue.
    const std::string kept = cancelRequest().url;
    // Compared by URL alone, so that an entry with another token is dropped too. Entries being
    // sent stay, since their completion looks them up.
    std::erase_if(owed_, [&kept](const Owed& owed) { return !owed.sending && owed.request.url == kept; });
}

void WentSilentAlert::sendCancellations() {
    if (cancelRetry_) {
        cancelRetry_->cancel();
        cancelRetry_.reset();
    }
    if (keeping_ && !saving_) {
        forgetKeptCancellation();
    }
    for (Owed& owed : owed_) {
        if (owed.sending) {
            continue;
        }
        owed.sending = true;
        // The completion carries a copy and finds its entry by value, as owed_ may have been
        // reordered or shortened by the time the answer comes.
        const HTTPRequest cancellation = owed.request;
        send(cancellation,
             [cancellation](WentSilentAlert& self, std::optional<AlertTransportError> error, const Bytes&) {
                 const auto mine = std::find_if(self.owed_.begin(), self.owed_.end(), [&](const Owed& owed) {
                     return owed.sending && owed.request == cancellation;
                 });
                 if (mine == self.owed_.end()) {
                     return;
                 }
                 // A server that no longer knows the message (delivered, or never scheduled) has nothing left
                 // to cancel.
                 if (!error || (error->kind == AlertTransportError::Kind::rejected && error->status == 404)) {
                     self.owed_.erase(mine);
                     return;
                 }
                 // Keeping has resumed under the same URL, so the failed cancellation is dropped:
                 // a retry could remove the message now wanted.
                 if (self.keeping_ && !self.saving_ && cancellation.url == self.cancelRequest().url) {
                     self.owed_.erase(mine);
                     return;
                 }
                 mine->sending = false;
                 // Several failures share one timer, and its single pass sends whatever is still
                 // owed.
                 if (!self.cancelRetry_) {
                     std::weak_ptr<WentSilentAlert> weak = self.weak_from_this();
                     self.cancelRetry_ = self.clock_->schedule(retrySeconds, [weak] {
                         if (auto again = weak.lock()) {
                             again->cancelRetry_.reset();
                             again->sendCancellations();
                         }
                     });
                 }
             });
    }
}

} // namespace brelt
