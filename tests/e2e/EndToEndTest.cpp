// SPDX-License-Identifier: GPL-3.0-or-later
// The real brelt binary, started as a person starts it, on every real service at once: what happens when a
// laptop is stolen, from arming to the owner's return.
#include "BreltProcess.h"
#include "Keyring.h"
#include "NtfyTestServer.h"
#include "Process.h"
#include "Pulse.h"
#include "QtLoop.h"
#include "security/PasscodeHasher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace brelt::testing {
namespace {

const QString service = QStringLiteral("com.tavrinel.brelt");
const QString passcode = QStringLiteral("2468");
const QString topic = QStringLiteral("e2e0123456789abcdef0123456789abc");

CommandResult logind(const QString& path, const QString& method, const QStringList& args = {}) {
    return gdbusCall(QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS")),
                     QStringLiteral("org.freedesktop.login1"), path, method, args);
}
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");

void setLidClosed(bool closed) {
    const auto result =
        gdbusCall(QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS")),
                  QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                  QStringLiteral("org.freedesktop.DBus.Mock.UpdateProperties"),
                  {QStringLiteral("org.freedesktop.UPower"),
                   QStringLiteral("{'LidIsClosed': <%1>}").arg(closed ? "true" : "false")});
    ASSERT_TRUE(result.ok()) << result.err.toStdString();
}

void setOnBattery(bool onBattery) {
    const auto result =
        gdbusCall(QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS")),
                  QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                  QStringLiteral("org.freedesktop.DBus.Mock.UpdateProperties"),
                  {QStringLiteral("org.freedesktop.UPower"),
                   QStringLiteral("{'OnBattery': <%1>}").arg(onBattery ? "true" : "false")});
    ASSERT_TRUE(result.ok()) << result.err.toStdString();
}

int lockCalls() {
    const auto calls = logind(sessionPath, QStringLiteral("org.freedesktop.DBus.Mock.GetCalls"));
    return static_cast<int>(calls.out.count(QStringLiteral("'Lock'")));
}

// The owner's laptop before the theft: headphones plugged in as the default output, turned down and muted.
void resetAudio() {
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("headphones")});
    pactl({QStringLiteral("set-sink-volume"), QStringLiteral("headphones"), QStringLiteral("40%")});
    pactl({QStringLiteral("set-sink-mute"), QStringLiteral("headphones"), QStringLiteral("1")});
    pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speakers"), QStringLiteral("30%")});
    pactl({QStringLiteral("set-sink-mute"), QStringLiteral("speakers"), QStringLiteral("0")});
}

struct Sweep {
    float peak = 0;
    double lowest = 1e9;
    double highest = 0;
};

// The loudest sample and the range of pitches in 50 ms windows of a recording of the speakers.
Sweep analyse(const std::vector<float>& stereo) {
    std::vector<float> mono;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
        mono.push_back(stereo[i]);
    }
    Sweep sweep;
    for (float s : mono) {
        sweep.peak = std::max(sweep.peak, std::fabs(s));
    }
    const std::size_t window = 2400;
    for (std::size_t begin = 0; begin + window <= mono.size(); begin += window) {
        if (auto f = toneFrequency(mono, begin, begin + window, 48000)) {
            sweep.lowest = std::min(sweep.lowest, *f);
            sweep.highest = std::max(sweep.highest, *f);
        }
    }
    return sweep;
}

// The application as the theft finds it: photographs and phone alerts on, a clip as the camera.
class Brelt : public BreltProcess {
public:
    explicit Brelt(const NtfyTestServer* ntfy, double grace = 2)
        : BreltProcess(
              QStringLiteral(R"({"graceSeconds": %1, "enabled.snapshot": true, "enabled.alert": true,
 "cameraDevice": "%2", "ntfyServer": "%3"})")
                  .arg(grace)
                  .arg(QStringLiteral(BRELT_TEST_DATA "/motion/sam2_02_cups.mp4"))
                  .arg(ntfy ? QString::fromStdString(ntfy->baseURL()) : QStringLiteral("http://127.0.0.1:9"))
                  .toUtf8()) {}

    QString evidenceFolder() const { return home() + QStringLiteral("/.local/share/Brelt/Evidence"); }

    // Starts it and waits until it answers on the session bus, disarmed.
    void start() {
        ASSERT_TRUE(BreltProcess::start()) << "brelt did not come up on the session bus";
        ASSERT_EQ(state(), QStringLiteral("disarmed"));
    }

    QString state() const { return property("State").toString(); }

    // breltctl with its exit code and output.
    CommandResult ctl(const QString& command, const QByteArray& input = {}) const {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral(BRELTCTL_BINARY), {command});
        tool.waitForStarted(5000);
        tool.write(input);
        tool.closeWriteChannel();
        CommandResult result;
        if (!tool.waitForFinished(15000)) {
            tool.kill();
            return result;
        }
        result.exitCode = tool.exitCode();
        result.out = QString::fromUtf8(tool.readAllStandardOutput());
        result.err = QString::fromUtf8(tool.readAllStandardError());
        return result;
    }

    bool waitForState(const QString& wanted, int ms = 10000) const {
        return spinUntil([&] { return state() == wanted; }, ms);
    }
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        requiredEnv("DISPLAY");
        setOnBattery(false);
        setLidClosed(false);
        resetAudio();
        logind(sessionPath, QStringLiteral("org.freedesktop.DBus.Mock.ClearCalls"));
        logind(sessionPath, QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
               {QStringLiteral("false")});
        keyring_.clear(service, QStringLiteral("disarm-passcode"));
        keyring_.clear(service, QStringLiteral("ntfy-topic"));
        const auto record = PasscodeHasher::makeRecord(passcode.toStdString());
        ASSERT_TRUE(record);
        keyring_.storeRaw(service, QStringLiteral("disarm-passcode"),
                          QByteArray(reinterpret_cast<const char*>(record.value().data()),
                                     static_cast<int>(record.value().size())));
        keyring_.storeRaw(service, QStringLiteral("ntfy-topic"), topic.toUtf8());
    }
    void TearDown() override {
        setOnBattery(false);
        setLidClosed(false);
    }

    RigKeyring keyring_;
};

