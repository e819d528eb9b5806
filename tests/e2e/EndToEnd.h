// SPDX-License-Identifier: GPL-3.0-or-later
// The end-to-end tests' rig: the real binary with its services, the mocks' controls, the owner's setup.
#pragma once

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

// SetUp clears and stores both keyring entries under this service name, all in lower case, unlike
// the bus name com.tavrinel.Brelt. A mismatch with what the tests count would make them look at
// another entry.
inline const QString service = QStringLiteral("com.tavrinel.brelt");
// SetUp stores a hashed record of it, and the tests type it to breltctl followed by a newline. The
// flood test tries 0000 to 0149, so a change must keep this value outside that range.
inline const QString passcode = QStringLiteral("2468");
inline const QString topic = QStringLiteral("e2e0123456789abcdef0123456789abc");

// The method carries its interface in front, and each argument is written as GVariant text, for
// example false or [<true>].
inline CommandResult logind(const QString& path, const QString& method, const QStringList& args = {}) {
    return gdbusCall(QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS")),
                     QStringLiteral("org.freedesktop.login1"), path, method, args);
}
inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c1");
inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");

// An ASSERT leaves only the function it stands in: when the mock refuses the update the test is
// marked as failed, but its body runs on after this call.
inline void setLidClosed(bool closed) {
    const auto result =
        gdbusCall(QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS")),
                  QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                  QStringLiteral("org.freedesktop.DBus.Mock.UpdateProperties"),
                  {QStringLiteral("org.freedesktop.UPower"),
                   QStringLiteral("{'LidIsClosed': <%1>}").arg(closed ? "true" : "false")});
    ASSERT_TRUE(result.ok()) << result.err.toStdString();
}

// The tests' charger: true is the unplugging that sets off the power trigger. As in setLidClosed,
// a failed update is recorded without ending the calling test.
inline void setOnBattery(bool onBattery) {
    const auto result =
        gdbusCall(QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS")),
                  QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                  QStringLiteral("org.freedesktop.DBus.Mock.UpdateProperties"),
                  {QStringLiteral("org.freedesktop.UPower"),
                   QStringLiteral("{'OnBattery': <%1>}").arg(onBattery ? "true" : "false")});
    ASSERT_TRUE(result.ok()) << result.err.toStdString();
}

// The laptop is here now, as GeoClue's stand-in tells every client it has started; false when Brelt has not
// started one within a few seconds.
inline bool placeLaptop(double latitude, double longitude, double accuracy) {
    const QString address = QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS"));
    const auto mock = [&](const QString& method, const QStringList& args = {}) {
        return gdbusCall(address, QStringLiteral("org.freedesktop.GeoClue2"),
                         QStringLiteral("/org/freedesktop/GeoClue2/Manager"),
                         QStringLiteral("org.freedesktop.DBus.Mock.") + method, args);
    };
    // Each poll asks the mock for its clients again, and "true" in the printed answer stands for a
    // started one. Moving before that would reach no client, so placeLaptop has to follow arming.
    if (!spinUntil([&] { return mock(QStringLiteral("Clients")).out.contains(QStringLiteral("true")); }, 5000)) {
        return false;
    }
    // Fixed notation keeps exponents and a locale's decimal comma out of the arguments: 48.85837
    // goes out as 48.858370 and an accuracy of 40 as 40.0.
    return mock(QStringLiteral("Move"), {QString::number(latitude, 'f', 6), QString::number(longitude, 'f', 6),
                                         QString::number(accuracy, 'f', 1)})
               .ok();
}

// Counts in the mock's printed log, which SetUp empties, so the number is that of the current
// test. The quotes belong to the search: they keep names that merely contain Lock, such as
// SetLockedHint, out of the count.
inline int lockCalls() {
    const auto calls = logind(sessionPath, QStringLiteral("org.freedesktop.DBus.Mock.GetCalls"));
    return static_cast<int>(calls.out.count(QStringLiteral("'Lock'")));
}

// The owner's laptop before the theft: headphones plugged in as the default output, turned down and muted.
inline void resetAudio() {
    // The tests compare against these values after the alarm: headphones as default, 40 % and
    // muted. The speakers start at 30 %, so a loud recording shows that the volume was raised.
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("headphones")});
    pactl({QStringLiteral("set-sink-volume"), QStringLiteral("headphones"), QStringLiteral("40%")});
    pactl({QStringLiteral("set-sink-mute"), QStringLiteral("headphones"), QStringLiteral("1")});
    pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speakers"), QStringLiteral("30%")});
    pactl({QStringLiteral("set-sink-mute"), QStringLiteral("speakers"), QStringLiteral("0")});
}

// The first tone found replaces both starting limits. Without any tone, lowest stays at 1e9 and
// highest at 0, so highest minus lowest is far below zero and a check for a minimum sweep fails.
struct Sweep {
    float peak = 0;
    double lowest = 1e9;
    double highest = 0;
};

