// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioOutput.h"
#include "audio/SirenOscillator.h"

#include <memory>
#include <optional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace brelt {

// The siren as a PulseAudio playback stream: 32-bit float stereo at its output's rate, every sample computed
// on the server connection's own thread as the stream asks for it. Half a second is kept buffered: a busy
// machine can keep that thread waiting for a few hundred milliseconds, and with less the siren falls silent
// meanwhile and resumes late. The first sample is not delayed by it, since the first request fills the whole
// buffer. The stream is connected to the laptop's speakers by name (the default output when there are none),
// not left to a route the server may remember for alarms, and it is set to full volume, unmuted, once ready.
// A stream that failed or lost its connection is rebuilt from scratch by the next start().
class PulseAudioSirenPlayer final : public SirenPlaying {
public:
    // The stream's name, by which the volume hold finds it.
    static constexpr const char* streamName = "Brelt siren";

    explicit PulseAudioSirenPlayer(int timeoutMs = 2000)
        : timeoutMs_(timeoutMs) {}
    ~PulseAudioSirenPlayer() override;
    PulseAudioSirenPlayer(const PulseAudioSirenPlayer&) = delete;
    PulseAudioSirenPlayer& operator=(const PulseAudioSirenPlayer&) = delete;

    bool isPlaying() const override { return isPlaying_; }
    // Connects the stream paused, its buffer already filled with the siren's start, so that start() only
    // has to let it play. A paused stream keeps no output awake.
    void prepare() override;
    bool start() override;
    void stop() override;

    // The stream's actual rate and the oscillator's, both set by a successful start; they are equal, which is
    // what keeps the pitch right.
    std::optional<double> connectedSampleRate() const { return connectedSampleRate_; }
    std::optional<double> oscillatorSampleRate() const { return oscillatorSampleRate_; }
    // The stream's current latency in seconds, for diagnostics.
    std::optional<double> latencySeconds() const;
    // How often the server ran out of siren samples since start(): each is a gap heard in the siren.
    unsigned underflows() const;

private:
    bool streamReady() const;
    bool build(bool paused);
    void teardown();
    void playPrepared();
    void fullVolumeUnmuted();

    int timeoutMs_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::unique_ptr<OscillatorState> oscillator_;
    unsigned underflows_ = 0; // written on the connection's thread, read under its lock
    bool isPlaying_ = false;
    std::optional<double> connectedSampleRate_;
    std::optional<double> oscillatorSampleRate_;
};

} // namespace brelt
