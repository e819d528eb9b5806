// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertResponse.h"
#include "alerts/NtfyTransport.h"
#include "alerts/TopicStore.h"

#include "AlertFakes.h"
#include "ManualClock.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <regex>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks the path of an alert: how the startup decision treats the stored topic, how AlertResponse
// turns an alarm into a payload, and how NtfyTransport turns a payload into HTTP requests. The
// fakes share a manual clock, so work put off to a later turn happens only when a test calls
// runDue() or advance(). Tests use that gap to look at the state before a send begins, or to
// cancel it midway. The sample photographs differ only in their last byte, which is enough to
// prove which were sent and in what order.
Bytes image(int n) {
    return Bytes{0xFF, 0xD8, static_cast<std::uint8_t>(n)};
}

// Parsing is exact: "Critical" with a capital gives nothing and is not folded to lower case.
// Rejections are equal only when their status is equal too.
TEST(AlertTypes, UrgencyRawValuesAndErrorEquality) {
    EXPECT_EQ(alertUrgency("critical"), AlertUrgency::critical);
    EXPECT_EQ(alertUrgency("normal"), AlertUrgency::normal);
    EXPECT_EQ(alertUrgency("Critical"), std::nullopt);
    EXPECT_EQ(alertUrgency(""), std::nullopt);
    EXPECT_EQ(rawValue(AlertUrgency::high), "high");
    EXPECT_EQ(AlertTransportError::rejected(404), AlertTransportError::rejected(404));
    EXPECT_NE(AlertTransportError::rejected(404), AlertTransportError::rejected(500));
    EXPECT_NE(AlertTransportError::rejected(404), AlertTransportError::network());
}

// Holds one transport's surroundings. The clock is declared before the HTTP fake because members
// are initialised in that order and the fake is built from the clock.
struct NtfyRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>(clock);
    // Two layers with different meanings: the outer one is empty until the completion runs, and
    // the inner one is empty when the send succeeded. A plain optional could not tell "not
    // finished" from "finished without error".
    std::optional<std::optional<AlertTransportError>> outcome;
    // Captures this, so the rig has to stay where it is and outlive any send that may still
    // complete.
    TransportCompletion record = [this](std::optional<AlertTransportError> e) { outcome = e; };
    // The server address ends in a slash here, while the expected URLs have just one slash before
    // the topic, so joining must not double it.
    NtfyTransport transport(std::string topic, std::optional<std::string> token = std::nullopt) {
        return NtfyTransport(std::move(topic), http, "https://alerts.example/", std::move(token), clock);
    }
};

TEST(NtfyTransport, MessageThenOnePutPerPhotographInOrder) {
    NtfyRig r;
    auto ntfy = r.transport("abc123");
    EXPECT_EQ(ntfy.identifier(), "ntfy");
    EXPECT_TRUE(ntfy.isConfigured());
    const AlertPayload payload{"Brelt",     "The lid was closed.",          AlertUrgency::critical,
                               Timestamp(), {image(1), image(2), image(3)}, {},
                               {}};
    ntfy.send(payload, r.record);
    EXPECT_FALSE(r.outcome) << "never completes inside the call";
    // The HTTP fake has no delay set, so one call carries the whole chain through: the message,
    // three photographs and the completion.
    r.clock->runDue();
    // The outer layer is asserted first, since reading the inner one is valid only once the
    // completion has run.
    ASSERT_TRUE(r.outcome);
    EXPECT_FALSE(*r.outcome);
    ASSERT_EQ(r.http->requests.size(), 4u);
    const auto& post = r.http->requests[0];
    EXPECT_EQ(post.url, "https://alerts.example/abc123");
    EXPECT_EQ(post.method, "POST");
    // The whole map is compared, so an extra header, such as an Authorization without a token,
    // would fail the test.
    EXPECT_EQ(post.headers, (std::map<std::string, std::string>{
                                {"Title", "Brelt"}, {"Priority", "5"}, {"Tags", "rotating_light"}}));
    EXPECT_EQ(post.body, Bytes(payload.body.begin(), payload.body.end()));
    // Request 0 is the message, so photograph i is request i and the file names count from 1.
    for (int i = 1; i <= 3; ++i) {
        const auto& put = r.http->requests[i];
        EXPECT_EQ(put.url, post.url);
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.headers,
                  (std::map<std::string, std::string>{{"Filename", "alarm-" + std::to_string(i) + ".jpg"}}));
        EXPECT_EQ(put.body, image(i));
    }
}

