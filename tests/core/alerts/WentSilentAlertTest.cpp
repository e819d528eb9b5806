// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/WentSilentAlert.h"

#include "AlertFakes.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <string>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks the message that WentSilentAlert keeps scheduled on a server, to be delivered if the
// laptop stops pushing it forward. While kept, each push moves the due time on; disarming deletes
// the message, and a delete that fails is tried again. The tests step a manual clock through
// pushes, failures, quota limits and changes of settings. They then compare what the alert reports
// with what the fake scheduler really holds. The notice built here supplies the settings, with the
// topic and the delay open to change.
SilenceNotice notice(const std::string& topic = "topic", int delayMinutes = 30) {
    return SilenceNotice{"http://ntfy.test/" + topic,
                         "http://ntfy.test/v1/account",
                         std::nullopt,
                         "brelt-silent-3f9a",
                         "the desk laptop",
                         delayMinutes};
}

// Joins the alert to a fake server and counts its change callbacks. The clock comes first because
// the members after it are built from it.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>(clock);
    // The formatter reads start, which is initialised after the alert, so it may be called only
    // once the rig is fully built. Times come out as seconds since then.
    std::shared_ptr<WentSilentAlert> alert = std::make_shared<WentSilentAlert>(
        http, clock, [this](Timestamp t) { return std::to_string(secondsBetween(start, t)) + "s"; });
    Timestamp start = clock->now();
    FakeNtfyScheduler ntfy;
    int changes = 0;

    explicit Rig(SilenceNotice n = notice()) {
        alert->configure(std::move(n));
        // Set after configure(), so the count covers only what happens from here on.
        alert->setOnChange([this] { ++changes; });
        http->responder = [this](const HTTPRequest& r) { return ntfy.answer(r); };
    }
    // For requests that carry a body only: the optional is dereferenced without a check.
    std::string body(std::size_t i) const {
        const auto& b = *http->requests.at(i).body;
        return {b.begin(), b.end()};
    }
    std::size_t count(const std::string& method) const {
        return std::count_if(http->requests.begin(), http->requests.end(),
                             [&](const HTTPRequest& r) { return r.method == method; });
    }
    std::size_t kept() const { return ntfy.count("brelt-silent"); }
};

TEST(WentSilentAlert, KeepsOneMessageScheduledAndPushesItForwardAtHalfTheDelay) {
    Rig rig;
    rig.alert->keep();
    // A step of zero runs everything already due, here the allowance query and then the first
    // push.
    rig.clock->advance(0);
    ASSERT_EQ(rig.http->requests.size(), 2U);
    EXPECT_EQ(rig.http->requests[0].method, "GET") << "the allowance first";
    EXPECT_EQ(rig.http->requests[0].url, "http://ntfy.test/v1/account");
    const HTTPRequest first = rig.http->requests[1];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.url, "http://ntfy.test/topic/brelt-silent-3f9a");
    EXPECT_EQ(first.headers.at("In"), "30m");
    EXPECT_EQ(first.headers.at("Priority"), "high");
    EXPECT_EQ(first.headers.at("Tags"), "rotating_light");
    // The odd "0.000000s" is how std::to_string prints a double of zero in the rig's formatter.
    EXPECT_EQ(rig.body(1), "Brelt on the desk laptop went silent at 0.000000s while armed — it may have been "
                           "switched off, put to sleep or taken out of network reach.");
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 1800));

    // Pushes fall at 0, 15, 30, 45 and 60 minutes, which makes five. The last one, at 3600
    // seconds, sets the due time 1800 seconds further on.
    rig.clock->advance(60 * 60);
    EXPECT_EQ(rig.count("POST"), 5U) << "at arming, then every quarter of an hour";
    EXPECT_EQ(rig.kept(), 1U) << "each under the same sequence ID";
    EXPECT_EQ(rig.count("GET"), 2U) << "the allowance is read again after an hour";
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 3600 + 1800));

    // A push the server cannot take keeps the message where it was and is tried again a minute later.
    rig.ntfy.failure = AlertTransportError::network();
    // The push at 4500 seconds fails, so the due time stays at 5400. The retry at 4560 succeeds
    // and moves it to 6360.
    rig.clock->advance(15 * 60);
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 3600 + 1800));
    rig.ntfy.failure.reset();
    rig.clock->advance(60);
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 4560 + 1800));

    rig.clock->advance(20);
    // Only 20 seconds after a successful push, so this one cannot come from the regular timetable
    // or from a retry.
    rig.alert->refreshNow();
    rig.clock->advance(0);
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 4580 + 1800)) << "at once after a wake";
}

