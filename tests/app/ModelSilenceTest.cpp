// SPDX-License-Identifier: GPL-3.0-or-later
// The went-silent alert: kept on the owner's topic while armed, cancelled on disarm, and only on a server
// that can replace a scheduled message.
#include "AlertFakes.h"
#include "AppMessages.h"
#include "ModelRig.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

struct SilenceRig : ModelRig {
    FakeNtfyScheduler ntfy;
    SilenceRig() {
        preferences->enabled["alert"] = true;
        topics->topic = "t0pic";
        http->responder = [this](const HTTPRequest& r) { return ntfy.answer(r); };
    }
    // The laptop's own scheduled messages on the server.
    std::size_t kept() const { return ntfy.count("brelt-silent"); }
    std::size_t requestsTo(const std::string& fragment) const {
        return std::count_if(http->requests.begin(), http->requests.end(),
                             [&](const HTTPRequest& r) { return r.url.find(fragment) != std::string::npos; });
    }
};

TEST(ModelSilence, ArmedKeepsOneMessageDueTheDelayAheadAndDisarmingCancelsIt) {
    SilenceRig rig;
    AppModel& m = rig.start();
    ASSERT_TRUE(m.silenceAlertEnabled()) << "on by default once a topic is paired";
    EXPECT_EQ(m.silenceMinutes(), 30);
    EXPECT_EQ(m.silenceAlertStatus(), "not scheduled (disarmed)");
    rig.armOrFail();
    EXPECT_EQ(m.silenceAlertStatus(), "checking the ntfy server");
    rig.clock->advance(0);
    ASSERT_EQ(rig.kept(), 1U);
    EXPECT_EQ(rig.ntfy.count("brelt-probe"), 0U) << "the probe is gone";
    const auto& message = rig.ntfy.scheduled.front();
    EXPECT_EQ(message.sequenceId, "brelt-silent");
    EXPECT_EQ(message.headers.at("In"), "30m");
    EXPECT_EQ(message.headers.at("Priority"), "high");
    EXPECT_TRUE(message.text.starts_with("Brelt on this laptop went silent at ")) << message.text;
    const Timestamp armedAt = rig.clock->now();
    EXPECT_EQ(m.silenceAlertDue(), addSeconds(armedAt, 1800));
    EXPECT_TRUE(m.silenceAlertStatus().starts_with("scheduled, due at ")) << m.silenceAlertStatus();

    // An hour armed, through grace and firing: still one message, always well ahead.
    rig.clock->advance(50 * 60);
    rig.unplug();
    ASSERT_TRUE(m.isFiring());
    rig.clock->advance(10 * 60);
    EXPECT_EQ(rig.kept(), 1U);
    EXPECT_EQ(rig.requestsTo("brelt-silent"), 5U) << "once at arming, then every quarter of an hour";
    EXPECT_EQ(m.silenceAlertDue(), addSeconds(armedAt, 3600 + 1800));

    m.setPasscodeEntry("1234");
    ASSERT_TRUE(m.disarm());
    rig.clock->advance(0);
    EXPECT_EQ(rig.kept(), 0U);
    EXPECT_EQ(m.silenceAlertDue(), std::nullopt);
    EXPECT_EQ(m.silenceAlertStatus(), "not scheduled (disarmed)");
    const std::size_t asked = rig.http->requests.size();
    rig.clock->advance(10 * 60);
    EXPECT_EQ(rig.http->requests.size(), asked) << "nothing more once disarmed";
}

TEST(ModelSilence, AServerThatAddsInsteadOfReplacingLeavesItOffWithTheNote) {
    SilenceRig rig;
    rig.ntfy.replaces = false;
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.clock->advance(5 * 60);
    EXPECT_EQ(rig.kept(), 0U) << "nothing scheduled that would flood the phone";
    EXPECT_EQ(m.silenceNote(), messages::silenceUnsupported);
    EXPECT_TRUE(rig.journal->contains(messages::silenceUnsupported));
    EXPECT_EQ(m.silenceAlertStatus(), "unavailable — the ntfy server cannot replace scheduled messages");

    // Within the day the server's answer is remembered: no probing at every arming.
    m.setPasscodeEntry("1234");
    ASSERT_TRUE(m.disarm());
    const std::size_t probes = rig.requestsTo("brelt-probe");
    rig.armOrFail();
    rig.clock->advance(0);
    EXPECT_EQ(rig.requestsTo("brelt-probe"), probes);
    EXPECT_EQ(m.silenceNote(), messages::silenceUnsupported);
}