TEST(NtfyTransport, PriorityPerUrgencyAndTheTokenOnEveryRequest) {
    for (auto [urgency, priority] : {std::pair{AlertUrgency::normal, "3"}, std::pair{AlertUrgency::high, "4"},
                                     std::pair{AlertUrgency::critical, "5"}}) {
        // A fresh rig for each urgency keeps the request count at two: one message and one
        // photograph.
        NtfyRig r;
        auto ntfy = r.transport("t", "secret-token");
        ntfy.send({"Brelt", "x", urgency, Timestamp(), {image(1)}, {}, {}}, r.record);
        r.clock->runDue();
        ASSERT_EQ(r.http->requests.size(), 2u);
        EXPECT_EQ(r.http->requests[0].headers.at("Priority"), priority);
        for (const auto& request : r.http->requests) {
            EXPECT_EQ(request.headers.at("Authorization"), "Bearer secret-token");
        }
    }
}

TEST(NtfyTransport, ARejectedPhotographStopsTheRest) {
    NtfyRig r;
    // Answers are used up in order: the message and the first photograph succeed, the second
    // photograph gets 413. That makes three requests, and the error becomes the outcome of the
    // whole send.
    r.http->answers = {std::nullopt, std::nullopt, AlertTransportError::rejected(413)};
    auto ntfy = r.transport("t");
    ntfy.send({"Brelt", "x", AlertUrgency::critical, Timestamp(), {image(1), image(2), image(3)}, {}, {}},
              r.record);
    r.clock->runDue();
    ASSERT_TRUE(r.outcome);
    EXPECT_EQ(*r.outcome, AlertTransportError::rejected(413));
    EXPECT_EQ(r.http->requests.size(), 3u) << "the third photograph is not sent";
}

TEST(NtfyTransport, EmptyTopicIsNotConfiguredAndSendsNothing) {
    NtfyRig r;
    auto ntfy = r.transport("");
    EXPECT_FALSE(ntfy.isConfigured());
    ntfy.send({"Brelt", "x", AlertUrgency::normal, Timestamp(), {}, {}, {}}, r.record);
    // Even a failure known beforehand is reported on a later turn, so a caller need not expect its
    // completion to run inside send().
    EXPECT_FALSE(r.outcome);
    r.clock->runDue();
    ASSERT_TRUE(r.outcome);
    EXPECT_EQ(*r.outcome, AlertTransportError::notConfigured());
    EXPECT_TRUE(r.http->requests.empty());
}

TEST(NtfyTransport, CancelAbortsTheRequestInFlight) {
    NtfyRig r;
    // The answer would come at 5 seconds and the cancel comes at 1, so the message is certain to
    // be in flight.
    r.http->delay = 5;
    auto ntfy = r.transport("t");
    auto handle = ntfy.send({"Brelt", "x", AlertUrgency::normal, Timestamp(), {image(1)}, {}, {}}, r.record);
    r.clock->advance(1);
    handle->cancel();
    // The clock has not moved since cancel(), so the completion ran inside that call, reporting a
    // network error.
    ASSERT_TRUE(r.outcome);
    EXPECT_EQ(*r.outcome, AlertTransportError::network());
    // Runs well past the 5 seconds to show that neither a late answer nor the cancelled send goes
    // on to the photograph.
    r.clock->advance(10);
    EXPECT_EQ(r.http->requests.size(), 1u);
}

TEST(NtfyTransport, TopicsAreFreshLowerCaseHexAndStayOnePathSegment) {
    const auto a = NtfyTransport::generateTopic();
    const auto b = NtfyTransport::generateTopic();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Exactly 32 hex digits, which is 128 bits, with no capitals.
    const std::regex hex("^[0-9a-f]{32}$");
    EXPECT_TRUE(std::regex_match(*a, hex));
    EXPECT_TRUE(std::regex_match(*b, hex));
    NtfyRig r;
    // Whatever a hand-edited keyring holds, the topic is one path segment of the server's URL.
    const std::pair<const char*, const char*> topics[] = {
        {"../admin?x=1 y", "https://alerts.example/..%2Fadmin%3Fx%3D1%20y"},
        {".", "https://alerts.example/%2E"},
        {"..", "https://alerts.example/%2E%2E"},
        {"...", "https://alerts.example/..."},
        {"a.b", "https://alerts.example/a.b"},
    };
    for (const auto& [topic, url] : topics) {
        EXPECT_EQ(r.transport(topic).topicURL(), url) << topic;
    }
}

