// SPDX-License-Identifier: GPL-3.0-or-later
// Phone alerts: the switch, the topic, copying, the test alert and the pairing code.
#include "AppMessages.h"
#include "AppModel.h"

#include "alerts/NtfyTransport.h"

namespace brelt {

namespace {
using Message = std::optional<std::string>;
} // namespace

// This text is the stable form that fromRawValue reads back, so it must stay distinct for each
// target. It is not the label: Android is "android" here and "Android" there.
std::string Pairing::rawValue(PairingTarget target) {
    return target == PairingTarget::iPhone ? "iPhone" : "android";
}

std::string Pairing::label(PairingTarget target) {
    return target == PairingTarget::iPhone ? "iPhone" : "Android";
}

std::string Pairing::scanOutcome(PairingTarget target) {
    return target == PairingTarget::iPhone
               ? "Scan to open your alerts in a browser. iOS has no way to open the ntfy app from a code, so "
                 "for "
                 "push notifications enter the topic in the app:"
               : "Scan to open the ntfy app and subscribe. Or enter the topic by hand:";
}

std::optional<PairingTarget> Pairing::fromRawValue(const std::string& raw) {
    // The comparison is exact and case-sensitive: "android" gives the Android target, while the
    // label's "Android" matches neither target and falls through to nothing.
    for (PairingTarget target : allCases) {
        if (raw == rawValue(target)) {
            return target;
        }
    }
    return std::nullopt;
}

std::shared_ptr<NtfyTransport> AppModel::makeTransport(const std::string& topic) const {
    // Without a valid server of the owner's choosing, nothing is sent anywhere (an empty topic sends
    // nothing).
    return std::make_shared<NtfyTransport>(ntfyServerInvalid_ ? std::string() : topic, http_,
                                           ntfyServer_.baseURL(), std::nullopt, clock_);
}

// The transport gets its topic when it is made, so each change of alertTopic_ must be followed by
// this call, after the assignment and not before it.
void AppModel::rebuildAlertTransport() {
    alertResponse_->replaceTransport(makeTransport(alertTopic_));
}

// An empty result means there is no topic yet, and copyAlertLink relies on that to copy nothing.
// Otherwise the topic is encoded as one path segment after the server's base address.
std::string AppModel::alertSubscribeURL() const {
    if (alertTopic_.empty()) {
        return {};
    }
    return ntfyServer_.baseURL() + "/" + NtfyTransport::pathSegment(alertTopic_);
}

std::string AppModel::pairingPayload(PairingTarget target) const {
    if (alertTopic_.empty()) {
        return {};
    }
    if (target == PairingTarget::iPhone) {
        return alertSubscribeURL();
    }
    // The ntfy app reaches a plain-http server only when told to.
    return "ntfy://" + ntfyServer_.authority() + "/" + NtfyTransport::pathSegment(alertTopic_) +
           (ntfyServer_.isSecure() ? "" : "?secure=false");
}

void AppModel::setAlertEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    // Only switching on is refused for an invalid server address; switching off still works.
    if (on && ntfyServerInvalid_) {
        assign(settingsMessage_, Message(messages::ntfyServerInvalid), AppProperty::settingsMessage);
        return;
    }
    assign(startupMessage_, Message(), AppProperty::startupMessage);
    if (!on) {
        // The topic stays, so switching on again keeps a paired phone working.
        alertResponse_->setEnabled(false);
        preferences_->setEnabled(false, "alert");
        assign(alertEnabled_, false, AppProperty::alertEnabled);
        return;
    }
    const auto topic = topicStore_->topicCreatingIfNeeded();
    if (!topic) {
        // assign notifies even when the value was already false, so a view whose switch has just
        // been flipped on re-reads it and goes back to off.
        assign(alertEnabled_, false, AppProperty::alertEnabled);
        preferences_->setEnabled(false, alertResponse_->identifier());
        assign(settingsMessage_, Message(messages::privateLinkNotCreated), AppProperty::settingsMessage);
        return;
    }
    assign(alertTopic_, *topic, AppProperty::alertTopic);
    rebuildAlertTransport();
    alertResponse_->setEnabled(true);
    preferences_->setEnabled(true, "alert");
    // The published value is read back from the response instead of copied from the argument, so
    // the views show what the response actually holds.
    assign(alertEnabled_, alertResponse_->isEnabled(), AppProperty::alertEnabled);
}