// The loudest sample and the range of pitches in 50 ms windows of a recording of the speakers.
inline Sweep analyse(const std::vector<float>& stereo) {
    std::vector<float> mono;
    // Keeps the first sample of each stereo pair; an odd sample at the end is left out.
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
        mono.push_back(stereo[i]);
    }
    Sweep sweep;
    for (float s : mono) {
        sweep.peak = std::max(sweep.peak, std::fabs(s));
    }
    // 50 ms at 48000 samples a second are 2400 samples, so 1500 ms of sound gives 30 windows. A
    // shorter rest at the end is not analysed.
    const std::size_t window = 2400;
    for (std::size_t begin = 0; begin + window <= mono.size(); begin += window) {
        // A window in which no frequency is found leaves the range untouched, so silence cannot
        // pull the lowest pitch down.
        if (auto f = toneFrequency(mono, begin, begin + window, 48000)) {
            sweep.lowest = std::min(sweep.lowest, *f);
            sweep.highest = std::max(sweep.highest, *f);
        }
    }
    return sweep;
}

// The application as the theft finds it: photographs and phone alerts on, a clip as the camera. The
// went-silent alert is off unless asked for, so that the server sees only the alarm's own alerts.
class Brelt : public BreltProcess {
public:
    // The values fill %1 to %4 in the order of the arg calls. Only the server's address is taken,
    // at construction, so the server must exist by then; a null server gives an address on port 9
    // of this machine instead. The grace is in seconds, and the fixed 10 silence minutes are the
    // 600 seconds the went-silent tests reckon with.
    explicit Brelt(const NtfyTestServer* ntfy, double grace = 2, bool silenceAlert = false)
        : BreltProcess(
              QStringLiteral(R"({"graceSeconds": %1, "enabled.snapshot": true, "enabled.alert": true,
 "cameraDevice": "%2", "ntfyServer": "%3", "enabled.silenceAlert": %4, "silenceMinutes": 10})")
                  .arg(grace)
                  .arg(QStringLiteral(BRELT_TEST_DATA "/motion/sam2_02_cups.mp4"))
                  .arg(ntfy ? QString::fromStdString(ntfy->baseURL()) : QStringLiteral("http://127.0.0.1:9"))
                  .arg(silenceAlert ? QStringLiteral("true") : QStringLiteral("false"))
                  .toUtf8()) {}

    QString evidenceFolder() const { return home() + QStringLiteral("/.local/share/Brelt/Evidence"); }

    // Starts it and waits until it answers on the session bus, disarmed.
    void start() {
        // Both ASSERTs end only this function, so a test whose Brelt did not come up is marked as
        // failed and still goes on to its next line.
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
        // Ends the tool's input, so that a command reading from it meets the end of the file
        // instead of waiting for more.
        tool.closeWriteChannel();
        CommandResult result;
        // A tool that hangs for 15 seconds is killed, and the result goes back as constructed,
        // without its exit code or output.
        if (!tool.waitForFinished(15000)) {
            tool.kill();
            return result;
        }
        result.exitCode = tool.exitCode();
        result.out = QString::fromUtf8(tool.readAllStandardOutput());
        result.err = QString::fromUtf8(tool.readAllStandardError());
        return result;
    }

    // Polls the state and gives false when the wanted one is not seen in time. A state that comes
    // and goes between two polls is missed.
    bool waitForState(const QString& wanted, int ms = 10000) const {
        return spinUntil([&] { return state() == wanted; }, ms);
    }
};

// The mocks, the sound server and the keyring are shared by the tests, so each test first puts
// them into the same condition. SetUp runs before the test's body, so the keyring is filled before
// any Brelt starts.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        requiredEnv("DISPLAY");
        setOnBattery(false);
        setLidClosed(false);
        resetAudio();
        // From here lockCalls counts from zero. The SetLockedHint call that follows may be logged
        // too, but is not counted as a lock.
        logind(sessionPath, QStringLiteral("org.freedesktop.DBus.Mock.ClearCalls"));
        logind(sessionPath, QStringLiteral("org.freedesktop.login1.Session.SetLockedHint"),
               {QStringLiteral("false")});
        // Old entries go first, so that exactly one of each is left; a test counts the topic's
        // entries and expects 1.
        keyring_.clear(service, QStringLiteral("disarm-passcode"));
        keyring_.clear(service, QStringLiteral("ntfy-topic"));
        const auto record = PasscodeHasher::makeRecord(passcode.toStdString());
        ASSERT_TRUE(record);
        // The keyring gets the hasher's record, not the passcode itself. Its size is passed along
        // because the record is binary and may contain zero bytes.
        keyring_.storeRaw(service, QStringLiteral("disarm-passcode"),
                          QByteArray(reinterpret_cast<const char*>(record.value().data()),
                                     static_cast<int>(record.value().size())));
        keyring_.storeRaw(service, QStringLiteral("ntfy-topic"), topic.toUtf8());
    }
    // Runs after a failed ASSERT in the body as well, when the test's local objects are already
    // gone, so the next test does not inherit an unplugged charger or a shut lid.
    void TearDown() override {
        setOnBattery(false);
        setLidClosed(false);
    }

    RigKeyring keyring_;
};

} // namespace brelt::testing
