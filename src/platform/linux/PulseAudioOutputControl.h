// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioOutput.h"

namespace brelt {

// The audio output as the PulseAudio server (or PipeWire's pulse server) sees it. Devices are sinks: a device
// id is the sink's index plus one, so that 0 keeps meaning "unknown" (index 0 is an ordinary sink). The
// built-in speakers are the first sink whose device.form_factor is "internal". Every call connects afresh and
// waits at most `timeoutMs` for the server, so a missing or hung server cannot stall the alarm; with no
// server the state reads as neutral and writes fail with PulseAudio's (negated) error code.
class PulseAudioOutputControl final : public AudioOutputControlling {
public:
    explicit PulseAudioOutputControl(int timeoutMs = 2000)
        : timeoutMs_(timeoutMs) {}

    AudioOutputState currentState() override;
    Expected<void, AudioOutputError> forceMaxVolumeOnBuiltInSpeakers() override;
    bool restore(const AudioOutputState& state) override;

private:
    int timeoutMs_;
};

} // namespace brelt
