// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "engine/AlarmClock.h"
#include "settings/Limits.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// Where and how the went-silent message is kept on the owner's topic.
struct SilenceNotice {
    std::string topicURL; // the server's base URL and the topic, as NtfyTransport::topicURL gives it
    // The server's account endpoint, which tells the sender's daily message allowance; empty: not asked.
    std::string accountURL;
    std::optional<std::string> authToken;
    std::string sequenceId; // this laptop's own: a second laptop on the same topic keeps its own message
    std::string laptopName;
    int delayMinutes = SilenceDelay::defaultValue;
    bool operator==(const SilenceNotice&) const = default;
};

// A dead man's switch on the owner's phone. While the alarm is armed, one message is kept scheduled on the
// topic, due the delay ahead, under the laptop's sequence ID, and pushed forward at half the delay (at most
// twelve times an hour): if Brelt stops (switched off, asleep for good, out of network reach) the server
// delivers it. Every push is one of the server's daily messages, which the alarm's own alerts and photographs
// draw on too; so the allowance is read from the server, and when what is left comes down to the reserve, or
// the server refuses for the quota, the message is withdrawn and not pushed again until the allowance is
// back. Disarming cancels it; a cancellation that fails is tried again every minute, whatever is armed
// meanwhile, so that a phone is not told of a silence that did not happen. Requests go out one at a time, in
// order: a cancellation never overtakes the push before it. Main thread only.
class WentSilentAlert final : public std::enable_shared_from_this<WentSilentAlert> {
public:
    using FormatTime = std::function<std::string(Timestamp)>;
    // A push or cancellation that failed is tried again after this long.
    static constexpr double retrySeconds = 60;
    static constexpr double shortestRefreshSeconds = 300;
    // How often the allowance is read again while pushing, and tried again while saving it.
    static constexpr double allowanceSeconds = 3600;
    // Messages left for the alarm's alerts, photographs and sleep notices: a few firings' worth.
    static constexpr long long reservedMessages = 25;

    // Half the delay, and never more often than every five minutes.
    static double refreshSeconds(int delayMinutes);

    // What a server's account answer says is left of today's messages; nothing when it names no daily limit.
    static std::optional<long long> messagesRemaining(const Bytes& accountAnswer);

    WentSilentAlert(std::shared_ptr<HTTPPosting> http, std::shared_ptr<AlarmClock> clock,
                    FormatTime formatTime);
    ~WentSilentAlert();

    // Nothing: the feature is off (a message still scheduled is cancelled).
    void configure(std::optional<SilenceNotice> notice);
    const std::optional<SilenceNotice>& notice() const { return notice_; }

    // The alarm is armed (or counting down, or firing): keep the message scheduled.
    void keep();
    // The alarm is disarmed: cancel the message.
    void cancel();
    // After a wake: push the message forward at once rather than at the next turn.
    void refreshNow();

    // Called after dueAt(), overdueSince() or saving() changes.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    bool isKeeping() const { return keeping_; }
    // A cancellation is still to be sent or answered.
    bool isCancelling() const { return !owed_.empty(); }
    // When the server will deliver the message as last scheduled; nothing when none is known to be scheduled,
    // or when that time has passed.
    std::optional<Timestamp> dueAt() const;
    // The message was not pushed forward in time: the server will have delivered it then.
    std::optional<Timestamp> overdueSince() const;

    // Keeping is suspended to save the server's allowance for the alarm.
    struct Saving {
        std::optional<long long> remaining; // what the server said is left; nothing when it refused outright
        bool operator==(const Saving&) const = default;
    };
    const std::optional<Saving>& saving() const { return saving_; }

    static std::string text(const std::string& laptopName, const std::string& time);
    // Where the laptop was last seen, a sentence for the message, read at every push; may give nothing.
    void setLastSeen(std::function<std::optional<std::string>()> lastSeen) {
        lastSeen_ = std::move(lastSeen);
    }
    HTTPRequest scheduleRequest(Timestamp now) const;
    HTTPRequest cancelRequest() const;

private:
    using Done = std::function<void(WentSilentAlert&, std::optional<AlertTransportError>, const Bytes&)>;
    struct Queued {
        HTTPRequest request;
        Done done;
    };
    // A message this laptop may have left scheduled under earlier settings or an earlier arming.
    struct Owed {
        HTTPRequest request;
        bool sending = false;
    };

    // A request to the owner's server, with the token when there is one.
    HTTPRequest request(const std::string& method, const std::string& url) const;
    void send(HTTPRequest request, Done done);
    void sendNext();
    void step(bool readAllowance);
    void decide();
    void publish();
    void standDown(std::optional<long long> remaining);
    void owe(HTTPRequest cancellation);
    void sendCancellations();
    void forgetKeptCancellation();
    void scheduleStep(double seconds, bool readAllowance);
    void setDueAt(std::optional<Timestamp> due);
    void changed();

    std::shared_ptr<HTTPPosting> http_;
    std::shared_ptr<AlarmClock> clock_;
    FormatTime formatTime_;
    std::function<std::optional<std::string>()> lastSeen_;
    std::optional<SilenceNotice> notice_;
    bool keeping_ = false;
    // Counts keep() and cancel(): an answer to a push from an earlier arming changes nothing.
    unsigned generation_ = 0;
    // The generation whose push (or the allowance read before it) is under way.
    std::optional<unsigned> pending_;
    // A push went out since the last cancellation: the server may hold the message.
    bool mayBeScheduled_ = false;
    std::optional<Timestamp> dueAt_;
    std::optional<long long> remaining_;
    std::optional<Timestamp> allowanceReadAt_;
    std::optional<Saving> saving_;
    std::vector<Owed> owed_;
    std::function<void()> onChange_;
    std::shared_ptr<ScheduledWork> next_;
    std::shared_ptr<ScheduledWork> lapse_;
    std::shared_ptr<ScheduledWork> cancelRetry_;
    std::deque<Queued> queue_;
    std::shared_ptr<Cancellable> inFlight_;
};

} // namespace brelt
