// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertResponse.h"
#include "alerts/NtfyTransport.h"
#include "alerts/SilenceSupport.h"
#include "common/SystemClock.h"
#include "evidence/EvidenceStore.h"
#include "net/QtNetworkHTTPClient.h"

#include "NtfyTestServer.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace brelt;
using namespace brelt::testing;
using namespace std::chrono_literals;

namespace {

using Outcome = std::optional<std::optional<AlertTransportError>>;

// Returns two layers: the outer optional is empty if the completion did not come within timeoutMs,
// and the inner one holds the error, or nothing on success. Callers assert the outer layer before
// they read the inner one, so a timeout fails the test instead of passing for success.
Outcome performAndWait(HTTPPosting& http, const HTTPRequest& request, int timeoutMs = 10000) {
    Outcome outcome;
    http.perform(request, [&](std::optional<AlertTransportError> e) { outcome = e; });
    EXPECT_FALSE(outcome) << "never completes inside the call";
    spinUntil([&] { return outcome.has_value(); }, timeoutMs);
    return outcome;
}

// The default body is the two bytes "hi". Passing std::nullopt asks for a request without a body,
// which is not the same as an empty one.
HTTPRequest post(const std::string& url, std::optional<Bytes> body = Bytes{'h', 'i'}) {
    return HTTPRequest{url, "POST", {{"Title", "Brelt"}}, std::move(body)};
}

TEST(QtNetworkHTTPClient, StatusesMapToSuccessOrRejected) {
    NtfyTestServer server;
    QtNetworkHTTPClient http;
    struct Case {
        int status;
        // Empty means the status counts as success; otherwise it is the exact error, with both the
        // HTTP status and the server's own code.
        std::optional<AlertTransportError> expected;
    };
    const Case cases[] = {{200, std::nullopt},
                          {204, std::nullopt},
                          {299, std::nullopt},
                          // The server's own code comes from the error's body, as ntfy sends it.
                          {300, AlertTransportError::rejected(300, 30000)},
                          {404, AlertTransportError::rejected(404, 40400)},
                          {500, AlertTransportError::rejected(500, 50000)},
                          {429, AlertTransportError::rejected(429, 42908)}};
    for (const Case& c : cases) {
        // The expected code is scripted into the server's answer, so it has to travel through the
        // response to match. The 429 row shows that it is really read: 42908 is not 429 times 100,
        // so a client that worked the code out from the status would pass the other error rows and
        // fail this one.
        server.script({{"*", {{"status", c.status}, {"code", c.expected ? c.expected->code : 0}}}});
        const auto outcome = performAndWait(http, post(server.baseURL() + "/topic"));
        ASSERT_TRUE(outcome) << c.status;
        EXPECT_EQ(*outcome, c.expected) << c.status;
    }
    // A 1xx answer is never the final one: Qt 6.4 takes it as a rejection, Qt 6.8 waits on for a final answer
    // and, when the connection ends instead, reports the network. Either is a failure, which is what counts.
    server.script({{"*", {{"status", 199}}}});
    const auto interim = performAndWait(http, post(server.baseURL() + "/topic"));
    ASSERT_TRUE(interim);
    EXPECT_TRUE(*interim == AlertTransportError::rejected(199) || *interim == AlertTransportError::network())
        << "a 1xx answer is no success";
}

TEST(QtNetworkHTTPClient, SendsMethodHeadersAndBodyAsGivenAndNoBodyWhenNone) {
    NtfyTestServer server;
    QtNetworkHTTPClient http;
    // The body is no valid text and has a zero byte in the middle, so a client that handled it as
    // a string would cut or change it. The assertion here only proves completion; what was sent is
    // checked on the server's side below.
    ASSERT_TRUE(performAndWait(http, HTTPRequest{server.baseURL() + "/t",
                                                 "PUT",
                                                 {{"Filename", "alarm-1.jpg"}},
                                                 Bytes{0xFF, 0xD8, 0x00, 0xFF}}));
    ASSERT_TRUE(performAndWait(http, post(server.baseURL() + "/t", std::nullopt)));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].path, "/t");
    EXPECT_EQ(requests[0].headers.at("Filename"), "alarm-1.jpg");
    EXPECT_EQ(requests[0].body, QByteArray::fromHex("ffd800ff"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_TRUE(requests[1].body.isEmpty());
    const auto length = requests[1].headers.find("Content-Length");
    // A request without a body may leave the length out or give it as 0; both are accepted.
    EXPECT_TRUE(length == requests[1].headers.end() || length->second == "0");
    // The test sets no content type, so one seen here would have been added on the client's side.
    EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
}

TEST(QtNetworkHTTPClient, FailuresOnTheWayAreNetwork) {
    // A limit far below the 5 scripted for the delayed and the stalled answer, so the client gives
    // up before the server is done.
    QtNetworkHTTPClient http(0.5);
    // A port nobody listens on: take a free one and close it again.
    QTcpServer probe;
    // Without a port argument Qt lets the system pick a free one, so the test does not depend on a
    // fixed number.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    auto refused = performAndWait(http, post("http://127.0.0.1:" + std::to_string(closedPort) + "/t"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, AlertTransportError::network());

    // A server of its own for each case: the client may retry a dropped request on a new connection.
    const std::pair<const char*, nlohmann::json> cases[] = {{"dropped", {{"drop", true}}},
                                                            {"no answer in time", {{"delay", 5}}},
                                                            {"answer stalls", {{"stall", 5}}}};
    for (const auto& [what, action] : cases) {
        NtfyTestServer server;
        server.script({{"*", action}});
        // The wait has to outlast the client's own limit, or the outer optional would still be
        // empty and the assertion would fail before the error is looked at.
        auto outcome = performAndWait(http, post(server.baseURL() + "/t"), 5000);
        ASSERT_TRUE(outcome) << what;
        EXPECT_EQ(*outcome, AlertTransportError::network()) << what;
    }
    // Qt's network stack can read file URLs, so the client has to turn this one down itself. The
    // refusal still arrives through the completion, after perform has returned, as performAndWait
    // checks.
    auto invalid = performAndWait(http, post("file:///etc/passwd"));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(*invalid, AlertTransportError::network());
}

TEST(QtNetworkHTTPClient, CancelMidRequestCompletesWithNetwork) {
    NtfyTestServer server;
    server.script({{"*", {{"delay", 5}}}});
    QtNetworkHTTPClient http;
    Outcome outcome;
    auto handle = http.perform(post(server.baseURL() + "/t"), [&](auto e) { outcome = e; });
    // Cancelling waits until the server has seen the request, so that it hits one in flight and
    // not one still to be sent.
    spinUntil([&] { return !server.requests().empty(); });
    handle->cancel();
    // The wait is shorter than the scripted delay, so the completion must come from the cancelling
    // and not from the server's answer.
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 2000));
    EXPECT_EQ(*outcome, AlertTransportError::network());
    handle->cancel(); // after completion: harmless
}

