// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioOutput.h"

#include <functional>
#include <vector>

namespace brelt::testing {

// The audio output: forcing and restoring are recorded, and may be made to fail.
class FakeAudio final : public AudioOutputControlling {
public:
    AudioOutputState currentState() override {
        ++reads;
        return state;
    }
    Expected<void, AudioOutputError> forceMaxVolumeOnBuiltInSpeakers() override {
        // Counted before the failure check, so a refused attempt shows in forces too, while state
        // keeps its volume and mute.
        ++forces;
        if (forceFails) {
            return unexpected(AudioOutputError{AudioOutputError::mute, -50});
        }
        state.volume = 1;
        state.muted = false;
        return {};
    }
    bool restore(const AudioOutputState& s) override {
        restored.push_back(s);
        // The given state becomes the current one, so the next currentState() returns what was
        // restored rather than the forced values.
        state = s;
        return true;
    }
    AudioOutputState state{7, 0.3f, true, {}, {}, {}};
    bool forceFails = false;
    int reads = 0, forces = 0;
    std::vector<AudioOutputState> restored;
};

class FakePlayer final : public SirenPlaying {
public:
    bool isPlaying() const override { return playing; }
    void prepare() override { ++prepares; }
    bool start() override {
        ++starts;
        // The hook runs before playing changes: isPlaying() still gives the old value inside it,
        // and a stop() made there is overwritten below.
        if (onStart) {
            onStart();
        }
        // With startFails set, even a player that was already playing ends up silent.
        playing = !startFails;
        return playing;
    }
    void stop() override {
        ++stops;
        playing = false;
    }
    bool playing = false, startFails = false;
    int prepares = 0, starts = 0, stops = 0;
    std::function<void()> onStart;
};

} // namespace brelt::testing
