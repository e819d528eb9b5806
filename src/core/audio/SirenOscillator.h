// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace brelt {

// The siren: a sine at 0.9 of full scale whose pitch sweeps linearly from 700 Hz up to 1100 Hz and back once
// a second. The state carries over from one render call to the next, so buffers join without a click.
// Rendering allocates nothing and takes no lock: it runs on the sound server's real-time thread.
struct OscillatorState {
    double phase = 0;
    double elapsed = 0;
    double sampleRate = 44100;
    double lowHz = 700;
    double highHz = 1100;
    double sweepSeconds = 0.5;
};

// The hardware rate when it is usable, else 44100 Hz.
inline double renderSampleRate(double hardware) {
    return hardware > 0 ? hardware : 44100.0;
}

inline OscillatorState freshOscillator(double hardwareRate) {
    OscillatorState state;
    state.sampleRate = renderSampleRate(hardwareRate);
    return state;
}

// The pitch at a point of the sweep.
inline double sirenFrequency(const OscillatorState& s, double elapsed) {
    const double position = std::fmod(elapsed, 2 * s.sweepSeconds);
    const double x = position / s.sweepSeconds;
    const double sweep = x < 1 ? x : 2 - x;
    return s.lowHz + sweep * (s.highHz - s.lowHz);
}

// One sample, advancing the state by one sample period.
inline float nextSirenSample(OscillatorState& s) {
    const double frequency = sirenFrequency(s, s.elapsed);
    const auto sample = static_cast<float>(0.9 * std::sin(s.phase));
    s.phase += 2 * std::numbers::pi * frequency / s.sampleRate;
    if (s.phase > 2 * std::numbers::pi) {
        s.phase -= 2 * std::numbers::pi;
    }
    s.elapsed += 1.0 / s.sampleRate;
    return sample;
}

// Planar output: the same sample goes to every channel buffer, each written only up to its own length.
inline void renderSiren(OscillatorState& s, std::size_t frames, std::span<const std::span<float>> channels) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float sample = nextSirenSample(s);
        for (const auto& channel : channels) {
            if (i < channel.size()) {
                channel[i] = sample;
            }
        }
    }
}

// Interleaved output, as sound servers take it: `frames` frames of `channels` samples each.
inline void renderSirenInterleaved(OscillatorState& s, float* out, std::size_t frames, std::size_t channels) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float sample = nextSirenSample(s);
        for (std::size_t c = 0; c < channels; ++c) {
            out[i * channels + c] = sample;
        }
    }
}

} // namespace brelt
