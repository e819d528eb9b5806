// SPDX-License-Identifier: GPL-3.0-or-later
// The real brelt binary, started as a person starts it, on every real service at once: what happens when a
// laptop is stolen, from arming to the owner's return.
#include "EndToEnd.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

// Follows one alarm through armed, grace, firing and disarmed, with the default countdown of 2
// seconds. Each stage waits for the state before, so the order of the steps cannot be changed.
TEST_F(EndToEnd, TheTheft) {
    // Declared before Brelt, so it is destroyed after it and outlasts the process's last requests.
    NtfyTestServer ntfy;
    Brelt brelt(&ntfy);
    brelt.start();

    const auto armed = brelt.ctl(QStringLiteral("arm"));
    ASSERT_EQ(armed.exitCode, 0) << armed.err.toStdString();
    EXPECT_EQ(brelt.state(), "armed");
    // Armed, Brelt asks where the laptop is.
    ASSERT_TRUE(placeLaptop(48.85837, 2.294481, 40));
    // Time for the position to reach Brelt before the unplugging, since the alert checked below
    // must already carry it.
    spinFor(300);

    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("grace"), 3000));
    EXPECT_EQ(brelt.property("Trigger").toString(), "power");
    // The countdown starts at 2 seconds; depending on how quickly the property is read, 2 or 1 are
    // left.
    const int left = brelt.property("GraceRemaining").toInt();
    EXPECT_TRUE(left == 1 || left == 2) << left;
    const auto status = brelt.ctl(QStringLiteral("status"));
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("grace — "))) << status.out.toStdString();

    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 4000));
    EXPECT_EQ(brelt.property("Trigger").toString(), "power");
    // Outside the countdown the property holds -1, which sets it apart from a countdown that has
    // reached 0.
    EXPECT_EQ(brelt.property("GraceRemaining").toInt(), -1);
    spinFor(300);
    EXPECT_EQ(defaultSink(), "speakers");
    // 1500 ms give about 30 windows of 50 ms, enough to see the pitch move. The peak must come
    // near 0.9 although the speakers were set to 30 %, and the last check on the range also fails
    // when no tone was found at all.
    const Sweep sweep = analyse(recordMonitor(QStringLiteral("speakers"), 1500));
    EXPECT_NEAR(sweep.peak, 0.9, 0.05) << "the siren at full volume";
    EXPECT_GT(sweep.lowest, 650);
    EXPECT_LT(sweep.highest, 1150);
    EXPECT_GT(sweep.highest - sweep.lowest, 150) << "a sweep, not a steady tone";
    EXPECT_GE(lockCalls(), 1);

    // Three photographs two seconds apart, and the alert with them.
    ASSERT_TRUE(
        spinUntil([&] { return QDir(brelt.evidenceFolder()).entryList({"*.jpg"}).size() >= 3; }, 8000))
        << QDir(brelt.evidenceFolder()).entryList().join(',').toStdString();
    // Two requests are the least that show both kinds: the alert itself and one photograph.
    ASSERT_TRUE(spinUntil([&] { return ntfy.requests().size() >= 2; }, 8000));
    // A copy, so the checks and the loop below work on one fixed list even if another photograph
    // arrives meanwhile.
    const auto requests = ntfy.requests();
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/" + topic.toStdString());
    // The text rounds to four decimals, 48.85837 to 48.8584 and 2.294481 to 2.2945, while the link
    // in the Click header keeps five, 2.29448.
    EXPECT_TRUE(requests[0].body.startsWith("The charger was unplugged. Near 48.8584, 2.2945 (within 40 m, "))
        << requests[0].body.toStdString();
    EXPECT_EQ(requests[0].headers.at("Priority"), "5");
    EXPECT_EQ(requests[0].headers.at("Click"),
              "https://www.openstreetmap.org/?mlat=48.85837&mlon=2.29448#map=17/48.85837/2.29448");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        // Everything after the first request must be a photograph sent by PUT; FF D8 are the two
        // bytes every JPEG begins with.
        EXPECT_EQ(requests[i].method, "PUT");
        EXPECT_TRUE(requests[i].body.startsWith("\xff\xd8")) << "a JPEG";
    }

    // The owner is back and unlocks the session.
    logind(sessionPath, QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
           {QStringLiteral("true")});
    // SetUp left the hint at false, so it had to become true first: only the step from true to
    // false is an unlocking.
    logind(sessionPath, QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
           {QStringLiteral("false")});
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("disarmed"), 5000));
    spinFor(300);
    EXPECT_EQ(defaultSink(), "headphones");
    const auto headphones = readSink(QStringLiteral("headphones"));
    ASSERT_TRUE(headphones);
    // Both channels are back at the 40 % that resetAudio set, and the mute is back too: the alarm
    // must restore the whole setting, not just the default output.
    EXPECT_EQ(headphones->percent, (std::vector<int>{40, 40}));
    EXPECT_TRUE(headphones->muted);
    EXPECT_LT(analyse(recordMonitor(QStringLiteral("speakers"), 400)).peak, 0.01) << "the siren stopped";
    EXPECT_EQ(brelt.stop(), 0);
}

