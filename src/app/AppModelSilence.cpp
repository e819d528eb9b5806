// SPDX-License-Identifier: GPL-3.0-or-later
// The went-silent alert: a message kept scheduled on the owner's topic while armed, delivered by the server
// if Brelt stops pushing it forward.
#include "AppMessages.h"
#include "AppModel.h"

#include "settings/Limits.h"

#include <ctime>

namespace brelt {

namespace {

using Message = std::optional<std::string>;

// Formats a time in the laptop's own time zone. The result must fit 32 bytes with its terminator;
// strftime returns 0 when it does not, and the text is then empty. The longest format used here,
// "%H:%M:%S", needs 9.
std::string localTime(Timestamp at, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    // The _r form fills the local tm; plain localtime returns a buffer shared by the whole
    // process.
    localtime_r(&seconds, &tm);
    char buffer[32];
    return std::strftime(buffer, sizeof buffer, format, &tm) > 0 ? std::string(buffer) : std::string();
}

} // namespace

std::string AppModel::formatSilenceTime(Timestamp at) {
    return localTime(at, "%H:%M");
}

void AppModel::setSilenceAlertEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    preferences_->setEnabled(on, "silenceAlert");
    // With nothing stored the alert counts as on, unlike armOnLock. No running alert needs
    // stopping here: settings change only while disarmed, and disarming has already called
    // stopSilenceAlert.
    assign(silenceAlertEnabled_, preferences_->isEnabled("silenceAlert", true),
           AppProperty::silenceAlertEnabled);
    if (!silenceAlertEnabled_) {
        assign(silenceNote_, Message(), AppProperty::silenceNote);
    }
}

void AppModel::setSilenceMinutes(int minutes) {
    // A number that SilenceDelay::checked would alter is ignored, not corrected: the old delay
    // stays.
    if (settingsLocked() || SilenceDelay::checked(minutes) != minutes) {
        return;
    }
    preferences_->setSilenceMinutes(minutes);
    assign(silenceMinutes_, preferences_->silenceMinutes(), AppProperty::silenceMinutes);
}

// Gathers what the scheduled message needs from the current settings. Empty means that no message
// can be kept: an alert switch is off, no topic is set, or the server address is invalid.
std::optional<SilenceNotice> AppModel::silenceNotice() const {
    if (!silenceAlertEnabled_ || !alertEnabled_ || alertTopic_.empty() || ntfyServerInvalid_) {
        return std::nullopt;
    }
    return SilenceNotice{makeTransport(alertTopic_)->topicURL(),
                         ntfyServer_.baseURL() + "/v1/account",
                         std::nullopt,
                         silenceSequenceId_,
                         laptopName_,
                         silenceMinutes_};
}

// Runs when the alarm leaves the disarmed state, and again from the retry timer. It only asks the
// server what it supports; silenceSupportKnown then starts the message, gives up, or schedules
// another run of this method.
void AppModel::startSilenceAlert() {
    // A pending retry is dropped first, or it would later start a second check beside this one.
    if (silenceRetry_) {
        silenceRetry_->cancel();
        silenceRetry_.reset();
    }
    const auto notice = silenceNotice();
    if (!notice) {
        return;
    }
    // Armed while a sleep the owner started is under way (the desktop locks the screen as it goes to sleep):
    // that sleep is no silence to report, so the message waits for the wake.
    if (systemAsleep_) {
        silenceAwaitsWake_ = true;
        notify(AppProperty::silenceAlert);
        return;
    }
    silenceAwaitsWake_ = false;
    // Forgets the earlier answer, so silenceAlertStatus can report that the server is being
    // checked until the new one arrives.
    silenceSupport_.reset();
    std::weak_ptr<AppModel> weak = weakSelf();
    silenceChecking_ = silenceCheck_->check(ntfyServer_.baseURL(), notice->topicURL, notice->authToken,
                                            [weak](SilenceSupport support) {
                                                if (auto model = weak.lock()) {
                                                    // The check is over, so its handle goes before the
                                                    // answer is handled; stopSilenceAlert then finds
                                                    // nothing to cancel.
                                                    model->silenceChecking_.reset();
                                                    model->silenceSupportKnown(support);
                                                }
                                            });
    notify(AppProperty::silenceAlert);
}

void AppModel::silenceSupportKnown(SilenceSupport support) {
    // An answer that arrives after disarming must not schedule anything: the alert has already
    // been stopped.
    if (state_.isDisarmed()) {
        return;
    }
    silenceSupport_ = support;
    switch (support) {
    case SilenceSupport::supported:
        assign(silenceNote_, Message(), AppProperty::silenceNote);
        // The notice is built afresh and handed over before keep, so the message is kept with the
        // current settings.
        wentSilent_->configure(silenceNotice());
        wentSilent_->keep();
        break;
    case SilenceSupport::unsupported:
        assign(silenceNote_, Message(messages::silenceUnsupported), AppProperty::silenceNote);
        if (journal_) {
            journal_->write(JournalPriority::warning, "alerts", messages::silenceUnsupported);
        }
        break;
    // Both cases try again later and differ in the wait and the journal. A rate limit is
    // journalled each time it is met; an unreachable server changes only the note, so a long
    // outage does not fill the journal with retries.
    case SilenceSupport::unreachable:
    case SilenceSupport::rateLimited: {
        const bool limited = support == SilenceSupport::rateLimited;
        const std::string note =
            limited ? messages::silenceRateLimited
                    : "Brelt could not reach " + ntfyServer_.authority() +
                          " to schedule the went-silent alert; it tries again every minute while armed.";
        assign(silenceNote_, Message(note), AppProperty::silenceNote);
        if (limited && journal_) {
            journal_->write(JournalPriority::warning, "alerts", note);
        }
        std::weak_ptr<AppModel> weak = weakSelf();
        const double again = limited ? WentSilentAlert::allowanceSeconds : WentSilentAlert::retrySeconds;
        silenceRetry_ = clock_->schedule(again, [weak] {
            // The state is checked when the timer fires, not when it is set. The finished task is
            // cleared before the restart, which would otherwise cancel the task it is running in.
            if (auto model = weak.lock(); model && !model->state_.isDisarmed()) {
                model->silenceRetry_.reset();
                model->startSilenceAlert();
            }
        });
        break;
    }
    }
    notify(AppProperty::silenceAlert);
}