TEST(QtNetworkHTTPClient, AnAnswerTooLongToReadIsTruncatedNotTakenAsWhole) {
    // A server that answers far more than anyone needs to read.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // One and a half times the limit, so the answer is well past it while its Content-Length is
    // still truthful: the server does nothing wrong, and only the client's limit can end the
    // reading.
    const qsizetype size = HTTPPosting::bodyLimit + HTTPPosting::bodyLimit / 2;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        // The socket is also the context object, so the connection ends with it. The request is
        // drained without being looked at, and the GET and the POST below get the same long
        // answer.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, size] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          QByteArray::number(size) + "\r\n\r\n");
            socket->write(QByteArray(size, 'x'));
        });
    });
    QtNetworkHTTPClient http;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/t/json";
    // Keeps the error together with the size of the body; the size is enough to show that no part
    // of a cut answer is handed over.
    std::optional<std::pair<std::optional<AlertTransportError>, std::size_t>> outcome;
    http.fetch(HTTPRequest{url, "GET", {}, {}}, [&](std::optional<AlertTransportError> e, const Bytes& body) {
        outcome.emplace(e, body.size());
    });
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 10000));
    // A reader of a cut answer would judge by part of it.
    EXPECT_EQ(outcome->first, AlertTransportError::truncated(200));
    EXPECT_EQ(outcome->second, 0U);
    // A caller that wants no body only learns the request was taken.
    EXPECT_EQ(performAndWait(http, HTTPRequest{url, "POST", {}, Bytes{'h', 'i'}}),
              Outcome(std::optional<AlertTransportError>()));

    // A short answer arrives whole.
    NtfyTestServer ntfy;
    std::optional<std::string> answer;
    // Publishes a message first, so that the fetch below has something to read back.
    ASSERT_TRUE(performAndWait(http, HTTPRequest{ntfy.baseURL() + "/t", "POST", {}, Bytes{'h', 'i'}}));
    // With poll=1 ntfy returns the stored messages and ends the answer; without it the
    // subscription stays open and the fetch would not complete.
    http.fetch(HTTPRequest{ntfy.baseURL() + "/t/json?poll=1", "GET", {}, {}},
               [&](std::optional<AlertTransportError>, const Bytes& body) {
                   answer.emplace(body.begin(), body.end());
               });
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 10000));
    // Looks for the one field only, since the rest of the message's JSON is not fixed by this
    // test.
    EXPECT_NE(answer->find(R"("message": "hi")"), std::string::npos) << *answer;
}