TEST(ModelSilence, AnUnreachableServerAtArmingIsAskedAgainEachMinute) {
    SilenceRig rig;
    rig.ntfy.failure = AlertTransportError::network();
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.clock->advance(0);
    ASSERT_TRUE(m.silenceNote());
    EXPECT_TRUE(m.silenceNote()->starts_with("Brelt could not reach ")) << *m.silenceNote();
    EXPECT_EQ(m.silenceAlertStatus(), "not scheduled — the ntfy server could not be reached");
    rig.clock->advance(3 * 60);
    EXPECT_EQ(rig.kept(), 0U);
    rig.ntfy.failure.reset();
    rig.clock->advance(60);
    EXPECT_EQ(rig.kept(), 1U) << "the network came back";
    EXPECT_EQ(m.silenceNote(), std::nullopt);
}

TEST(ModelSilence, OffWhenSwitchedOffOrWithoutPhoneAlertsAndTheDelayIsTheOwners) {
    {
        SilenceRig rig;
        rig.preferences->enabled["silenceAlert"] = false;
        rig.start();
        rig.armOrFail();
        rig.clock->advance(5 * 60);
        EXPECT_TRUE(rig.http->requests.empty());
    }
    {
        SilenceRig rig;
        rig.preferences->enabled["alert"] = false;
        AppModel& m = rig.start();
        rig.armOrFail();
        rig.clock->advance(5 * 60);
        EXPECT_TRUE(rig.http->requests.empty());
        EXPECT_EQ(m.silenceAlertStatus(), "off (phone alerts are off)");
    }
    {
        SilenceRig rig;
        AppModel& m = rig.start();
        m.setSilenceMinutes(7);
        EXPECT_EQ(m.silenceMinutes(), 30) << "not one of the choices";
        m.setSilenceMinutes(5);
        EXPECT_EQ(m.silenceMinutes(), 30) << "no longer offered";
        m.setSilenceMinutes(10);
        EXPECT_EQ(rig.preferences->silence, 10);
        rig.armOrFail();
        m.setSilenceMinutes(30);
        EXPECT_EQ(m.silenceMinutes(), 10) << "locked while armed";
        rig.clock->advance(0);
        ASSERT_EQ(rig.kept(), 1U);
        EXPECT_EQ(rig.ntfy.scheduled.front().headers.at("In"), "10m");
    }
}

TEST(ModelSilence, SleepKeepsTheMessageAndWakingPushesItForwardAtOnce) {
    SilenceRig rig;
    rig.preferences->enabled["alert"] = true;
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.unplug();
    rig.clock->advance(20);
    ASSERT_TRUE(m.isFiring());
    rig.systemSleep->onWillSleep();
    rig.clock->advance(0);
    EXPECT_EQ(rig.kept(), 1U) << "a laptop that never wakes is still reported";
    rig.clock->advance(30);
    rig.systemSleep->onDidWake();
    rig.clock->advance(0);
    EXPECT_EQ(m.silenceAlertDue(), addSeconds(rig.clock->now(), 1800));
}

// GNOME and Plasma lock the screen as the laptop goes to sleep: with "Arm when the screen locks" that arms
// the alarm during a sleep the owner started. The alarm arms (the owner asked for the lock to arm it, and the
// laptop wakes protected), but that sleep is no silence: the message is scheduled at the wake.
TEST(ModelSilence, ArmedByTheLockThatComesWithASleepSchedulesNothingUntilTheWake) {
    SilenceRig rig;
    rig.preferences->enabled["armOnLock"] = true;
    AppModel& m = rig.start();
    rig.systemSleep->onWillSleep();
    rig.unlocks->lock();
    ASSERT_TRUE(m.state().isArmed());
    rig.clock->advance(0);
    EXPECT_EQ(rig.kept(), 0U);
    EXPECT_TRUE(rig.http->requests.empty()) << "nothing at all goes out while the laptop goes to sleep";
    EXPECT_EQ(m.silenceAlertStatus(), "not scheduled until the laptop wakes (armed as it went to sleep)");
    rig.clock->advance(8 * 3600); // the night; the phone hears nothing
    rig.systemSleep->onDidWake();
    rig.clock->advance(0);
    EXPECT_EQ(rig.kept(), 1U) << "awake and armed: kept from now on";
    EXPECT_EQ(m.silenceAlertDue(), addSeconds(rig.clock->now(), 1800));

    // Disarmed before it woke: nothing owed.
    SilenceRig early;
    early.preferences->enabled["armOnLock"] = true;
    AppModel& e = early.start();
    early.systemSleep->onWillSleep();
    early.unlocks->lock();
    early.unlocks->unlock();
    ASSERT_TRUE(e.state().isDisarmed());
    early.systemSleep->onDidWake();
    early.clock->advance(3600);
    EXPECT_TRUE(early.http->requests.empty());
}