void AppModel::stopSilenceAlert() {
    if (silenceChecking_) {
        // Moved out of the member before cancelling: should cancel run the callback, its reset of
        // silenceChecking_ finds an empty member and cannot destroy the check in the middle of its
        // own call.
        auto checking = std::move(silenceChecking_);
        checking->cancel();
    }
    if (silenceRetry_) {
        silenceRetry_->cancel();
        silenceRetry_.reset();
    }
    silenceSupport_.reset();
    silenceAwaitsWake_ = false;
    wentSilent_->cancel();
    notify(AppProperty::silenceAlert);
}

void AppModel::silenceAlertChanged() {
    const auto& saving = wentSilent_->saving();
    // The note and the journal change only when the saving state does. Other changes of the alert
    // just notify, so the same line is not journalled again each time.
    if (saving != silenceSaving_) {
        silenceSaving_ = saving;
        if (saving) {
            // A known remainder is named in the note: 12 left gives "only 12 of today's messages".
            // Without one, the server's refusal is reported instead.
            const std::string note =
                saving->remaining ? "Brelt stopped keeping the went-silent alert: only " +
                                        std::to_string(*saving->remaining) +
                                        " of today's messages are left on " + ntfyServer_.authority() +
                                        ", and they are kept for the alarm's own alerts and photographs."
                                  : messages::silenceRateLimited;
            assign(silenceNote_, Message(note), AppProperty::silenceNote);
            if (journal_) {
                journal_->write(JournalPriority::warning, "alerts", note);
            }
        } else if (!state_.isDisarmed() && silenceSupport_ == SilenceSupport::supported) {
            // Saving has ended while the alert is still wanted and supported, so its note no
            // longer holds. When disarmed, the note is left alone.
            assign(silenceNote_, Message(), AppProperty::silenceNote);
            if (journal_) {
                journal_->write(JournalPriority::notice, "alerts", "The went-silent alert is kept again.");
            }
        }
    }
    notify(AppProperty::silenceAlert);
}

// The first condition that holds gives the answer, so the order matters: the switches and the
// disarmed state come before anything wentSilent_ reports, and a message that is due or overdue
// comes before the reasons for having none.
std::string AppModel::silenceAlertStatus() const {
    if (!alertEnabled_) {
        return "off (phone alerts are off)";
    }
    if (!silenceAlertEnabled_) {
        return "off";
    }
    if (state_.isDisarmed()) {
        return "not scheduled (disarmed)";
    }
    if (silenceAwaitsWake_) {
        return "not scheduled until the laptop wakes (armed as it went to sleep)";
    }
    if (const auto due = wentSilent_->dueAt()) {
        return "scheduled, due at " + localTime(*due, "%H:%M:%S");
    }
    if (const auto overdue = wentSilent_->overdueSince()) {
        return "overdue since " + localTime(*overdue, "%H:%M:%S") +
               " — Brelt could not push it forward, so the server will have sent it";
    }
    if (const auto& saving = wentSilent_->saving()) {
        return saving->remaining ? "stopped — " + std::to_string(*saving->remaining) +
                                       " of today's messages are left, kept for the alarm"
                                 : "stopped — the ntfy server refuses more messages today";
    }
    if (!silenceSupport_) {
        return "checking the ntfy server";
    }
    switch (*silenceSupport_) {
    case SilenceSupport::unsupported:
        return "unavailable — the ntfy server cannot replace scheduled messages";
    case SilenceSupport::unreachable:
        return "not scheduled — the ntfy server could not be reached";
    case SilenceSupport::rateLimited:
        return "not scheduled — the ntfy server refuses more messages today";
    case SilenceSupport::supported:
        break;
    }
    // Reached when the server supports the alert, yet no message is due or overdue and none is
    // being saved for the alarm.
    return "not scheduled — the ntfy server did not accept it";
}

// Gives the cancellation of the scheduled message time to reach the server, so that quitting does
// not leave it to be delivered. It looks every 0.1 seconds, at most 30 times more, so the wait is
// about 3 seconds. With no cancellation under way, done is called at once, before this method
// returns.
void AppModel::settleBeforeQuit(std::function<void()> done) {
    constexpr double stepSeconds = 0.1;
    constexpr int steps = 30;
    auto wait = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<AppModel> weak = weakSelf();
    // The function holds itself only through the scheduled work, so it ends with the last step.
    *wait = [weak, done = std::move(done), wait = std::weak_ptr<std::function<void(int)>>(wait)](int left) {
        auto model = weak.lock();
        // Quitting must go on in each of these cases: the model is gone, the steps are used up, or
        // the cancellation has ended.
        if (!model || left == 0 || !model->wentSilent_->isCancelling()) {
            done();
            return;
        }
        // The lock succeeds because whoever is calling holds the function: the local pointer on
        // the first call, the scheduled task's self on later ones.
        auto self = wait.lock();
        model->clock_->schedule(stepSeconds, [self, left] { (*self)(left - 1); });
    };
    (*wait)(steps);
}

} // namespace brelt
