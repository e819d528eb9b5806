// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/WentSilentAlert.h"

#include "AlertFakes.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <string>

using namespace brelt;
using namespace brelt::testing;

namespace {

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>(clock);
    std::shared_ptr<WentSilentAlert> alert = std::make_shared<WentSilentAlert>(
        http, clock, [this](Timestamp t) { return std::to_string(secondsBetween(start, t)) + "s"; });
    Timestamp start = clock->now();

    Rig() {
        alert->configure(
            SilenceNotice{"http://ntfy.test/topic", std::nullopt, "brelt-silent-3f9a", "the desk laptop", 5});
    }
    std::string body(std::size_t i) const {
        const auto& b = *http->requests.at(i).body;
        return {b.begin(), b.end()};
    }
};

TEST(WentSilentAlert, KeepsOneMessageScheduledAndPushesItForwardEveryMinute) {
    Rig rig;
    rig.alert->keep();
    rig.clock->advance(0);
    ASSERT_EQ(rig.http->requests.size(), 1U);
    const HTTPRequest first = rig.http->requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.url, "http://ntfy.test/topic/brelt-silent-3f9a");
    EXPECT_EQ(first.headers.at("In"), "5m");
    EXPECT_EQ(first.headers.at("Priority"), "high");
    EXPECT_EQ(first.headers.at("Tags"), "rotating_light");
    EXPECT_EQ(rig.body(0), "Brelt on the desk laptop went silent at 0.000000s while armed — it may have been "
                           "switched off, put to sleep or taken out of network reach.");
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 300));

    rig.clock->advance(10 * 60);
    EXPECT_EQ(rig.http->requests.size(), 11U) << "one a minute, each under the same sequence ID";
    for (const auto& request : rig.http->requests) {
        EXPECT_EQ(request.url, first.url);
    }
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 600 + 300));

    // A minute the server cannot be reached: the message stays due where it was, the next minute moves it.
    rig.http->answers.push_back(AlertTransportError::network());
    rig.clock->advance(60);
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 600 + 300));
    rig.clock->advance(60);
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 720 + 300));

    rig.clock->advance(20);
    rig.alert->refreshNow();
    rig.clock->advance(0);
    EXPECT_EQ(rig.alert->dueAt(), addSeconds(rig.start, 740 + 300)) << "at once after a wake";
}

TEST(WentSilentAlert, CancelledOnDisarmUntilTheServerHasDoneIt) {
    Rig rig;
    rig.alert->keep();
    rig.clock->advance(90);
    const std::size_t published = rig.http->requests.size();
    rig.http->answers = {std::nullopt, AlertTransportError::network(), AlertTransportError::rejected(500)};
    // The first answer goes to the cancellation below; the failures make it try again each minute.
    rig.http->answers.pop_front();
    rig.alert->cancel();
    rig.clock->advance(0);
    EXPECT_EQ(rig.http->requests.back().method, "DELETE");
    EXPECT_EQ(rig.http->requests.back().url, "http://ntfy.test/topic/brelt-silent-3f9a");
    EXPECT_EQ(rig.alert->dueAt(), std::nullopt);
    rig.clock->advance(60);
    rig.clock->advance(60);
    rig.clock->advance(600);
    std::size_t deletes = 0;
    for (std::size_t i = published; i < rig.http->requests.size(); ++i) {
        EXPECT_EQ(rig.http->requests[i].method, "DELETE");
        ++deletes;
    }
    EXPECT_EQ(deletes, 3U) << "two failures, then done";
}

TEST(WentSilentAlert, AMissingMessageNeedsNoCancellingAndNothingIsSentWhenOff) {
    Rig rig;
    rig.alert->cancel();
    rig.clock->advance(0);
    EXPECT_TRUE(rig.http->requests.empty()) << "nothing was scheduled";
    rig.alert->keep();
    rig.clock->advance(0);
    rig.http->answers.push_back(AlertTransportError::rejected(404));
    rig.alert->cancel();
    rig.clock->advance(600);
    EXPECT_EQ(rig.http->requests.size(), 2U) << "a server that no longer has it: done";

    rig.alert->configure(std::nullopt);
    rig.alert->keep();
    rig.clock->advance(600);
    EXPECT_EQ(rig.http->requests.size(), 2U);
    EXPECT_FALSE(rig.alert->isKeeping());
}

} // namespace
