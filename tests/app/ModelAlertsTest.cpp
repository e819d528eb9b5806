// SPDX-License-Identifier: GPL-3.0-or-later
// Phone alerts: the switch, the topic, copying and the test alert.
#include "ModelRig.h"

namespace brelt::testing {
namespace {

// Checks phone alerts through the model, with the rig's fakes standing in for preferences, topic
// storage, HTTP, clock and pasteboard. A test sets up the fakes, starts the model, acts on it,
// then compares the messages shown with what the fakes recorded. This helper gives the URL of the
// latest request, or an empty string when none was sent, so that a missing request can be compared
// like any other outcome.
std::string lastURL(const ModelRig& rig) {
    return rig.http->requests.empty() ? std::string() : rig.http->requests.back().url;
}

TEST(ModelAlerts, OffAndOnKeepsTheTopic) {
    ModelRig rig;
    rig.preferences->enabled["alert"] = true;
    rig.topics->topic = "abc";
    AppModel& m = rig.start();
    m.setAlertEnabled(false);
    EXPECT_FALSE(m.alertEnabled());
    EXPECT_EQ(m.alertTopic(), "abc");
    EXPECT_EQ(rig.preferences->enabled.at("alert"), false);
    m.setAlertEnabled(true);
    EXPECT_TRUE(m.alertEnabled());
    EXPECT_EQ(m.alertTopic(), "abc");
    // Switching back on reuses the stored topic. A freshly minted one would cut off a phone that
    // is already subscribed to the old one.
    EXPECT_EQ(rig.topics->minted, 0);
    EXPECT_EQ(rig.preferences->enabled.at("alert"), true);
}

TEST(ModelAlerts, SwitchingOnMintsATopicAndAnswersTheStartupMessage) {
    ModelRig rig;
    rig.preferences->enabled["alert"] = true;
    rig.preferences->enabled["silenceAlert"] = false; // only the alerts themselves are counted here
    // Makes the stored topic unreadable at startup, which is what produces the startup message
    // required below.
    rig.topics->unreadable = true;
    AppModel& m = rig.start();
    ASSERT_TRUE(m.startupMessage().has_value());

    // Still locked: the switch stays off and says why.
    m.setAlertEnabled(true);
    // Trying the switch answers the startup message even though the attempt fails; the reason
    // moves to the settings message.
    EXPECT_EQ(m.startupMessage(), std::nullopt);
    EXPECT_FALSE(m.alertEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("alert"), false);
    EXPECT_EQ(m.settingsMessage(),
              "Could not create a private alert link. Try again, or check that your keyring is unlocked.");

    rig.topics->unreadable = false;
    m.setAlertEnabled(true);
    EXPECT_TRUE(m.alertEnabled());
    EXPECT_EQ(m.alertTopic(), "minted1");
    rig.armOrFail();
    // Pulling the charger fires the alarm, so the URL checked next comes from a real alert and
    // shows that the transport picked up the new topic.
    rig.unplug();
    EXPECT_EQ(lastURL(rig), "https://ntfy.sh/minted1");
}

// A failed reset and a failed create end differently. If the old topic cannot be removed, it stays
// in use and alerts stay on. If it was removed but no new one could be made, there is nothing to
// send to, so alerts go off and that is stored as well.
TEST(ModelAlerts, RegenerateOutcomes) {
    struct Case {
        const char* name;
        bool failReset;
        bool failCreate;
        std::string message;
        std::string topic;
        bool enabled;
    };
    const Case cases[] = {
        {"new topic", false, false,
         "New topic created. Pair your phone again; the old topic no longer receives alerts from this "
         "laptop.",
         "minted1", true},
        {"old one cannot be removed", true, false,
         "Could not remove the old link, so a new one was not created. The old link is still active — try "
         "again.",
         "abc", true},
        {"new one cannot be made", false, true,
         "Could not create a new link. The old one is no longer in use, so alerts are off until this "
         "succeeds.",
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.preferences->enabled["alert"] = true;
        rig.topics->topic = "abc";
        rig.topics->failReset = c.failReset;
        rig.topics->failCreate = c.failCreate;
        AppModel& m = rig.start();
        m.regenerateAlertTopic();
        EXPECT_EQ(m.settingsMessage(), c.message);
        EXPECT_EQ(m.alertTopic(), c.topic);
        EXPECT_EQ(m.alertEnabled(), c.enabled);
        EXPECT_EQ(rig.preferences->enabled.at("alert"), c.enabled);
        // The transport always follows the topic shown.
        m.sendTestAlert();
        rig.clock->runDue();
        // The rig is new for each case, so with no topic the helper returns an empty string: the
        // test alert sent no request.
        EXPECT_EQ(lastURL(rig), c.topic.empty() ? "" : "https://ntfy.sh/" + c.topic);
    }
}

TEST(ModelAlerts, CopyingWritesConcealedTextOnlyWhenThereIsATopic) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.copyAlertTopic();
    m.copyAlertLink();
    // No topic exists yet, so neither copy may touch the pasteboard or claim success in a message.
    EXPECT_TRUE(rig.pasteboard->written.empty());
    EXPECT_EQ(m.settingsMessage(), std::nullopt);

    rig.topics->topic = "abc";
    m.setAlertEnabled(true);
    rig.armOrFail(); // copying works in every state
    m.copyAlertTopic();
    EXPECT_EQ(rig.pasteboard->written.back(), "abc");
    EXPECT_EQ(m.settingsMessage(),
              "Topic copied. In the ntfy app tap +, leave the server as ntfy.sh, and paste it.");
    m.copyAlertLink();
    EXPECT_EQ(rig.pasteboard->written.back(), "https://ntfy.sh/abc");
    EXPECT_EQ(m.settingsMessage(), "Link copied. Open it in a browser on your phone.");
}

// Both network trouble and a refusal by the server, here status 429, give the same message. In the
// table an empty answer stands for a delivery without error, and an empty topic leaves alerts
// unconfigured.
TEST(ModelAlerts, TestAlertMessages) {
    struct Case {
        const char* name;
        std::optional<std::string> topic;
        std::optional<AlertTransportError> answer;
        std::string message;
    };
    const Case cases[] = {
        {"delivered", "abc", std::nullopt, "Test alert sent. It should be on your phone now."},
        {"no topic", std::nullopt, std::nullopt,
         "There is no alert link yet. Switch phone alerts off and on again to create one."},
        {"server down", "abc", AlertTransportError::network(),
         "Could not reach ntfy.sh. Check the network and try again."},
        {"server refuses", "abc", AlertTransportError::rejected(429),
         "Could not reach ntfy.sh. Check the network and try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.topics->topic = c.topic;
        if (c.topic) {
            rig.preferences->enabled["alert"] = true;
        }
        rig.http->answers.push_back(c.answer);
        // The answer takes one second of the fake clock, which leaves a gap in which the settings
        // message can be checked and overwritten.
        rig.http->delay = 1;
        AppModel& m = rig.start();
        m.sendTestAlert();
        // Nothing is announced before the outcome is known; this holds in the case without a topic
        // too.
        EXPECT_EQ(m.settingsMessage(), std::nullopt);
        m.changePasscode("4321"); // written meanwhile; the answer still has the last word
        rig.clock->advance(1);
        EXPECT_EQ(m.settingsMessage(), c.message);
    }
}

TEST(ModelAlerts, TheAlarmsAlertSaysWhatHappened) {
    ModelRig rig;
    // The silence alert is off, so the request at index 0 is the alarm's own. Snapshots are on,
    // yet the first request is still expected to carry the plain sentence as its body.
    rig.preferences->enabled = {{"alert", true}, {"snapshot", true}, {"silenceAlert", false}};
    rig.topics->topic = "abc";
    rig.start();
    rig.armOrFail();
    rig.unplug();
    const auto& body = *rig.http->requests.at(0).body;
    // With the location on (the default) and no position yet, the alert says so rather than wait.
    EXPECT_EQ(std::string(body.begin(), body.end()), "The charger was unplugged. Location unavailable.");
    EXPECT_EQ(rig.http->requests.at(0).headers.at("Priority"), "5");
}

} // namespace
} // namespace brelt::testing
