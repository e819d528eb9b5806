// SPDX-License-Identifier: GPL-3.0-or-later
// The application's own figures, measured on the real binary and the test services (run by hand, not in CI):
//   scripts/rigs/with-rigs build/bench/bench_app_figures
// UnplugToSiren: from the charger being pulled (UPower's OnBattery turning true) to the first siren sample on
//   the speakers' monitor, grace 0 (time per repetition; the median is the figure).
// ArmedCPU/camera:0|1: CPU of the whole process per second while armed for 60 s, without the camera and with
// a
//   640×480 clip as the camera at 15 frames a second (counter cpu_percent, of one core), and its resident
//   memory (rss_MB).
// StartToTrayIcon: from starting the process to its icon window existing in the tray.
// UnplugToSoundFloor and StartToTrayIconFloor: the same for the least a program can do for the same result
//   (floor_siren.cpp, floor_tray.cpp); the application is held to within 1.2× of each.
#include "BreltProcess.h"
#include "Process.h"
#include "Pulse.h"
#include "QtLoop.h"
#include "security/PasscodeHasher.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

using namespace brelt;
using namespace brelt::testing;
using Clock = std::chrono::steady_clock;

namespace {

void upower(bool onBattery) {
    gdbusCall(QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS")),
              QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
              QStringLiteral("org.freedesktop.DBus.Mock.UpdateProperties"),
              {QStringLiteral("org.freedesktop.UPower"),
               QStringLiteral("{'OnBattery': <%1>}").arg(onBattery ? "true" : "false")});
}

// A clip long enough to watch for a minute: the test footage at 640×480, Motion-JPEG, 15 frames a second.
QString minuteClip() {
    static const QString path = QDir::temp().filePath(QStringLiteral("brelt-figures-640x480.avi"));
    if (QFile::exists(path)) {
        return path;
    }
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15,
                           cv::Size(640, 480));
    int written = 0;
    while (written < 15 * 70) {
        cv::VideoCapture source(std::string(BRELT_TEST_DATA) + "/motion/sam2_02_cups.mp4", cv::CAP_FFMPEG);
        cv::Mat frame, scaled;
        while (written < 15 * 70 && source.read(frame)) {
            cv::resize(frame, scaled, cv::Size(640, 480));
            writer.write(scaled);
            ++written;
        }
    }
    return path;
}

// The application on the rigs, with its process's own figures.
class App : public BreltProcess {
public:
    using BreltProcess::BreltProcess;

    qint64 pid() { return process().processId(); }

    double residentMB() {
        std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stod(line.substr(6)) / 1024.0;
            }
        }
        return 0;
    }
};

void storePasscode() {
    const auto record = PasscodeHasher::makeRecord("2468");
    runCommand(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(BRELT_SOURCE_DIR "/tests/support/keyring.py"), QStringLiteral("clear"),
                QStringLiteral("com.tavrinel.brelt"), QStringLiteral("disarm-passcode")});
    runCommand(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(BRELT_SOURCE_DIR "/tests/support/keyring.py"), QStringLiteral("store"),
                QStringLiteral("com.tavrinel.brelt"), QStringLiteral("disarm-passcode"),
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(record.value().data()),
                                               static_cast<int>(record.value().size()))
                                        .toHex())});
}

// Times the charger being pulled until the speakers' monitor hears sound, once per iteration; `before`
// readies the program for the next pull and `after` quiets it.
template <typename Before, typename After>
void timeUnplugToSound(benchmark::State& state, Before before, After after) {
    QProcess parec;
    parec.start(QStringLiteral("parec"),
                {QStringLiteral("--device=speakers.monitor"), QStringLiteral("--latency-msec=5"),
                 QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                 QStringLiteral("--channels=1"), QStringLiteral("--raw")});
    parec.waitForStarted(5000);
    for (auto _ : state) {
        upower(false);
        before();
        spinFor(300);
        parec.readAllStandardOutput();
        const auto pulled = Clock::now();
        upower(true);
        double latency = -1;
        while (Clock::now() - pulled < std::chrono::seconds(3)) {
            parec.waitForReadyRead(5);
            const QByteArray bytes = parec.readAllStandardOutput();
            const auto* samples = reinterpret_cast<const float*>(bytes.constData());
            bool loud = false;
            for (qsizetype i = 0; i < bytes.size() / 4; ++i) {
                loud = loud || std::fabs(samples[i]) > 0.01f;
            }
            if (loud) {
                latency = std::chrono::duration<double>(Clock::now() - pulled).count();
                break;
            }
        }
        state.SetIterationTime(latency);
        after();
        spinFor(300);
    }
    parec.kill();
    parec.waitForFinished();
    upower(false);
}