// With alerts off the stored topic does not matter. With alerts on, only a definite "not found"
// mints a new topic; a read that failed pauses instead, whatever its status code, so a topic that
// may still exist is not replaced.
TEST(AlertStartupDecision, Table) {
    using K = AlertStartupDecision::Kind;
    struct Case {
        bool enabled;
        TopicRead read;
        AlertStartupDecision expected;
    };
    const Case cases[] = {
        {false, TopicRead::found("t"), {K::leaveOff, {}}},
        {false, TopicRead::notFound(), {K::leaveOff, {}}},
        {true, TopicRead::found("t"), {K::use, "t"}},
        {true, TopicRead::notFound(), {K::mint, {}}},
        {true, TopicRead::unreadable(0), {K::pauseUnreadable, {}}},
        {true, TopicRead::unreadable(-26002), {K::pauseUnreadable, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlertStartupDecision::decide(c.enabled, c.read), c.expected);
    }
}

// Stands in for the evidence store: it hands out preset photographs and notes how many were asked
// for. Saving and listing do nothing.
class FakeEvidence final : public EvidenceStoring {
public:
    std::optional<std::filesystem::path> save(const EvidenceItem&) override { return std::nullopt; }
    std::vector<std::filesystem::path> allItems() const override { return {}; }
    std::vector<Bytes> recentJPEGs(int limit) const override {
        lastLimit = limit;
        // Returns the front of the list, capped at its size so that a limit of 3 with one
        // photograph does not run past the end.
        return std::vector<Bytes>(photographs.begin(),
                                  photographs.begin() + std::min<std::size_t>(limit, photographs.size()));
    }
    const std::filesystem::path& directoryURL() const override { return dir; }
    std::vector<Bytes> photographs;
    // Mutable because recentJPEGs() is const. The initial -1 means it has not been asked.
    mutable int lastLimit = -1;
    std::filesystem::path dir;
};

// Wires a real AlertResponse to fakes, which the tests reach through shared pointers after handing
// them over. A context takes its time from the same clock, so firedAt can be compared exactly.
struct AlertRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeEvidence> evidence = std::make_shared<FakeEvidence>();
    std::shared_ptr<AlertResponse> alert = std::make_shared<AlertResponse>(transport, evidence, clock);
    AlarmContext context(const char* trigger) { return {TriggerID(trigger), clock->now()}; }
};

TEST(AlertResponse, BodyPerTriggerAndPhotographsWhenIncluded) {
    struct Case {
        const char* trigger;
        const char* body;
    };
    const Case cases[] = {{"power", "The charger was unplugged."},
                          {"lid", "The lid was closed."},
                          {"motion", "The laptop was moved."},
                          {"Power", "The alarm was triggered."},
                          {"camera", "The alarm was triggered."}};
    for (const Case& c : cases) {
        AlertRig r;
        // Four are on offer and three may go, so the last one, image(0), must be missing from the
        // payload.
        r.evidence->photographs = {image(3), image(2), image(1), image(0)};
        r.alert->setIncludesPhotographs(true);
        const auto context = r.context(c.trigger);
        r.alert->fire(context);
        EXPECT_TRUE(r.transport->sent.empty()) << "the send starts on a later turn";
        r.clock->runDue();
        ASSERT_EQ(r.transport->sent.size(), 1u);
        const AlertPayload& p = r.transport->sent[0].payload;
        EXPECT_EQ(p, (AlertPayload{"Brelt",
                                   c.body,
                                   AlertUrgency::critical,
                                   context.firedAt,
                                   {image(3), image(2), image(1)},
                                   {},
                                   {}}))
            << c.trigger;
        EXPECT_EQ(r.evidence->lastLimit, 3);
    }
}