// The server check over real HTTP: the stand-in as a current server, then as an older one.
TEST(SilenceSupportOverHttp, ACurrentServerPassesAndAnOlderOneFails) {
    for (const bool old : {false, true}) {
        // A new server for each round, so the methods collected below belong to that round alone.
        NtfyTestServer server;
        server.script({{"old", old}});
        auto check = std::make_shared<SilenceSupportCheck>(std::make_shared<QtNetworkHTTPClient>(),
                                                           std::make_shared<SystemClock>(),
                                                           [] { return NtfyTransport::generateTopic(); });
        std::optional<SilenceSupport> support;
        check->check(server.baseURL(), server.baseURL() + "/t0pic", std::nullopt,
                     [&](SilenceSupport s) { support = s; });
        ASSERT_TRUE(spinUntil([&] { return support.has_value(); }, 10000)) << old;
        EXPECT_EQ(*support, old ? SilenceSupport::unsupported : SilenceSupport::supported);
        std::vector<std::string> methods;
        for (const auto& r : server.requests()) {
            methods.push_back(r.method);
        }
        // Both rounds make the same four requests, ending with the DELETE. The older server is
        // therefore told apart by how it answers, not by the check stopping early.
        EXPECT_EQ(methods, (std::vector<std::string>{"POST", "POST", "GET", "DELETE"})) << old;
    }
}

TEST(NtfyOverHttp, TheWireFormatReachesTheServer) {
    NtfyTestServer server;
    auto clock = std::make_shared<SystemClock>();
    NtfyTransport ntfy("0123456789abcdef0123456789abcdef", std::make_shared<QtNetworkHTTPClient>(),
                       server.baseURL(), std::string("tk_secret"), clock);
    Outcome outcome;
    // One send with two photographs becomes three requests: the message as a POST, then a PUT for
    // each picture, numbered from 1 in the order given.
    ntfy.send({"Brelt",
               "The charger was unplugged.",
               AlertUrgency::critical,
               clock->now(),
               {Bytes{1, 2, 3}, Bytes{4, 5}},
               {},
               {}},
              [&](auto e) { outcome = e; });
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    // The outer optional is known to be set here, so this looks at the inner one: no error was
    // reported.
    EXPECT_FALSE(*outcome);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, "/0123456789abcdef0123456789abcdef");
        // The token has to go with the photographs too, not just with the message.
        EXPECT_EQ(r.headers.at("Authorization"), "Bearer tk_secret");
    }
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("Title"), "Brelt");
    EXPECT_EQ(requests[0].headers.at("Priority"), "5");
    EXPECT_EQ(requests[0].headers.at("Tags"), "rotating_light");
    EXPECT_EQ(requests[0].body, QByteArray("The charger was unplugged."));
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].headers.at("Filename"), "alarm-1.jpg");
    EXPECT_EQ(requests[1].body, QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(requests[2].headers.at("Filename"), "alarm-2.jpg");
}

// The alert response end to end: real transport, client, clock and evidence folder, against the local server.
class AlertEndToEnd : public ::testing::Test {
protected:
    // Saves five photographs whose last byte runs from 0 to 4 and whose times lie a second apart,
    // so the byte tells a test which picture it got and byte 4 marks the newest.
    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            evidence->save({Bytes{0xFF, 0xD8, static_cast<std::uint8_t>(i)},
                            clock->now() + std::chrono::seconds(i), "power"});
        }
        alert->setIncludesPhotographs(true);
        alert->setEnabled(true);
    }
    // Each call makes a new transport on the same client, server and clock, so a test can swap the
    // topic through replaceTransport and leave the rest as it was.
    std::shared_ptr<NtfyTransport> transport(const std::string& topic) {
        return std::make_shared<NtfyTransport>(topic, http, server.baseURL(), std::nullopt, clock);
    }
    // The order of these members matters, as they are initialised from top to bottom: the evidence
    // store needs dir, and alert calls transport(), which reads server, clock and http. Moving
    // alert up would use members that do not exist yet.
    NtfyTestServer server;
    QTemporaryDir dir;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<QtNetworkHTTPClient> http = std::make_shared<QtNetworkHTTPClient>();
    std::shared_ptr<FileEvidenceStore> evidence =
        std::make_shared<FileEvidenceStore>(std::filesystem::path(dir.path().toStdString()), 40);
    std::shared_ptr<AlertResponse> alert =
        std::make_shared<AlertResponse>(transport("topic1"), evidence, clock);
};