// A grace of 0 goes to firing without a countdown to wait for. The test then plays logind's two
// PrepareForSleep signals, true before the sleep and false after it.
TEST_F(EndToEnd, SleepWhileFiring) {
    NtfyTestServer ntfy;
    Brelt brelt(&ntfy, 0);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 3000));
    // The first round has to be complete before the sleep, or a late lock or alert from it could
    // be taken for the second round after waking.
    ASSERT_TRUE(spinUntil([&] { return lockCalls() == 1 && !ntfy.requests().empty(); }, 5000));

    // EmitSignal takes the interface, the signal's name, its signature (b, one boolean) and the
    // list of values.
    logind(managerPath, QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"),
           {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            QStringLiteral("b"), QStringLiteral("[<true>]")});
    // The sleep is held back by the delay, and the phone is told.
    spinFor(500);
    const auto inhibitors =
        logind(managerPath, QStringLiteral("org.freedesktop.login1.Manager.ListInhibitors"));
    EXPECT_TRUE(inhibitors.out.contains(QStringLiteral("'delay'"))) << inhibitors.out.toStdString();
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto requests = ntfy.requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const auto& r) { return r.body.contains("went to sleep"); });
        },
        5000));

    logind(managerPath, QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"),
           {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            QStringLiteral("b"), QStringLiteral("[<false>]")});
    // Awake again: every response fires once more.
    EXPECT_TRUE(spinUntil([&] { return lockCalls() == 2; }, 5000));
    // Only the alarm's own alert begins with this sentence; photographs and the message about the
    // sleep do not count. One from before the sleep and one from after it make 2.
    EXPECT_TRUE(spinUntil(
        [&] {
            const auto requests = ntfy.requests();
            return std::count_if(requests.begin(), requests.end(), [](const auto& r) {
                       return r.body.startsWith("The charger was unplugged.");
                   }) == 2;
        },
        5000));
    EXPECT_EQ(brelt.ctl(QStringLiteral("disarm"), passcode.toUtf8() + "\n").exitCode, 0);
}

// No disarm happens here: the audio has to be restored on the way out of the process.
TEST_F(EndToEnd, TerminatedWhileFiringPutsTheAudioBack) {
    Brelt brelt(nullptr, 0);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 3000));
    // Without waiting for the switch to the speakers, the headphones found at the end could simply
    // mean that the alarm had never touched the audio.
    ASSERT_TRUE(spinUntil([] { return defaultSink() == QStringLiteral("speakers"); }, 3000));
    EXPECT_EQ(brelt.stop(), 0);
    // Read once, without polling: by the time stop() returns, the process must have put everything
    // back.
    EXPECT_EQ(defaultSink(), "headphones");
    const auto headphones = readSink(QStringLiteral("headphones"));
    ASSERT_TRUE(headphones);
    EXPECT_EQ(headphones->percent, (std::vector<int>{40, 40}));
    EXPECT_TRUE(headphones->muted);
}

TEST_F(EndToEnd, LockedKeyringAtStartPausesAlertsAndKeepsTheTopic) {
    NtfyTestServer ntfy;
    Brelt brelt(&ntfy);
    // Locked after SetUp has stored the topic and before the start, so the entry exists but cannot
    // be read when Brelt looks for it.
    keyring_.setLocked(true);
    brelt.start();
    EXPECT_EQ(
        brelt.property("StartupMessage").toString(),
        "Phone alerts are paused: the alert link could not be read. Your existing link is intact — switch "
        "alerts off and on once you are logged in.");
    // Unlocked again before the count, and so that the next test's SetUp can store its entries.
    keyring_.setLocked(false);
    // Exactly 1: the unreadable topic was neither removed nor joined by a newly made one.
    EXPECT_EQ(RigKeyring::count(service, QStringLiteral("ntfy-topic")), 1);
    EXPECT_EQ(brelt.stop(), 0);
}

