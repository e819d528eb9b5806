// SPDX-License-Identifier: GPL-3.0-or-later
// The real brelt binary against programs that try to turn its control against the owner: guessing the
// passcode over the bus, taking its name, or holding the name and never answering.
#include "EndToEnd.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

// A script of the owner's user tries passcodes as fast as the bus takes them while the alarm counts down: it
// gets one checked at a time, and the alarm still fires on time.
TEST_F(EndToEnd, APasscodeFloodNeitherGuessesNorDelaysTheAlarm) {
    Brelt brelt(nullptr, 3);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    const double cpuBefore = brelt.cpuSeconds();
    QElapsedTimer sinceUnplugged;
    setOnBattery(true);
    sinceUnplugged.start();
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("grace"), 2000));
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 150; ++i) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("com.tavrinel.Brelt"), QStringLiteral("/com/tavrinel/Brelt"),
            QStringLiteral("com.tavrinel.Brelt1"), QStringLiteral("Disarm"));
        call << QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        calls.push_back(bus.asyncCall(call, 20000));
    }
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 6000));
    const qint64 firedAfter = sinceUnplugged.elapsed();
    const double cpu = brelt.cpuSeconds() - cpuBefore;
    int checked = 0;
    int refused = 0;
    for (const auto& pending : calls) {
        QDBusPendingCallWatcher watcher(pending);
        ASSERT_TRUE(spinUntil([&] { return watcher.isFinished(); }, 20000));
        const QString reason = watcher.reply().arguments().value(1).toString();
        checked += reason == QStringLiteral("Wrong passcode.") ? 1 : 0;
        refused += reason == QStringLiteral("Too many attempts — wait and try again.") ? 1 : 0;
    }
    std::printf("flood: fired %lld ms after the unplugging (grace 3 s), %.2f s of CPU, %d of 150 checked\n",
                static_cast<long long>(firedAfter), cpu, checked);
    EXPECT_LT(firedAfter, 3600) << "the countdown is not held up";
    EXPECT_LE(checked, 4) << "about one check a second";
    EXPECT_EQ(checked + refused, 150);
    EXPECT_LT(cpu, 1.5) << "refusing costs next to nothing";
    EXPECT_EQ(brelt.ctl(QStringLiteral("disarm"), passcode.toUtf8() + "\n").exitCode, 0);
}

// A program that is not Brelt taking Brelt's name and answering as its control object would; every passcode
// it receives lands in `received`.
struct Squatter {
    QTemporaryDir dir;
    QString received = dir.filePath(QStringLiteral("received"));
    QProcess process;

    bool start() {
        const QString ready = dir.filePath(QStringLiteral("ready"));
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(BRELT_SOURCE_DIR "/tests/support/squatter.py"), ready,
                       QStringLiteral("--object"), received});
        return spinUntil([&] { return QFile::exists(ready); }, 10000);
    }
    qint64 processId() const { return process.processId(); }
    void terminate() { process.terminate(); }
    bool waitForFinished(int ms) { return process.waitForFinished(ms); }
};

// Another program on Brelt's name: the alarm starts anyway, and breltctl sends it nothing.
TEST_F(EndToEnd, AStrangerOnTheNameNeverStopsTheAlarmNorGetsThePasscode) {
    Squatter squatter;
    ASSERT_TRUE(squatter.start()) << "the squatter did not take the name";
    const QString received = squatter.received;

    Brelt brelt(nullptr);
    QProcess app;
    app.setProcessEnvironment(brelt.environment());
    app.start(QStringLiteral(BRELT_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    EXPECT_FALSE(app.waitForFinished(4000)) << "brelt left: " << app.readAllStandardError().toStdString();
    const QString said = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("holds the session-bus name com.tavrinel.Brelt")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QString::number(squatter.processId()))) << said.toStdString();

    for (const char* command : {"status", "arm", "disarm"}) {
        const auto answer = brelt.ctl(QString::fromLatin1(command), passcode.toUtf8() + "\n");
        EXPECT_EQ(answer.exitCode, 2) << command;
        EXPECT_TRUE(answer.err.contains(QStringLiteral("is not Brelt; nothing was sent to it.")))
            << answer.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(received)) << "a passcode reached the squatter";
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(10000));
    squatter.terminate();
    squatter.waitForFinished(5000);
}

// The name changes hands while the owner types the passcode (Brelt quits, a stranger takes the name):
// breltctl speaks only to the connection it checked, so the passcode goes nowhere.
TEST_F(EndToEnd, APasscodeTypedWhileTheNameChangesHandsGoesNowhere) {
    Brelt brelt(nullptr);
    brelt.start();
    QProcess tool;
    tool.setProcessEnvironment(brelt.environment());
    tool.start(QStringLiteral(BRELTCTL_BINARY), {QStringLiteral("disarm")});
    ASSERT_TRUE(tool.waitForStarted(5000));
    spinFor(1500); // breltctl has checked the holder and waits for the passcode
    EXPECT_EQ(brelt.stop(), 0);

    Squatter squatter;
    ASSERT_TRUE(squatter.start()) << "the squatter did not take the name";
    const QString received = squatter.received;

    tool.write(passcode.toUtf8() + "\n");
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(15000));
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(tool.readAllStandardError().contains("changed hands"));
    EXPECT_FALSE(QFile::exists(received)) << "the passcode reached the new holder of the name";
    squatter.terminate();
    squatter.waitForFinished(5000);
}

// A Brelt that holds the name but is stuck: a second start says so and leaves at once instead of waiting.
TEST_F(EndToEnd, AStuckBreltIsReportedNotWaitedFor) {
    Brelt brelt(nullptr);
    brelt.start();
    const auto pid = static_cast<pid_t>(brelt.process().processId());
    ::kill(pid, SIGSTOP);
    QProcess second;
    second.setProcessEnvironment(brelt.environment());
    QElapsedTimer took;
    took.start();
    second.start(QStringLiteral(BRELT_BINARY), {});
    const bool ended = second.waitForFinished(10000);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(ended);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_TRUE(second.readAllStandardError().contains("did not answer"));
    EXPECT_EQ(brelt.stop(), 0);
}

} // namespace
} // namespace brelt::testing