void AppModel::regenerateAlertTopic() {
    if (settingsLocked()) {
        return;
    }
    assign(startupMessage_, Message(), AppProperty::startupMessage);
    // The stored topic must go first, since topicCreatingIfNeeded is expected to create one only
    // when none is stored. If the removal fails, the current topic, transport and switch stay as
    // they were.
    if (!topicStore_->reset()) {
        assign(settingsMessage_, Message(messages::oldLinkNotRemoved), AppProperty::settingsMessage);
        return;
    }
    if (const auto topic = topicStore_->topicCreatingIfNeeded()) {
        assign(alertTopic_, *topic, AppProperty::alertTopic);
        rebuildAlertTransport();
        assign(settingsMessage_, Message(messages::newTopicCreated), AppProperty::settingsMessage);
        return;
    }
    // The old topic is already removed at this point, so going back to it is impossible. Alerts
    // are switched off in the response, the preferences and the published value, and the emptied
    // topic makes the link and the pairing code empty too.
    assign(settingsMessage_, Message(messages::newLinkNotCreated), AppProperty::settingsMessage);
    alertResponse_->setEnabled(false);
    preferences_->setEnabled(false, "alert");
    assign(alertEnabled_, false, AppProperty::alertEnabled);
    assign(alertTopic_, std::string(), AppProperty::alertTopic);
    // The old topic is no longer ours: not even a test alert may go there.
    rebuildAlertTransport();
}

void AppModel::copyAlertTopic() {
    if (alertTopic_.empty()) {
        return;
    }
    // The topic goes to the clipboard as a secret because, on an ntfy server without access
    // control, knowing its name is enough to read the alerts.
    pasteboard_->writeSecret(alertTopic_);
    assign(settingsMessage_,
           Message("Topic copied. In the ntfy app tap +, leave the server as " + ntfyServer_.authority() +
                   ", and paste it."),
           AppProperty::settingsMessage);
}

void AppModel::copyAlertLink() {
    const std::string link = alertSubscribeURL();
    if (link.empty()) {
        return;
    }
    pasteboard_->writeSecret(link);
    assign(settingsMessage_, Message(messages::linkCopied), AppProperty::settingsMessage);
}

// Unlike the settings, this has no check for the armed state, so a test can also be sent while
// armed. The outcome arrives later, through the callback.
void AppModel::sendTestAlert() {
    if (!alertResponse_->isAvailable()) {
        return;
    }
    if (ntfyServerInvalid_) {
        assign(settingsMessage_, Message(messages::ntfyServerInvalid), AppProperty::settingsMessage);
        return;
    }
    std::weak_ptr<AppModel> weak = weakSelf();
    // The callback holds the model weakly, so a late answer neither keeps it alive nor touches it
    // once it is gone.
    alertResponse_->sendTest([weak](bool delivered) {
        auto model = weak.lock();
        if (!model) {
            return;
        }
        Message message;
        if (delivered) {
            // The topic is read when the answer arrives, not when the test was sent. An empty one
            // explains the failure better than the network would, as nothing is sent without a
            // topic.
            message = messages::testAlertSent;
        } else if (model->alertTopic_.empty()) {
            message = messages::noAlertLinkYet;
        } else {
            message =
                "Could not reach " + model->ntfyServer_.authority() + ". Check the network and try again.";
        }
        model->assign(model->settingsMessage_, message, AppProperty::settingsMessage);
    });
}

} // namespace brelt