void UnplugToSiren(benchmark::State& state) {
    storePasscode();
    upower(false);
    App app(QByteArrayLiteral(R"({"graceSeconds": 0})"));
    if (!app.start()) {
        state.SkipWithError("brelt did not start");
        return;
    }
    timeUnplugToSound(
        state, [&] { app.call(QStringLiteral("Arm")); },
        [&] { app.call(QStringLiteral("Disarm"), {QStringLiteral("2468")}); });
}

void UnplugToSoundFloor(benchmark::State& state) {
    upower(false);
    QProcess floor;
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(QStringLiteral(BRELT_FLOOR_SIREN), {});
    if (!floor.waitForReadyRead(10000) || !floor.readAllStandardOutput().startsWith("ready")) {
        state.SkipWithError("the floor program did not start");
        return;
    }
    timeUnplugToSound(
        state, [] {}, [] { upower(false); });
    floor.kill();
    floor.waitForFinished();
}

void ArmedCPU(benchmark::State& state) {
    storePasscode();
    upower(false);
    const bool camera = state.range(0) != 0;
    App app(
        camera
            ? QStringLiteral(R"({"enabled.motion": true, "cameraDevice": "%1"})").arg(minuteClip()).toUtf8()
            : QByteArrayLiteral("{}"));
    if (!app.start()) {
        state.SkipWithError("brelt did not start");
        return;
    }
    for (auto _ : state) {
        app.call(QStringLiteral("Arm"));
        spinFor(2000); // past the start-up work
        const double before = app.cpuSeconds();
        const auto began = Clock::now();
        spinFor(60000);
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        state.counters["cpu_percent"] = 100.0 * (app.cpuSeconds() - before) / seconds;
        state.counters["rss_MB"] = app.residentMB();
        state.SetIterationTime(seconds);
        app.call(QStringLiteral("Disarm"), {QStringLiteral("2468")});
    }
}

// Times starting `launch` until a window of `windowClass` exists (the tray icon's), once per iteration.
template <typename Launch>
void timeStartToTray(benchmark::State& state, const QString& windowClass, Launch launch) {
    for (auto _ : state) {
        const auto began = Clock::now();
        auto running = launch();
        double elapsed = -1;
        while (Clock::now() - began < std::chrono::seconds(10)) {
            if (runCommand(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--class"), windowClass})
                    .ok()) {
                elapsed = std::chrono::duration<double>(Clock::now() - began).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.SetIterationTime(elapsed);
    }
}

void StartToTrayIcon(benchmark::State& state) {
    timeStartToTray(state, QStringLiteral("brelt"), [] {
        auto app = std::make_unique<App>(QByteArrayLiteral("{}"));
        app->launch();
        return app;
    });
}

// A program started for one measurement and killed after it.
struct Started {
    QProcess process;
    ~Started() {
        process.kill();
        process.waitForFinished();
    }
};

void StartToTrayIconFloor(benchmark::State& state) {
    timeStartToTray(state, QStringLiteral("bench_floor_tray"), [] {
        auto floor = std::make_unique<Started>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // as the application is started
        floor->process.setProcessEnvironment(env);
        floor->process.start(QStringLiteral(BRELT_FLOOR_TRAY), {});
        return floor;
    });
}

} // namespace

BENCHMARK(UnplugToSiren)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);
BENCHMARK(UnplugToSoundFloor)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ArmedCPU)->Arg(0)->Arg(1)->ArgName("camera")->UseManualTime()->Iterations(1)->Unit(
    benchmark::kSecond);
BENCHMARK(StartToTrayIcon)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(StartToTrayIconFloor)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
