// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelt::testing {

inline CommandResult pactl(const QStringList& args) {
    return runCommand(QStringLiteral("pactl"), args);
}

// A sink's volume in percent of each channel and its mute flag, as pactl reports them.
struct SinkReading {
    std::vector<int> percent;
    bool muted = false;
};

inline std::optional<SinkReading> readSink(const QString& sink) {
    const auto volume = pactl({QStringLiteral("get-sink-volume"), sink});
    const auto mute = pactl({QStringLiteral("get-sink-mute"), sink});
    if (!volume.ok() || !mute.ok()) {
        return std::nullopt;
    }
    SinkReading reading;
    // "Volume: front-left: 65536 / 100% / 0.00 dB,   front-right: ..."
    const QStringList parts = volume.out.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        const QString t = part.trimmed();
        if (t.endsWith(QLatin1Char('%'))) {
            reading.percent.push_back(t.chopped(1).toInt());
        }
    }
    reading.muted = mute.out.contains(QStringLiteral("yes"));
    return reading;
}

inline QString defaultSink() {
    return pactl({QStringLiteral("get-default-sink")}).out.trimmed();
}

// Records `ms` milliseconds of a sink's monitor as 32-bit float stereo at `rate`.
inline std::vector<float> recordMonitor(const QString& sink, int ms, int rate = 48000) {
    QProcess parec;
    parec.start(QStringLiteral("parec"),
                {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"),
                 QStringLiteral("--latency-msec=20"), QStringLiteral("--format=float32le"),
                 QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=2"),
                 QStringLiteral("--raw")});
    if (!parec.waitForStarted(5000)) {
        throw std::runtime_error("parec did not start");
    }
    // So much sound, not so much time: a loaded machine may take long to start parec, and the monitor only
    // hands over what the output played, so a stretch counted in samples has no holes of the test's making.
    const qsizetype wanted =
        static_cast<qsizetype>(ms) * rate / 1000 * 2 * static_cast<qsizetype>(sizeof(float));
    QByteArray bytes;
    QElapsedTimer t;
    t.start();
    while (bytes.size() < wanted && t.elapsed() < ms + 10000) {
        parec.waitForReadyRead(50);
        bytes += parec.readAllStandardOutput();
    }
    parec.terminate();
    parec.waitForFinished(3000);
    bytes += parec.readAllStandardOutput();
    bytes.truncate(std::min(bytes.size(), wanted));
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// The mean frequency of a clean tone over a stretch of samples, from interpolated rising zero crossings.
inline std::optional<double> toneFrequency(const std::vector<float>& mono, std::size_t begin, std::size_t end,
                                           double rate) {
    std::optional<double> first, last;
    int cycles = -1;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            const double frac = mono[i - 1] / (mono[i - 1] - mono[i]);
            const double at = static_cast<double>(i - 1) + frac;
            if (!first) {
                first = at;
            }
            last = at;
            ++cycles;
        }
    }
    if (!first || cycles < 2) {
        return std::nullopt;
    }
    return cycles * rate / (*last - *first);
}

// A PulseAudio daemon of the test's own, for what would disturb the shared one (unloading sinks, no server).
// PULSE_SERVER points at it while it lives.
class PrivatePulse {
public:
    explicit PrivatePulse(const QString& script) {
        if (!dir_.isValid()) {
            throw std::runtime_error("no temp dir");
        }
        const QString config = dir_.filePath(QStringLiteral("test.pa"));
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArrayLiteral("load-module module-native-protocol-unix\n") + script.toUtf8());
        f.close();
        const QString runtime = dir_.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Off the session bus: the shared daemon already holds the sound server's bus name there.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        daemon_.setProcessEnvironment(env);
        daemon_.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("-n"), QStringLiteral("-F"), config, QStringLiteral("--daemonize=no"),
                       QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                       QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr")});
        if (!daemon_.waitForStarted(5000)) {
            throw std::runtime_error("pulseaudio did not start");
        }
        const char* previous = std::getenv("PULSE_SERVER");
        if (previous != nullptr) {
            previous_ = previous;
        }
        server_ = QStringLiteral("unix:") + runtime + QStringLiteral("/pulse/native");
        ::setenv("PULSE_SERVER", server_.toUtf8().constData(), 1);
        if (!waitFor(
                [&] { return daemon_.state() != QProcess::Running || pactl({QStringLiteral("info")}).ok(); },
                15000) ||
            daemon_.state() != QProcess::Running) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
            throw std::runtime_error("private pulseaudio did not come up: " +
                                     QString::fromUtf8(daemon_.readAllStandardError()).toStdString());
        }
    }
    ~PrivatePulse() {
        if (previous_) {
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString server_;
    std::optional<std::string> previous_;
};

inline const QString twoSinks = QStringLiteral(
    "load-module module-null-sink sink_name=speakers norewinds=1 rate=48000 "
    "sink_properties=\"device.form_factor=internal device.description=Speakers\"\n"
    "load-module module-null-sink sink_name=headphones norewinds=1 rate=44100 "
    "sink_properties=\"device.form_factor=headphone device.bus=usb device.description=Headphones\"\n"
    "set-default-sink headphones\n");

} // namespace brelt::testing