// A day armed, with the probe, against a public server's anonymous allowance of 250 messages a day.
TEST(ModelSilence, ADayArmedCostsAFewMessagesAnHourAndLeavesTheAlarmItsReserve) {
    struct Case {
        int minutes;
        long long spent; // messages the went-silent alert spent in the day, the probe's two included
    };
    const Case cases[] = {{10, 250 - WentSilentAlert::reservedMessages}, {15, 194}, {30, 98}, {60, 50}};
    for (const Case& c : cases) {
        SilenceRig rig;
        rig.ntfy.quota = 250;
        rig.preferences->silence = c.minutes;
        AppModel& m = rig.start();
        rig.armOrFail();
        rig.clock->advance(24 * 3600 - 1);
        EXPECT_EQ(rig.ntfy.taken, c.spent) << c.minutes << " minutes";
        EXPECT_GE(*rig.ntfy.quota - rig.ntfy.taken, WentSilentAlert::reservedMessages) << c.minutes;
        EXPECT_EQ(m.silenceNote().has_value(), c.minutes == 10) << c.minutes;
    }
}

TEST(ModelSilence, ALowAllowanceOrARefusalForTheQuotaIsToldUnderTheSwitchAndInTheJournal) {
    {
        SilenceRig rig;
        rig.ntfy.quota = 250;
        rig.ntfy.taken = 240; // others on this network spent most of today's messages
        AppModel& m = rig.start();
        rig.armOrFail();
        rig.clock->advance(0);
        EXPECT_EQ(rig.kept(), 0U);
        const std::string note =
            "Brelt stopped keeping the went-silent alert: only 8 of today's messages are "
            "left on ntfy.sh, and they are kept for the alarm's own alerts and photographs.";
        EXPECT_EQ(m.silenceNote(), note);
        EXPECT_TRUE(rig.journal->contains(note));
        EXPECT_EQ(m.silenceAlertStatus(), "stopped — 8 of today's messages are left, kept for the alarm");
    }
    {
        SilenceRig rig;
        rig.ntfy.quota = 0; // spent before the probe
        AppModel& m = rig.start();
        rig.armOrFail();
        rig.clock->advance(0);
        EXPECT_EQ(m.silenceNote(), messages::silenceRateLimited);
        EXPECT_TRUE(rig.journal->contains(messages::silenceRateLimited));
        EXPECT_EQ(m.silenceAlertStatus(), "not scheduled — the ntfy server refuses more messages today");
        const std::size_t asked = rig.http->requests.size();
        rig.clock->advance(59 * 60);
        EXPECT_EQ(rig.http->requests.size(), asked) << "not every minute";
        rig.ntfy.quota = 250;
        rig.clock->advance(60);
        EXPECT_EQ(rig.kept(), 1U);
        EXPECT_EQ(m.silenceNote(), std::nullopt);
    }
}

TEST(ModelSilence, TheStatusStopsSayingDueOnceTheTimeHasPassed) {
    SilenceRig rig;
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.clock->advance(0);
    ASSERT_TRUE(m.silenceAlertStatus().starts_with("scheduled, due at "));
    rig.ntfy.failure = AlertTransportError::network();
    rig.clock->advance(30 * 60);
    EXPECT_EQ(m.silenceAlertDue(), std::nullopt);
    EXPECT_TRUE(m.silenceAlertStatus().starts_with("overdue since ")) << m.silenceAlertStatus();
}

TEST(ModelSilence, QuittingWaitsForACancellationStillUnderWay) {
    SilenceRig rig;
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.clock->advance(0);
    rig.http->delay = 1;
    m.setPasscodeEntry("1234");
    ASSERT_TRUE(m.disarm());
    bool quit = false;
    m.settleBeforeQuit([&] { quit = true; });
    rig.clock->advance(0.5);
    EXPECT_FALSE(quit);
    rig.clock->advance(1);
    EXPECT_TRUE(quit);
    EXPECT_EQ(rig.kept(), 0U);

    bool again = false;
    m.settleBeforeQuit([&] { again = true; });
    EXPECT_TRUE(again) << "nothing owed: at once";
}

} // namespace
} // namespace brelt::testing
