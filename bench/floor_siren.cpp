// SPDX-License-Identifier: GPL-3.0-or-later
// The shortest charger-pulled → sound this machine allows, for bench_app_figures to hold the application
// against: a program that does nothing but play a tone on the speakers when UPower says the laptop runs on
// battery. Everything that can be done beforehand is: the system bus is watched, the sound server is
// connected, and the tone's stream is on the speakers, filled and paused; the signal only un-pauses it. When
// the charger comes back the stream is paused and refilled for the next time. Prints "ready" once it is.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>

namespace {

constexpr unsigned rate = 48000;
constexpr unsigned channels = 2;

struct Tone {
    double phase = 0;
};

void writeTone(pa_stream* stream, size_t requested, void* userdata) {
    auto* tone = static_cast<Tone*>(userdata);
    void* data = nullptr;
    size_t length = requested;
    if (pa_stream_begin_write(stream, &data, &length) < 0 || data == nullptr) {
        return;
    }
    auto* samples = static_cast<float*>(data);
    const size_t frames = length / (channels * sizeof(float));
    for (size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(0.9 * std::sin(tone->phase));
        tone->phase = std::fmod(tone->phase + 2 * std::numbers::pi * 900 / rate, 2 * std::numbers::pi);
        for (unsigned c = 0; c < channels; ++c) {
            samples[i * channels + c] = value;
        }
    }
    pa_stream_write(stream, data, frames * channels * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

class Floor : public QObject {
    Q_OBJECT
public:
    bool connectSound() {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "floor");
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(loop_);
        if (!awaitLocked([this] {
                const auto state = pa_context_get_state(context_);
                return state == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
            })) {
            return false;
        }
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, channels};
        stream_ = pa_stream_new(context_, "floor tone", &format, nullptr);
        pa_stream_set_write_callback(stream_, writeTone, &tone_);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50'000, &format));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_connect_playback(
            stream_, "speakers", &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY), nullptr,
            nullptr);
        if (!awaitLocked([this] {
                const auto state = pa_stream_get_state(stream_);
                return state == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(state) ? 0 : -1;
            })) {
            return false;
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    bool watchPower() {
        return QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
            SLOT(changed(QDBusMessage)));
    }

public slots:
    void changed(const QDBusMessage& message) {
        const auto changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
        const auto onBattery = changed.find(QStringLiteral("OnBattery"));
        if (onBattery == changed.end()) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        if (pa_operation* op = pa_stream_cork(stream_, onBattery->toBool() ? 0 : 1, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        if (!onBattery->toBool()) {
            if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    // With the loop's lock held, until `state` says ready (1) or failed (-1); the lock is released on
    // failure.
    template <typename State>
    bool awaitLocked(State state) {
        while (true) {
            const int now = state();
            if (now != 0) {
                if (now < 0) {
                    pa_threaded_mainloop_unlock(loop_);
                }
                return now > 0;
            }
            pa_threaded_mainloop_unlock(loop_);
            const timespec pause{0, 1'000'000};
            nanosleep(&pause, nullptr);
            pa_threaded_mainloop_lock(loop_);
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    Tone tone_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Floor floor;
    if (!floor.connectSound() || !floor.watchPower()) {
        std::fputs("floor: no sound server or system bus\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "floor_siren.moc"
