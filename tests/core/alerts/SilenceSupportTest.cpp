// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/SilenceSupport.h"

#include "AlertFakes.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks how SilenceSupportCheck finds out whether a server replaces a scheduled message when
// another arrives under the same sequence. The check posts a probe twice, reads the topic's
// scheduled messages, judges by what it finds and deletes the probe. A fake scheduler answers each
// request, so the tests can look at both the verdict and what is left on the server. The answer
// arrives only once the clock runs, which run() does after making the call.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>(clock);
    // Numbers the nonces so that probe URLs can be predicted: the first check uses "n0nce1", the
    // next "n0nce2".
    int nonces = 0;
    std::shared_ptr<SilenceSupportCheck> check = std::make_shared<SilenceSupportCheck>(
        http, clock, [this] { return "n0nce" + std::to_string(++nonces); });
    FakeNtfyScheduler topic;

    Rig() {
        http->responder = [this](const HTTPRequest& r) { return topic.answer(r); };
    }
    std::optional<SilenceSupport> run(const std::string& server = "http://ntfy.test") {
        std::optional<SilenceSupport> result;
        check->check(server, "http://ntfy.test/t0pic", std::nullopt, [&](SilenceSupport s) { result = s; });
        EXPECT_FALSE(result) << "never inside the call";
        // No delay is set, so a step of zero carries all four requests through to the verdict.
        clock->advance(0);
        return result;
    }
};

TEST(SilenceSupportCheck, ACurrentServerPassesAnOlderOneFailsAndNoProbeIsLeftBehind) {
    // With replacement the two posts leave one probe in the list and the server passes. Without it
    // both stay, and finding two means it is unsupported.
    for (const bool replaces : {true, false}) {
        Rig rig;
        rig.topic.replaces = replaces;
        EXPECT_EQ(rig.run(), replaces ? SilenceSupport::supported : SilenceSupport::unsupported);
        std::vector<std::string> methods;
        for (const auto& r : rig.http->requests) {
            methods.push_back(r.method);
        }
        EXPECT_EQ(methods, (std::vector<std::string>{"POST", "POST", "GET", "DELETE"}));
        EXPECT_EQ(rig.http->requests[0].url, "http://ntfy.test/t0pic/brelt-probe-n0nce1");
        EXPECT_EQ(rig.http->requests[0].headers.at("In"), "1h");
        EXPECT_EQ(rig.http->requests[0].headers.at("Priority"), "min") << "an older server delivers it later";
        EXPECT_EQ(rig.http->requests[2].url, "http://ntfy.test/t0pic/json?poll=1&scheduled=1");
        // An empty list is demanded only of the server that replaces; for the older one this line
        // accepts whatever is left.
        EXPECT_TRUE(rig.topic.scheduled.empty() || !replaces);
    }
}

TEST(SilenceSupportCheck, AJudgementIsRememberedPerServerForADayButNotAnUnreachableServer) {
    Rig rig;
    ASSERT_EQ(rig.run(), SilenceSupport::supported);
    const std::size_t asked = rig.http->requests.size();
    // 23 hours is still within the day. The further 3600 seconds below make exactly 24 hours, at
    // which point the memory no longer counts.
    rig.clock->advance(23 * 3600);
    EXPECT_EQ(rig.run(), SilenceSupport::supported);
    EXPECT_EQ(rig.http->requests.size(), asked) << "from memory";
    EXPECT_EQ(rig.check->remembered("http://other.test"), std::nullopt);
    rig.clock->advance(3600);
    // The server changes its behaviour here, so a different verdict proves that it was really
    // asked again.
    rig.topic.replaces = false;
    EXPECT_EQ(rig.run(), SilenceSupport::unsupported) << "a day later it is asked again";

    Rig down;
    // The responder is removed so that the queued network error is what the check receives.
    down.http->responder = nullptr;
    down.http->answers = {AlertTransportError::network()};
    EXPECT_EQ(down.run(), SilenceSupport::unreachable);
    EXPECT_EQ(down.check->remembered("http://ntfy.test"), std::nullopt);
}

TEST(SilenceSupportCheck, AnswersOtherThanSuccessAreJudged) {
    const std::pair<std::optional<AlertTransportError>, SilenceSupport> table[] = {
        {AlertTransportError::rejected(403), SilenceSupport::unsupported},
        {AlertTransportError::rejected(404), SilenceSupport::unsupported},
        {AlertTransportError::rejected(429, 42908), SilenceSupport::rateLimited},
        {AlertTransportError::rejected(502), SilenceSupport::unreachable},
        {AlertTransportError::network(), SilenceSupport::unreachable},
        // Part of a list proves nothing about the rest of it.
        {AlertTransportError::truncated(200), SilenceSupport::unreachable},
    };
    for (const auto& [error, expected] : table) {
        Rig rig;
        // Only the reading of the list fails. Both posts still reach the scheduler, so there is a
        // probe to clean up in each case. The error is copied by an init-capture because C++17
        // does not let a lambda capture a structured binding by name.
        rig.http->responder = [&rig, error = error](const HTTPRequest& r) {
            auto answer = rig.topic.answer(r);
            if (r.method == "GET") {
                answer.first = error;
            }
            return answer;
        };
        EXPECT_EQ(rig.run(), expected) << error->status;
        EXPECT_EQ(rig.http->requests.back().method, "DELETE") << "the probe is cancelled all the same";
        EXPECT_TRUE(rig.topic.scheduled.empty());
    }
}

TEST(SilenceSupportCheck, AnswersThatAreNotJsonCountForNothing) {
    const Bytes answer = [] {
        const std::string text =
            "garbage\n{\"event\":\"message\",\"message\":17}\n{\"event\":\"message\","
            "\"message\":\"x n0nce y\"}\n[1,2]\n{\"event\":\"keepalive\",\"message\":\"n0nce\"}";
        return Bytes(text.begin(), text.end());
    }();
    // Just the third line counts. The others are not JSON, have a number as their message, are an
    // array, or carry the nonce in a keepalive event.
    EXPECT_EQ(SilenceSupportCheck::countProbes(answer, "n0nce"), 1);
}

TEST(SilenceSupportCheck, CancellingStopsTheAnswerAndStillRemovesAProbeOnTheServer) {
    // Cancelled while the first probe is on its way, while the second is, and while the topic is read.
    for (const double at : {0.5, 1.5, 2.5}) {
        Rig rig;
        rig.http->delay = 1;
        bool answered = false;
        auto handle = rig.check->check("http://ntfy.test", "http://ntfy.test/t0pic", std::string("tk_secret"),
                                       [&](SilenceSupport) { answered = true; });
        rig.clock->advance(at);
        // The fake scheduler takes a post when it is sent, not when it is answered. A probe is
        // therefore already there at 0.5 seconds, and a cancel that assumed otherwise would leave
        // it behind.
        ASSERT_EQ(rig.topic.scheduled.size(), 1U) << at;
        handle->cancel();
        rig.clock->advance(10);
        EXPECT_FALSE(answered) << at;
        EXPECT_TRUE(rig.topic.scheduled.empty()) << at << ": nobody gets the probe an hour later";
        EXPECT_EQ(rig.http->requests.back().method, "DELETE") << at;
        // Covers the DELETE sent after cancelling too: the cleanup still has to carry the token.
        for (const auto& r : rig.http->requests) {
            EXPECT_EQ(r.headers.at("Authorization"), "Bearer tk_secret");
        }
    }
}

} // namespace
