// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "engine/AlarmClock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brelt {

// Where and how the went-silent message is kept on the owner's topic.
struct SilenceNotice {
    std::string topicURL; // the server's base URL and the topic, as NtfyTransport::topicURL gives it
    std::optional<std::string> authToken;
    std::string sequenceId; // this laptop's own: a second laptop on the same topic keeps its own message
    std::string laptopName;
    int delayMinutes = 5;
    bool operator==(const SilenceNotice&) const = default;
};

// A dead man's switch on the owner's phone. While the alarm is armed, one message is kept scheduled on the
// topic, due the delay ahead, under the laptop's sequence ID, and pushed forward every minute: if Brelt stops
// (switched off, asleep for good, out of network reach) the server delivers it. Disarming cancels it; a
// cancellation that fails is tried again every minute until it is done or the alarm is armed again, so that a
// phone is not told of a silence that did not happen. Main thread only.
class WentSilentAlert final : public std::enable_shared_from_this<WentSilentAlert> {
public:
    using FormatTime = std::function<std::string(Timestamp)>;
    static constexpr double refreshSeconds = 60;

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
    // After a wake: push the message forward at once rather than at the next minute.
    void refreshNow();

    // Called after dueAt() changes.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    bool isKeeping() const { return keeping_; }
    // A cancellation is still to be sent or answered.
    bool isCancelling() const { return cancelOwed_; }
    // When the server will deliver the message as last scheduled; nothing when none is known to be scheduled.
    std::optional<Timestamp> dueAt() const { return dueAt_; }

    static std::string text(const std::string& laptopName, const std::string& time);
    HTTPRequest scheduleRequest(Timestamp now) const;
    HTTPRequest cancelRequest() const;

private:
    void publish();
    void sendCancel();
    void scheduleNext(double seconds, void (WentSilentAlert::*step)());
    void stopWork();
    void setDueAt(std::optional<Timestamp> due);

    std::shared_ptr<HTTPPosting> http_;
    std::shared_ptr<AlarmClock> clock_;
    FormatTime formatTime_;
    std::optional<SilenceNotice> notice_;
    bool keeping_ = false;
    // A cancellation is owed to the server (the last one failed, or none was sent yet).
    bool cancelOwed_ = false;
    std::optional<Timestamp> dueAt_;
    std::function<void()> onChange_;
    std::shared_ptr<ScheduledWork> next_;
    std::shared_ptr<Cancellable> inFlight_;
};

} // namespace brelt