TEST(WentSilentAlert, PushesNeverComeMoreOftenThanTwelveAnHour) {
    // Half the delay, but not below 300 seconds: 15 minutes gives 450, while 2 minutes would give
    // 60 and is raised to 300. At 300 seconds there are twelve pushes an hour.
    const std::pair<int, double> cases[] = {{10, 300}, {15, 450}, {30, 900}, {60, 1800}, {2, 300}, {5, 300}};
    for (const auto& [minutes, seconds] : cases) {
        EXPECT_EQ(WentSilentAlert::refreshSeconds(minutes), seconds) << minutes;
    }
}

TEST(WentSilentAlert, ReadsWhatIsLeftFromTheServersAccountAnswer) {
    // A figure is believed only if the limit is a positive number and the remainder is present. A
    // remainder below zero reads as 0, which means "used up" and differs from having no figure at
    // all.
    const std::pair<std::string, std::optional<long long>> cases[] = {
        {R"({"limits":{"basis":"ip","messages":250},"stats":{"messages":40,"messages_remaining":210}})", 210},
        {R"({"limits":{"messages":250},"stats":{"messages_remaining":-3}})", 0},
        // No daily limit, or no figures: nothing to go by.
        {R"({"limits":{"messages":0},"stats":{"messages_remaining":0}})", std::nullopt},
        {R"({"limits":{},"stats":{"messages_remaining":9}})", std::nullopt},
        {R"({"limits":{"messages":"250"},"stats":{"messages_remaining":9}})", std::nullopt},
        {R"({"stats":{"messages_remaining":9}})", std::nullopt},
        {"<html>404</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [answer, remaining] : cases) {
        EXPECT_EQ(WentSilentAlert::messagesRemaining(Bytes(answer.begin(), answer.end())), remaining)
            << answer;
    }
}

TEST(WentSilentAlert, StopsAtTheReserveWithdrawsTheMessageAndResumesWhenTheAllowanceIsBack) {
    Rig rig;
    rig.ntfy.quota = 250;
    // Leaves three messages above the reserve. The pushes at 0, 15 and 30 minutes use them, and
    // the one due at 45 minutes is not made.
    rig.ntfy.taken = 250 - WentSilentAlert::reservedMessages - 3;
    rig.alert->keep();
    rig.clock->advance(30 * 60);
    EXPECT_EQ(rig.count("POST"), 3U) << "down to the reserve";
    rig.clock->advance(15 * 60);
    EXPECT_EQ(rig.count("POST"), 3U);
    ASSERT_TRUE(rig.alert->saving());
    EXPECT_EQ(rig.alert->saving()->remaining, WentSilentAlert::reservedMessages);
    EXPECT_EQ(rig.kept(), 0U) << "withdrawn: the phone is not told of a silence that is only thrift";
    // Both are empty: the message was withdrawn on purpose, so it is neither pending nor overdue.
    EXPECT_EQ(rig.alert->dueAt(), std::nullopt);
    EXPECT_EQ(rig.alert->overdueSince(), std::nullopt);
    EXPECT_GT(rig.changes, 0);

    // The alarm's own alerts still have their messages.
    const long long reserve = rig.ntfy.quota.value() - rig.ntfy.taken;
    EXPECT_EQ(reserve, WentSilentAlert::reservedMessages);
    // Five hours of saving may ask for the allowance, but must not spend a message from the
    // reserve.
    rig.clock->advance(5 * 3600);
    EXPECT_EQ(rig.ntfy.quota.value() - rig.ntfy.taken, reserve) << "asked each hour, nothing spent";

    // A new day.
    rig.ntfy.taken = 0;
    // The allowance is looked at once an hour while saving, so one more hour is enough to notice
    // the new figures and start keeping again.
    rig.clock->advance(3600);
    EXPECT_EQ(rig.alert->saving(), std::nullopt);
    EXPECT_EQ(rig.kept(), 1U);
    EXPECT_TRUE(rig.alert->dueAt());
}

TEST(WentSilentAlert, AServerThatRefusesForTheQuotaIsLeftAloneForAnHour) {
    Rig rig(SilenceNotice{"http://ntfy.test/topic", "", std::nullopt, "brelt-silent-3f9a", "x", 30});
    rig.alert->keep();
    rig.clock->advance(0);
    ASSERT_EQ(rig.kept(), 1U);
    EXPECT_EQ(rig.count("GET"), 0U) << "no account to ask";
    // Others on the same network spent the day's messages.
    rig.ntfy.quota = rig.ntfy.taken;
    rig.clock->advance(15 * 60);
    ASSERT_TRUE(rig.alert->saving());
    // No account was read, so the refusal itself is the only evidence, and there is no number to
    // report.
    EXPECT_EQ(rig.alert->saving()->remaining, std::nullopt);
    EXPECT_EQ(rig.http->requests.back().method, "DELETE");
    EXPECT_EQ(rig.kept(), 0U);
    const std::size_t asked = rig.count("POST");
    // Stops one minute short of an hour after the refusal; the 60 seconds that follow complete it
    // and bring exactly one new attempt.
    rig.clock->advance(59 * 60);
    EXPECT_EQ(rig.count("POST"), asked);
    rig.clock->advance(60);
    EXPECT_EQ(rig.count("POST"), asked + 1) << "tried once an hour";
}

TEST(WentSilentAlert, CancelledOnDisarmUntilTheServerHasDoneIt) {
    Rig rig;
    rig.alert->keep();
    rig.clock->advance(90);
    ASSERT_EQ(rig.kept(), 1U);
    const std::size_t published = rig.http->requests.size();
    rig.ntfy.failure = AlertTransportError::rejected(500);
    rig.alert->cancel();
    rig.clock->advance(0);
    EXPECT_EQ(rig.http->requests.back().method, "DELETE");
    EXPECT_EQ(rig.http->requests.back().url, "http://ntfy.test/topic/brelt-silent-3f9a");
    // The due time is cleared as soon as cancelling starts, though the server still holds the
    // message. isCancelling() is what tells that the work is unfinished.
    EXPECT_EQ(rig.alert->dueAt(), std::nullopt);
    EXPECT_TRUE(rig.alert->isCancelling());
    // The retry after one minute still meets the failure. The one after two minutes succeeds,
    // which gives the three requests counted below.
    rig.clock->advance(60);
    rig.ntfy.failure.reset();
    rig.clock->advance(60);
    // Ten idle minutes show that the retries stop after the success.
    rig.clock->advance(600);
    EXPECT_FALSE(rig.alert->isCancelling());
    EXPECT_EQ(rig.kept(), 0U);
    EXPECT_EQ(rig.http->requests.size(), published + 3) << "two failures, then done";
}

TEST(WentSilentAlert, ACancellationNeverOvertakesThePushBeforeIt) {
    Rig rig;
    // Each answer takes 2 seconds: the allowance runs from 0 to 2, the push from 2 to 4, and the
    // DELETE from 4 to 6.
    rig.http->delay = 2;
    rig.alert->keep();
    rig.clock->advance(3); // the allowance answered at 2; the push is on its way
    ASSERT_EQ(rig.http->requests.back().method, "POST");
    // If the DELETE went out now it could reach the server before the push, and the push would
    // then schedule a message that nobody cancels.
    rig.alert->cancel();
    rig.clock->advance(0.5);
    EXPECT_EQ(rig.http->requests.back().method, "POST") << "nothing more until the push is answered";
    rig.clock->advance(1);
    EXPECT_EQ(rig.http->requests.back().method, "DELETE");
    EXPECT_EQ(rig.alert->dueAt(), std::nullopt) << "the late answer does not schedule anything";
    rig.clock->advance(2);
    EXPECT_EQ(rig.kept(), 0U);
    EXPECT_FALSE(rig.alert->isCancelling());
}

TEST(WentSilentAlert, ACancellationOwedUnderOldSettingsOutlivesTheNextArming) {
    Rig rig;
    rig.alert->keep();
    rig.clock->advance(0);
    ASSERT_EQ(rig.kept(), 1U);
    // Disarmed offline; then a new topic, and armed again while the old message still waits.
    rig.ntfy.failure = AlertTransportError::network();
    rig.alert->cancel();
    rig.clock->advance(0);
    // The owed cancellation has to remember the old topic's URL. Were it to take the settings in
    // force at the retry, it would delete the new message and leave the old one.
    rig.alert->configure(notice("new-topic"));
    rig.alert->keep();
    rig.clock->advance(0);
    rig.ntfy.failure.reset();
    // One minute covers both retries: the DELETE for the old topic and the first push to the new
    // one.
    rig.clock->advance(60);
    EXPECT_EQ(rig.ntfy.count("brelt-silent"), 1U);
    ASSERT_EQ(rig.ntfy.scheduled.size(), 1U);
    EXPECT_EQ(rig.ntfy.scheduled[0].topicURL, "http://ntfy.test/new-topic") << "the old one is cancelled";
    EXPECT_FALSE(rig.alert->isCancelling());

    // Armed again under the same settings: the retry must not cancel what is kept now.
    rig.ntfy.failure = AlertTransportError::network();
    rig.alert->cancel();
    rig.clock->advance(0);
    rig.ntfy.failure.reset();
    // Topic and sequence are the same as before, so the owed DELETE would now hit the message
    // being kept. Arming again therefore has to drop it, and ten minutes leave ample time for a
    // stray retry to show.
    rig.alert->keep();
    rig.clock->advance(10 * 60);
    EXPECT_EQ(rig.kept(), 1U);
    EXPECT_FALSE(rig.alert->isCancelling());
}

TEST(WentSilentAlert, APushNotMadeInTimeIsNoLongerReportedAsScheduled) {
    // With a delay of 10 minutes the message is due at 600 seconds and the first push forward at
    // 300, so failing from the start leaves several attempts before it is due.
    Rig rig(notice("topic", 10));
    rig.alert->keep();
    rig.clock->advance(0);
    const Timestamp due = addSeconds(rig.start, 600);
    ASSERT_EQ(rig.alert->dueAt(), due);
    rig.ntfy.failure = AlertTransportError::network();
    const int before = rig.changes;
    rig.clock->advance(600);
    // Once the due time passes without a push, the same instant moves from dueAt() to
    // overdueSince(), so the two do not both claim the message.
    EXPECT_EQ(rig.alert->dueAt(), std::nullopt);
    EXPECT_EQ(rig.alert->overdueSince(), due);
    EXPECT_GT(rig.changes, before) << "told when it passed, not at the next push";
    rig.ntfy.failure.reset();
    // Retries go on after the message is overdue, and the first that succeeds clears the overdue
    // mark and sets a new due time.
    rig.clock->advance(60);
    EXPECT_EQ(rig.alert->overdueSince(), std::nullopt);
    EXPECT_TRUE(rig.alert->dueAt());
}

TEST(WentSilentAlert, NothingIsSentWhenOffAndAMissingMessageNeedsNoCancelling) {
    Rig rig;
    rig.alert->cancel();
    rig.clock->advance(0);
    EXPECT_TRUE(rig.http->requests.empty()) << "nothing was scheduled";
    rig.alert->keep();
    rig.clock->advance(0);
    // The alert is not told of this, so it still sends its DELETE. The server's answer that there
    // is nothing to delete has to end the cancelling, or it would retry without end.
    rig.ntfy.scheduled.clear(); // delivered, say
    rig.alert->cancel();
    rig.clock->advance(600);
    EXPECT_FALSE(rig.alert->isCancelling()) << "a server that no longer has it: done";
    const std::size_t sent = rig.http->requests.size();

    // Without settings keep() does nothing: no request leaves and isKeeping() stays false,
    // although keep() was called.
    rig.alert->configure(std::nullopt);
    rig.alert->keep();
    rig.clock->advance(600);
    EXPECT_EQ(rig.http->requests.size(), sent);
    EXPECT_FALSE(rig.alert->isKeeping());
}

} // namespace