TEST_F(EndToEnd, AServerThatIsDownChangesNothingElse) {
    NtfyTestServer ntfy;
    // Stopped before Brelt starts, so no alert can be delivered. Brelt still gets this server's
    // address, as the pointer is not null.
    ntfy.stop();
    Brelt brelt(&ntfy, 0);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 3000));
    EXPECT_TRUE(spinUntil([] { return defaultSink() == QStringLiteral("speakers"); }, 3000));
    // The siren and the lock are awaited separately, so the failure message tells which of them
    // the dead server held up.
    EXPECT_TRUE(spinUntil([] { return lockCalls() == 1; }, 3000));
    QElapsedTimer answer;
    answer.start();
    EXPECT_EQ(brelt.state(), "firing");
    EXPECT_LT(answer.elapsed(), 1000) << "the application answers at once";
    // A wrong passcode is refused (after a second), the right one disarms.
    QElapsedTimer refusal;
    refusal.start();
    // A refused passcode gives exit code 1, as opposed to the 2 breltctl gives when there is no
    // Brelt to talk to. The time measured includes the tool's own start, so only a lower limit is
    // checked.
    const auto wrong = brelt.ctl(QStringLiteral("disarm"), "0000\n");
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_GE(refusal.elapsed(), 1000);
    const auto right = brelt.ctl(QStringLiteral("disarm"), passcode.toUtf8() + "\n");
    EXPECT_EQ(right.exitCode, 0) << right.err.toStdString();
    EXPECT_EQ(brelt.state(), "disarmed");
    EXPECT_EQ(defaultSink(), "headphones");
}

TEST_F(EndToEnd, ASecondStartShowsTheFirstOnesPanel) {
    Brelt brelt(nullptr);
    brelt.start();
    // The search succeeds only if a visible window matches, and the anchors in ^Brelt$ admit no
    // longer title.
    auto visiblePanel = [] {
        return runCommand(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("^Brelt$")})
            .ok();
    };
    // Checked before the second start, so that a panel seen afterwards is its doing.
    EXPECT_FALSE(visiblePanel());
    QProcess second;
    second.setProcessEnvironment(brelt.environment());
    second.start(QStringLiteral(BRELT_BINARY), {});
    // This wait blocks the test's own loop, which does no harm here: the first Brelt is a separate
    // process and answers on its own.
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // Not silently: which process holds the name, for the owner to recognise (or not).
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(
        said.contains(QStringLiteral("Brelt is already running (process %1, ").arg(brelt.processId())))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral(BRELT_BINARY))) << said.toStdString();
    EXPECT_TRUE(spinUntil(visiblePanel, 5000));
    EXPECT_EQ(brelt.state(), "disarmed");
    EXPECT_EQ(brelt.stop(), 0);
}

// A laptop without a hinge sensor, on battery, with only the lid trigger: the thief shuts the lid. logind
// must not suspend it first (Brelt holds the lid switch while armed), and the alarm goes off after the
// countdown.
TEST_F(EndToEnd, AShutLidOnBatteryFiresTheAlarm) {
    setOnBattery(true);
    Brelt brelt(nullptr, 1);
    QFile preferences(brelt.home() + QStringLiteral("/.config/brelt/preferences.json"));
    // Has to happen before start(). Truncate drops what the file held, so these three keys are all
    // it contains, and the unplugged charger cannot be the trigger.
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly | QIODevice::Truncate));
    preferences.write(R"({"graceSeconds": 1, "enabled.power": false, "enabled.lid": true})");
    preferences.close();
    brelt.start();
    const auto armed = brelt.ctl(QStringLiteral("arm"));
    ASSERT_EQ(armed.exitCode, 0) << armed.err.toStdString();
    auto inhibitors = [] {
        return logind(managerPath, QStringLiteral("org.freedesktop.login1.Manager.ListInhibitors")).out;
    };
    // The tuple begins with what is held, who holds it, why and the mode; block, unlike delay,
    // keeps logind from acting on the lid for as long as it is held.
    EXPECT_TRUE(
        inhibitors().contains(QStringLiteral("('handle-lid-switch', 'Brelt', 'Brelt armed', 'block'")))
        << inhibitors().toStdString();
    setLidClosed(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("grace"), 3000));
    EXPECT_EQ(brelt.property("Trigger").toString(), "lid");
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 3000));
    // Keep-awake is off: the lid is let go at once, so a shut laptop sleeps as it would have.
    EXPECT_TRUE(spinUntil([&] { return !inhibitors().contains(QStringLiteral("handle-lid-switch")); }, 3000));
    EXPECT_EQ(brelt.ctl(QStringLiteral("disarm"), passcode.toUtf8() + "\n").exitCode, 0);
    EXPECT_EQ(brelt.stop(), 0);
}

// The object is never started; it only lends breltctl its environment. With nobody on the bus name
// each command ends with 2, while an unknown command gives 64, the customary code for wrong usage.
TEST_F(EndToEnd, BreltctlWithoutBrelt) {
    Brelt brelt(nullptr);
    for (const char* command : {"status", "arm", "disarm"}) {
        EXPECT_EQ(brelt.ctl(QString::fromLatin1(command), "x\n").exitCode, 2) << command;
    }
    EXPECT_EQ(brelt.ctl(QStringLiteral("dance")).exitCode, 64);
}

} // namespace
} // namespace brelt::testing
