// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/PulseAudioSirenPlayer.h"

#include "audio/PulseAudioOutputControl.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <thread>

namespace brelt {

namespace {

// Plays the siren through a PulseAudio stream on a threaded main loop: the caller's thread builds
// and tears down, while the loop's thread pulls samples through writeSamples. prepare() builds the
// stream corked and start() uncorks it; without a ready stream, start() builds one that plays at
// once. A failing build() leaves behind what it had made, so its callers follow up with
// teardown(). The loop's lock guards the stream, the oscillator state and the underflow count, but
// isPlaying_ and the pointers are also read outside it, so public calls must not overlap.
constexpr unsigned channels = 2;
constexpr pa_usec_t targetLatencyUsec = 500'000;

// Runs on the connection's thread. Writes straight into the server's buffer: no lock of ours, no allocation.
void writeSamples(pa_stream* stream, size_t requested, void* userdata) {
    // The oscillator carries its state from one request to the next, so the siren continues where
    // the last block ended.
    auto* oscillator = static_cast<OscillatorState*>(userdata);
    constexpr size_t frameBytes = channels * sizeof(float);
    while (requested >= frameBytes) {
        void* data = nullptr;
        // In: the bytes wanted; out: the bytes the buffer really holds. That can be fewer than
        // asked, hence the outer loop.
        size_t length = requested;
        if (pa_stream_begin_write(stream, &data, &length) < 0 || data == nullptr) {
            return;
        }
        // Only whole frames are written. A frame is 2 floats, 8 bytes, so a length of 4100 gives
        // 512 frames and 4096 bytes.
        const size_t frames = length / frameBytes;
        if (frames == 0) {
            // A begun write has to be either written or cancelled.
            pa_stream_cancel_write(stream);
            return;
        }
        renderSirenInterleaved(*oscillator, static_cast<float*>(data), frames, channels);
        if (pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        // The minimum keeps the unsigned count from wrapping below zero if the block was larger
        // than what was still wanted.
        requested -= std::min(requested, frames * frameBytes);
    }
}

// The threaded loop's lock, held for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Polls `done` under the loop's lock until it holds or the time is up; the loop runs freely in between.
bool waitLocked(pa_threaded_mainloop* loop, int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        {
            LoopLock lock(loop);
            if (done()) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

PulseAudioSirenPlayer::~PulseAudioSirenPlayer() {
    stop();
    teardown();
}

bool PulseAudioSirenPlayer::streamReady() const {
    // Without a loop there is no lock to take, so the pointers are checked first.
    if (loop_ == nullptr || stream_ == nullptr || context_ == nullptr) {
        return false;
    }
    LoopLock lock(loop_);
    return pa_context_get_state(context_) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void PulseAudioSirenPlayer::prepare() {
    // A playing stream is left alone even if it has failed; start() is what replaces that one.
    if (isPlaying_ || streamReady()) {
        return;
    }
    teardown(); // a prepared stream that failed or lost the server
    if (!build(true)) {
        teardown(); // start() tries again from nothing
    }
}

bool PulseAudioSirenPlayer::start() {
    if (isPlaying_) {
        if (streamReady()) {
            return true;
        }
        stop(); // a stream that failed or lost the server: start again from nothing
    }
    if (streamReady()) {
        playPrepared();
        isPlaying_ = true;
        return true;
    }
    teardown();
    if (!build(false)) {
        teardown();
        return false;
    }
    isPlaying_ = true;
    return true;
}

void PulseAudioSirenPlayer::playPrepared() {
    LoopLock lock(loop_);
    // Nothing is waited for: the server takes the requests in order, the sound first.
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) {
        // Drops only our reference; the request still goes to the server.
        pa_operation_unref(op);
    }
    fullVolumeUnmuted();
}

// Needs the members empty, since it overwrites them: both callers run teardown() first. Each wait
// here gets a full timeoutMs_ of its own, so with 2000 the three on this loop alone can add up to
// nearly 6 seconds.
bool PulseAudioSirenPlayer::build(bool paused) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return false;
    }
    {
        LoopLock lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Brelt");
        if (context_ == nullptr ||
            pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        return false;
    }
    const bool connected = waitLocked(loop_, timeoutMs_, [this] {
        // A failed state ends the wait too, so a refused connection is noticed at once. That is
        // why the state is checked again below.
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    {
        LoopLock lock(loop_);
        if (!connected || pa_context_get_state(context_) != PA_CONTEXT_READY) {
            return false;
        }
    }

    // The speakers' (or the default output's) own rate, so the server need not resample.
    const auto target = PulseAudioOutputControl::speakersSinkName(timeoutMs_);
    // The placeholder serves only the rate query. The stream itself is connected with a null
    // device when there is no target, which leaves the choice to the server.
    const std::string device = target.value_or("@DEFAULT_SINK@");
    struct RateQuery {
        bool done = false;
        double rate = 0;
    } query;
    {
        LoopLock lock(loop_);
        auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* q = static_cast<RateQuery*>(userdata);
            // Called with eol 0 for the sink found, then with a nonzero eol at the end or on an
            // error. After an error the rate is still 0.
            if (eol == 0 && info != nullptr) {
                q->rate = info->sample_spec.rate;
            } else {
                q->done = true;
            }
        };
        if (pa_operation* op = pa_context_get_sink_info_by_name(context_, device.c_str(), callback, &query)) {
            pa_operation_unref(op);
        } else {
            // With no operation the callback never comes; this spares the full wait.
            query.done = true;
        }
    }
    waitLocked(loop_, timeoutMs_, [&] { return query.done; });

    LoopLock lock(loop_);
    // Must exist before the write callback is set, which gets its address. The stream's rate is
    // taken from the oscillator rather than from the query, so the two agree and the pitch holds.
    oscillator_ = std::make_unique<OscillatorState>(freshOscillator(query.rate));
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(oscillator_->sampleRate),
                                channels};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "alarm");
    stream_ = pa_stream_new_with_proplist(context_, streamName, &format, nullptr, properties);
    // The stream has its own copy of the properties.
    pa_proplist_free(properties);
    if (stream_ == nullptr) {
        return false;
    }
    // Set before connecting, so that the first request, which a corked stream gets too, finds it.
    pa_stream_set_write_callback(stream_, writeSamples, oscillator_.get());
    underflows_ = 0;
    pa_stream_set_underflow_callback(
        stream_, [](pa_stream*, void* self) { ++static_cast<PulseAudioSirenPlayer*>(self)->underflows_; },
        this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // At 48000 Hz half a second is 24000 frames of 8 bytes, so 192000 bytes. The fields set to -1
    // leave the value to the server.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(targetLatencyUsec, &format));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // Full stream volume from the first sample, whatever a remembered setting for this stream says.
    pa_cvolume full;
    pa_cvolume_set(&full, channels, PA_VOLUME_NORM);
    // The two timing flags keep the figures fresh that latencySeconds() reads.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_UNMUTED | PA_STREAM_AUTO_TIMING_UPDATE |
        PA_STREAM_INTERPOLATE_TIMING | (paused ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    if (pa_stream_connect_playback(stream_, target ? target->c_str() : nullptr, &attr, flags, &full,
                                   nullptr) < 0) {
        return false;
    }
    // waitLocked takes the lock itself and needs it free between polls. `lock` is still in scope,
    // so the lock must be taken again before any return for its destructor to have something to
    // release.
    pa_threaded_mainloop_unlock(loop_);
    const bool ready = waitLocked(loop_, timeoutMs_, [this] {
        const auto state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    pa_threaded_mainloop_lock(loop_);
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return false;
    }
    fullVolumeUnmuted();
    const pa_sample_spec* actual = pa_stream_get_sample_spec(stream_);
    connectedSampleRate_ = actual != nullptr ? static_cast<double>(actual->rate) : oscillator_->sampleRate;
    oscillatorSampleRate_ = oscillator_->sampleRate;
    return true;
}

// Under the loop's lock. A server that restores streams' settings by role may have started the stream muted
// or turned down, and a mixer may have done so since it was prepared.
void PulseAudioSirenPlayer::fullVolumeUnmuted() {
    pa_cvolume full;
    pa_cvolume_set(&full, channels, PA_VOLUME_NORM);
    // The stream's index is valid only once the stream is ready, which both callers have made sure
    // of.
    if (pa_operation* op = pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &full,
                                                            nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    if (pa_operation* op =
            pa_context_set_sink_input_mute(context_, pa_stream_get_index(stream_), 0, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
}

// Copes with whatever build() got done, and with repeated calls, by checking each pointer. The
// callbacks go first, then the stream, then the context it belongs to.
void PulseAudioSirenPlayer::teardown() {
    if (loop_ != nullptr) {
        {
            LoopLock lock(loop_);
            if (stream_ != nullptr) {
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            if (context_ != nullptr) {
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        // Stopping joins the loop's thread, which may need the lock to finish, so the scope above
        // has to end first.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
    // Only now, with the connection's thread gone, can no callback see the state block any more.
    oscillator_.reset();
    connectedSampleRate_.reset();
    oscillatorSampleRate_.reset();
}

void PulseAudioSirenPlayer::stop() {
    teardown(); // also a stream prepared and never played
    isPlaying_ = false;
}

// Empty unless playing, and also while the stream has no timing data yet. A negative latency reads
// as 0; 480000 microseconds read as 0.48.
std::optional<double> PulseAudioSirenPlayer::latencySeconds() const {
    if (!isPlaying_ || loop_ == nullptr || stream_ == nullptr) {
        return std::nullopt;
    }
    LoopLock lock(loop_);
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &usec, &negative) < 0) {
        return std::nullopt;
    }
    return negative != 0 ? 0.0 : static_cast<double>(usec) / 1e6;
}

unsigned PulseAudioSirenPlayer::underflows() const {
    if (loop_ == nullptr) {
        // Without a loop no thread writes the count. teardown() does not clear it, so it can still
        // be read after stop(); the next build() resets it.
        return underflows_;
    }
    LoopLock lock(loop_);
    return underflows_;
}

} // namespace brelt