TEST_F(EndToEnd, TheTheft) {
    NtfyTestServer ntfy;
    Brelt brelt(&ntfy);
    brelt.start();

    const auto armed = brelt.ctl(QStringLiteral("arm"));
    ASSERT_EQ(armed.exitCode, 0) << armed.err.toStdString();
    EXPECT_EQ(brelt.state(), "armed");

    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("grace"), 3000));
    EXPECT_EQ(brelt.property("Trigger").toString(), "power");
    const int left = brelt.property("GraceRemaining").toInt();
    EXPECT_TRUE(left == 1 || left == 2) << left;
    const auto status = brelt.ctl(QStringLiteral("status"));
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("grace — "))) << status.out.toStdString();

    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 4000));
    EXPECT_EQ(brelt.property("Trigger").toString(), "power");
    EXPECT_EQ(brelt.property("GraceRemaining").toInt(), -1);
    spinFor(300);
    EXPECT_EQ(defaultSink(), "speakers");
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
    ASSERT_TRUE(spinUntil([&] { return ntfy.requests().size() >= 2; }, 8000));
    const auto requests = ntfy.requests();
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/" + topic.toStdString());
    EXPECT_EQ(requests[0].body, QByteArray("The charger was unplugged."));
    EXPECT_EQ(requests[0].headers.at("Priority"), "5");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "PUT");
        EXPECT_TRUE(requests[i].body.startsWith("\xff\xd8")) << "a JPEG";
    }

    // The owner is back and unlocks the session.
    logind(sessionPath, QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
           {QStringLiteral("true")});
    logind(sessionPath, QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
           {QStringLiteral("false")});
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("disarmed"), 5000));
    spinFor(300);
    EXPECT_EQ(defaultSink(), "headphones");
    const auto headphones = readSink(QStringLiteral("headphones"));
    ASSERT_TRUE(headphones);
    EXPECT_EQ(headphones->percent, (std::vector<int>{40, 40}));
    EXPECT_TRUE(headphones->muted);
    EXPECT_LT(analyse(recordMonitor(QStringLiteral("speakers"), 400)).peak, 0.01) << "the siren stopped";
    EXPECT_EQ(brelt.stop(), 0);
}

TEST_F(EndToEnd, SleepWhileFiring) {
    NtfyTestServer ntfy;
    Brelt brelt(&ntfy, 0);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 3000));
    ASSERT_TRUE(spinUntil([&] { return lockCalls() == 1 && !ntfy.requests().empty(); }, 5000));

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
    EXPECT_TRUE(spinUntil(
        [&] {
            const auto requests = ntfy.requests();
            return std::count_if(requests.begin(), requests.end(), [](const auto& r) {
                       return r.body == QByteArray("The charger was unplugged.");
                   }) == 2;
        },
        5000));
    EXPECT_EQ(brelt.ctl(QStringLiteral("disarm"), passcode.toUtf8() + "\n").exitCode, 0);
}

TEST_F(EndToEnd, TerminatedWhileFiringPutsTheAudioBack) {
    Brelt brelt(nullptr, 0);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 3000));
    ASSERT_TRUE(spinUntil([] { return defaultSink() == QStringLiteral("speakers"); }, 3000));
    EXPECT_EQ(brelt.stop(), 0);
    EXPECT_EQ(defaultSink(), "headphones");
    const auto headphones = readSink(QStringLiteral("headphones"));
    ASSERT_TRUE(headphones);
    EXPECT_EQ(headphones->percent, (std::vector<int>{40, 40}));
    EXPECT_TRUE(headphones->muted);
}