TEST(AlertResponse, NoPhotographsUnlessIncludedAndNothingWithoutATopic) {
    AlertRig r;
    EXPECT_EQ(r.alert->identifier(), "alert");
    EXPECT_FALSE(r.alert->isEnabled());
    EXPECT_FALSE(r.alert->includesPhotographs());
    r.evidence->photographs = {image(1)};
    // The send goes out although isEnabled() has just returned false: fire() does not consult that
    // switch, while the sleep notice tested further down does.
    r.alert->fire(r.context("lid"));
    r.clock->runDue();
    ASSERT_EQ(r.transport->sent.size(), 1u);
    EXPECT_TRUE(r.transport->sent[0].payload.images.empty());

    // The first send has not been finished, so its handle would show a cancellation if the second
    // fire() touched it.
    r.transport->configured = false;
    r.alert->fire(r.context("lid"));
    r.clock->runDue();
    EXPECT_EQ(r.transport->sent.size(), 1u);
    EXPECT_FALSE(r.transport->sent[0].handle->cancelled) << "an unconfigured fire cancels nothing";
}

TEST(AlertResponse, ResetAndRefireAbandonTheSendInFlight) {
    AlertRig r;
    r.alert->fire(r.context("power"));
    r.clock->runDue();
    r.alert->fire(r.context("lid"));
    // The old send is cancelled inside fire() itself, before the clock moves; the new one begins
    // only on the next turn.
    EXPECT_TRUE(r.transport->sent[0].handle->cancelled);
    r.clock->runDue();
    ASSERT_EQ(r.transport->sent.size(), 2u);
    EXPECT_EQ(r.transport->sent[1].payload.body, "The lid was closed.");
    r.alert->reset();
    EXPECT_TRUE(r.transport->sent[1].handle->cancelled);

    r.alert->fire(r.context("motion"));
    // There is no handle to cancel yet, so reset() has to drop the queued start as well. Otherwise
    // a message would leave after the alarm was reset.
    r.alert->reset(); // before the send even began
    r.clock->runDue();
    EXPECT_EQ(r.transport->sent.size(), 2u);
}

TEST(AlertResponse, ASendKeepsTheTransportItStartedWith) {
    AlertRig r;
    auto other = std::make_shared<FakeTransport>();
    r.alert->fire(r.context("power"));
    // The swap falls between fire() and the turn on which the send starts. The transport is
    // therefore settled when the alarm fires, not looked up later.
    r.alert->replaceTransport(other);
    r.clock->runDue();
    EXPECT_EQ(r.transport->sent.size(), 1u);
    EXPECT_TRUE(other->sent.empty());
}

TEST(AlertResponse, TestAlertAndSleepNotice) {
    AlertRig r;
    std::optional<bool> delivered;
    // Unlike fire(), a test alert reaches the transport inside the call, so no clock step is
    // needed before looking at it.
    r.alert->sendTest([&](bool ok) { delivered = ok; });
    ASSERT_EQ(r.transport->sent.size(), 1u) << "sent although alerts are switched off";
    EXPECT_EQ(r.transport->sent[0].payload, (AlertPayload{"Brelt",
                                                          "Test alert — your laptop can reach you.",
                                                          AlertUrgency::normal,
                                                          r.clock->now(),
                                                          {},
                                                          {},
                                                          {}}));
    // Finishing without an error reports true, and the notConfigured error below reports false.
    // The caller learns only whether it was delivered, not why it failed.
    r.transport->sent[0].handle->finish(std::nullopt);
    EXPECT_EQ(delivered, true);
    r.alert->sendTest([&](bool ok) { delivered = ok; });
    r.transport->sent[1].handle->finish(AlertTransportError::notConfigured());
    EXPECT_EQ(delivered, false);

    // The switch is off by default, and this notice obeys it, so the count stays at the two test
    // alerts.
    r.alert->sendSleepNotice();
    EXPECT_EQ(r.transport->sent.size(), 2u) << "no notice while alerts are off";
    r.alert->setEnabled(true);
    r.alert->sendSleepNotice();
    ASSERT_EQ(r.transport->sent.size(), 3u);
    EXPECT_EQ(r.transport->sent[2].payload.body,
              "The laptop went to sleep — the siren stopped. It sounds again when the lid is opened.");
    EXPECT_EQ(r.transport->sent[2].payload.urgency, AlertUrgency::normal);
}

} // namespace
