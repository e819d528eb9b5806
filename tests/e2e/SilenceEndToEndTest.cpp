// SPDX-License-Identifier: GPL-3.0-or-later
// The went-silent alert on the real binary and an ntfy stand-in that holds scheduled messages: Brelt killed
// while armed is reported by the server itself; a disarm or an older server leaves the phone in peace.
#include "EndToEnd.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace brelt::testing {
namespace {

// Tells the scheduled went-silent message from the probes, whose paths contain /brelt-probe-
// instead. The name is searched for anywhere in the path because the topic stands in front of it.
bool silencePath(const NtfyTestServer::Request& r) {
    return r.path.find("/brelt-silent-") != std::string::npos;
}

std::vector<NtfyTestServer::Request> delivered(const NtfyTestServer& ntfy) {
    std::vector<NtfyTestServer::Request> out;
    for (auto& r : ntfy.requests()) {
        if (r.method == "DELIVER") {
            out.push_back(r);
        }
    }
    return out;
}

// The requests in order, the topic left out (it is the owner's secret).
std::string trail(const NtfyTestServer& ntfy) {
    std::string out;
    for (const auto& r : ntfy.requests()) {
        std::string path = r.path;
        // Replaces the first occurrence in each path; the topic's 32 characters are ASCII, so the
        // QString's size is also the number of bytes to cut.
        if (const auto at = path.find(topic.toStdString()); at != std::string::npos) {
            path.replace(at, topic.size(), "<topic>");
        }
        out += r.method + " " + path + "\n";
    }
    return out;
}

// Only the server can report a killed Brelt, so the message must already lie there, scheduled,
// before the kill.
TEST_F(EndToEnd, KilledWhileArmedTheServerTellsThePhone) {
    NtfyTestServer ntfy;
    Brelt brelt(&ntfy, 2, true);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto requests = ntfy.requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const auto& r) { return r.method == "POST" && silencePath(r); });
        },
        8000))
        << trail(ntfy);
    // The server having the request does not mean that Brelt has its answer yet; the due time is
    // therefore awaited separately.
    ASSERT_TRUE(spinUntil([&] { return brelt.property("SilenceAlertDue").toLongLong() > 0; }, 3000));
    const auto due = brelt.property("SilenceAlertDue").toLongLong();
    // silenceMinutes is 10, so the message is due 600 seconds from now, with 5 seconds allowed
    // either way for the time passed since scheduling.
    EXPECT_NEAR(static_cast<double>(due), QDateTime::currentSecsSinceEpoch() + 600.0, 5);
    const auto status = brelt.ctl(QStringLiteral("status"));
    EXPECT_TRUE(status.out.contains(QStringLiteral("\nwent-silent alert: scheduled, due at ")))
        << status.out.toStdString();
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("armed\n")))
        << "the state stays alone on the first line";

    // Switched off without a word: the server's own clock, run fast, reaches the delay.
    ::kill(static_cast<pid_t>(brelt.process().processId()), SIGKILL);
    ASSERT_TRUE(brelt.process().waitForFinished(5000));
    // At 200 times the speed the 600 seconds pass in about 3, well within the 10 seconds waited.
    ntfy.script({{"speed", 200}});
    ASSERT_TRUE(spinUntil([&] { return !delivered(ntfy).empty(); }, 10000)) << trail(ntfy);
    // Another half second, about 100 seconds on the server's clock, in which a second message
    // would show itself before the count.
    spinFor(500);
    const auto messages = delivered(ntfy);
    ASSERT_EQ(messages.size(), 1U) << "the went-silent message alone; the probe was cancelled\n"
                                   << trail(ntfy);
    const std::string text = messages[0].body.toStdString();
    EXPECT_TRUE(silencePath(messages[0]));
    // The computer's name and the time vary, so only the fixed parts around them are compared.
    EXPECT_TRUE(text.starts_with("Brelt on ")) << text;
    EXPECT_NE(text.find(" went silent at "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" while armed — it may have been switched off, put to sleep or taken out of "
                               "network reach."))
        << text;
    EXPECT_EQ(messages[0].headers.at("Priority"), "high");
    EXPECT_EQ(messages[0].headers.at("Tags"), "rotating_light");
}

TEST_F(EndToEnd, ADisarmOrAnOlderServerLeavesNothingToDeliver) {
    // Each round has its own server and its own Brelt, so nothing scheduled in the first can be
    // delivered in the second.
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "older server" : "disarmed");
        NtfyTestServer ntfy;
        if (old) {
            // Set before Brelt starts, so that its very first probe already meets the older
            // server.
            ntfy.script({{"old", true}});
        }
        Brelt brelt(&ntfy, 2, true);
        brelt.start();
        ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
        if (old) {
            ASSERT_TRUE(spinUntil(
                [&] {
                    return brelt.property("SilenceAlert")
                        .toString()
                        .startsWith(QStringLiteral("unavailable"));
                },
                8000))
                << brelt.property("SilenceAlert").toString().toStdString();
        } else {
            // Disarming before the message is scheduled would leave nothing to cancel, and the
            // test would prove nothing.
            ASSERT_TRUE(spinUntil([&] { return brelt.property("SilenceAlertDue").toLongLong() > 0; }, 8000));
        }
        ASSERT_EQ(brelt.ctl(QStringLiteral("disarm"), passcode.toUtf8() + "\n").exitCode, 0);
        EXPECT_EQ(brelt.property("SilenceAlertDue").toLongLong(), 0);
        EXPECT_EQ(brelt.stop(), 0);
        ntfy.script({{"old", old}, {"speed", 3000}});
        // 2.5 seconds at 3000 times the speed are about 7500 on the server's clock, far past the
        // 600 after which an uncancelled message would be due.
        spinFor(2500);
        // In the disarmed round old is false, so any delivery at all fails the first check.
        for (const auto& r : delivered(ntfy)) {
            // An older server delivers the two probes later; they say so, quietly, and nothing else comes.
            EXPECT_TRUE(old && r.path.find("/brelt-probe-") != std::string::npos) << trail(ntfy);
            EXPECT_EQ(r.headers.at("Priority"), "min");
        }
        const auto requests = ntfy.requests();
        // The disarmed round must have scheduled exactly one message, or its silence would show
        // nothing; the older server must never have been sent one.
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const auto& r) { return r.method == "POST" && silencePath(r); }),
                  old ? 0 : 1)
            << trail(ntfy);
    }
}

// The server's account says few of today's messages are left: they are kept for the alarm.
TEST_F(EndToEnd, FewMessagesLeftOnTheServerAreKeptForTheAlarm) {
    NtfyTestServer ntfy;
    ntfy.script({{"quota", 27}}); // the probe's two leave 25
    Brelt brelt(&ntfy, 2, true);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    // Waits for Brelt's own verdict first; counting requests earlier could find none merely
    // because it had not decided yet.
    ASSERT_TRUE(spinUntil(
        [&] { return brelt.property("SilenceAlert").toString().startsWith(QStringLiteral("stopped")); },
        8000))
        << brelt.property("SilenceAlert").toString().toStdString() << trail(ntfy);
    EXPECT_EQ(brelt.property("SilenceAlert").toString().toStdString(),
              "stopped — 25 of today's messages are left, kept for the alarm");
    EXPECT_EQ(brelt.property("SilenceAlertDue").toLongLong(), 0);
    // Nothing was scheduled at any point, not scheduled and then cancelled: the list keeps every
    // POST received.
    const auto requests = ntfy.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.method == "POST" && silencePath(r); }),
              0)
        << trail(ntfy);
}

} // namespace
} // namespace brelt::testing