TEST_F(EndToEnd, LockedKeyringAtStartPausesAlertsAndKeepsTheTopic) {
    NtfyTestServer ntfy;
    Brelt brelt(&ntfy);
    keyring_.setLocked(true);
    brelt.start();
    EXPECT_EQ(
        brelt.property("StartupMessage").toString(),
        "Phone alerts are paused: the alert link could not be read. Your existing link is intact — switch "
        "alerts off and on once you are logged in.");
    keyring_.setLocked(false);
    EXPECT_EQ(RigKeyring::count(service, QStringLiteral("ntfy-topic")), 1);
    EXPECT_EQ(brelt.stop(), 0);
}

TEST_F(EndToEnd, AServerThatIsDownChangesNothingElse) {
    NtfyTestServer ntfy;
    ntfy.stop();
    Brelt brelt(&ntfy, 0);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    setOnBattery(true);
    ASSERT_TRUE(brelt.waitForState(QStringLiteral("firing"), 3000));
    EXPECT_TRUE(spinUntil([] { return defaultSink() == QStringLiteral("speakers"); }, 3000));
    EXPECT_TRUE(spinUntil([] { return lockCalls() == 1; }, 3000));
    QElapsedTimer answer;
    answer.start();
    EXPECT_EQ(brelt.state(), "firing");
    EXPECT_LT(answer.elapsed(), 1000) << "the application answers at once";
    // A wrong passcode is refused (after a second), the right one disarms.
    QElapsedTimer refusal;
    refusal.start();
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
    auto visiblePanel = [] {
        return runCommand(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("^Brelt$")})
            .ok();
    };
    EXPECT_FALSE(visiblePanel());
    QProcess second;
    second.setProcessEnvironment(brelt.environment());
    second.start(QStringLiteral(BRELT_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(spinUntil(visiblePanel, 5000));
    EXPECT_EQ(brelt.state(), "disarmed");
    EXPECT_EQ(brelt.stop(), 0);
}

// The CPU time a process has used so far, in seconds (utime + stime of /proc/<pid>/stat).
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A script of the owner's user tries passcodes as fast as the bus takes them while the alarm counts down: it
// gets one checked at a time, and the alarm still fires on time.
TEST_F(EndToEnd, APasscodeFloodNeitherGuessesNorDelaysTheAlarm) {
    Brelt brelt(nullptr, 3);
    brelt.start();
    ASSERT_EQ(brelt.ctl(QStringLiteral("arm")).exitCode, 0);
    const qint64 pid = brelt.process().processId();
    const double cpuBefore = cpuSeconds(pid);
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
    const double cpu = cpuSeconds(pid) - cpuBefore;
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

// Another program on Brelt's name: the alarm starts anyway, and breltctl sends it nothing.
TEST_F(EndToEnd, AStrangerOnTheNameNeverStopsTheAlarmNorGetsThePasscode) {
    QTemporaryDir dir;
    const QString ready = dir.filePath(QStringLiteral("ready"));
    const QString received = dir.filePath(QStringLiteral("received"));
    QProcess squatter;
    squatter.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(BRELT_SOURCE_DIR "/tests/support/squatter.py"), ready,
                    QStringLiteral("--object"), received});
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(ready); }, 10000))
        << "the squatter did not take the name";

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

// A laptop without a hinge sensor, on battery, with only the lid trigger: the thief shuts the lid. logind
// must not suspend it first (Brelt holds the lid switch while armed), and the alarm goes off after the
// countdown.
TEST_F(EndToEnd, AShutLidOnBatteryFiresTheAlarm) {
    setOnBattery(true);
    Brelt brelt(nullptr, 1);
    QFile preferences(brelt.home() + QStringLiteral("/.config/brelt/preferences.json"));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly | QIODevice::Truncate));
    preferences.write(R"({"graceSeconds": 1, "enabled.power": false, "enabled.lid": true})");
    preferences.close();
    brelt.start();
    const auto armed = brelt.ctl(QStringLiteral("arm"));
    ASSERT_EQ(armed.exitCode, 0) << armed.err.toStdString();
    auto inhibitors = [] {
        return logind(managerPath, QStringLiteral("org.freedesktop.login1.Manager.ListInhibitors")).out;
    };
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

TEST_F(EndToEnd, BreltctlWithoutBrelt) {
    Brelt brelt(nullptr);
    for (const char* command : {"status", "arm", "disarm"}) {
        EXPECT_EQ(brelt.ctl(QString::fromLatin1(command), "x\n").exitCode, 2) << command;
    }
    EXPECT_EQ(brelt.ctl(QStringLiteral("dance")).exitCode, 64);
}

} // namespace
} // namespace brelt::testing