TEST_F(AlertEndToEnd, AFiringSendsTheMessageThenTheNewestThreePhotographs) {
    alert->fire({TriggerID("motion"), clock->now()});
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 4; }));
    // Four requests are already there; the extra time lets a wrongly sent fifth one show up.
    spinFor(200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, QByteArray("The laptop was moved."));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(requests[i].headers.at("Filename"), "alarm-" + std::to_string(i) + ".jpg");
        // Request 1 carries byte 4, request 2 byte 3 and request 3 byte 2; the two oldest, 1 and
        // 0, stay unsent.
        EXPECT_EQ(requests[i].body, QByteArray::fromHex("ffd8").append(char(5 - i))) << "newest first";
    }
}

TEST_F(AlertEndToEnd, AResetWhilePhotographsUploadStopsTheRest) {
    // The keys count requests from 1, so the message goes through at once and the first photograph
    // hangs, which leaves time for the reset.
    server.script({{"2", {{"delay", 3}}}, {"3", {{"delay", 3}}}});
    alert->fire({TriggerID("lid"), clock->now()});
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 2; }));
    alert->reset();
    // Outlasts the delay of the hanging upload, after which an uncancelled send would go on to its
    // next photograph.
    spinFor(4000);
    EXPECT_EQ(server.requests().size(), 2u) << "the message stays delivered, later photographs are not sent";
}

TEST_F(AlertEndToEnd, ASecondFiringCancelsTheFirstSend) {
    server.script({{"1", {{"delay", 3}}}});
    alert->fire({TriggerID("power"), clock->now()});
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
    alert->fire({TriggerID("lid"), clock->now()});
    // Five is the first firing's message plus the second firing's message and three photographs.
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 5; }));
    // Waits past the first message's delay, when a send that was not cancelled would start
    // uploading its own photographs and push the count above five.
    spinFor(3500);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u) << "the first send ends with its message";
    EXPECT_EQ(requests[1].body, QByteArray("The lid was closed."));
}

TEST_F(AlertEndToEnd, TestAlertReportsDeliveryAndSleepNoticeFollowsTheSwitch) {
    std::optional<bool> delivered;
    alert->sendTest([&](bool ok) { delivered = ok; });
    ASSERT_TRUE(spinUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(*delivered);
    EXPECT_EQ(server.requests().back().headers.at("Priority"), "3");

    alert->replaceTransport(transport(""));
    // Cleared before each new test alert; otherwise the wait would end at once on the previous
    // result.
    delivered.reset();
    alert->sendTest([&](bool ok) { delivered = ok; });
    ASSERT_TRUE(spinUntil([&] { return delivered.has_value(); }));
    EXPECT_FALSE(*delivered) << "no topic";

    // The topic is put back before the server stops, so the failure below can only come from the
    // server.
    alert->replaceTransport(transport("topic1"));
    server.stop();
    delivered.reset();
    alert->sendTest([&](bool ok) { delivered = ok; });
    ASSERT_TRUE(spinUntil([&] { return delivered.has_value(); }));
    EXPECT_FALSE(*delivered) << "server down";
}

TEST_F(AlertEndToEnd, SleepNoticeOnlyWhenAlertsAreOn) {
    alert->setEnabled(false);
    alert->sendSleepNotice();
    // That nothing is sent can only be shown by giving a request time to arrive.
    spinFor(300);
    EXPECT_TRUE(server.requests().empty());
    alert->setEnabled(true);
    alert->sendSleepNotice();
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
    EXPECT_EQ(server.requests()[0].body.toStdString(),
              "The laptop went to sleep — the siren stopped. It sounds again when the lid is opened.");
}

} // namespace
