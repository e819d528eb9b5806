// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioOutput.h"

#include <optional>
#include <string>

namespace brelt::pulse {
class Connection;
}

namespace brelt {

// The audio output as the PulseAudio server (or PipeWire's pulse server) sees it. Devices are sinks: a device
// id is the sink's index plus one, so that 0 keeps meaning "unknown" (index 0 is an ordinary sink). The
// built-in speakers are the speaker port of a laptop's own output (see chooseSpeakers). Forcing makes that
// output the default, selects its speaker port, moves the siren's stream there and drives both to full
// volume, unmuted. A snapshot records, by name, the default output and the port, volumes and mute of every
// output that forcing touches; a restore puts all of them back by name. Every call connects afresh and waits
// at most `timeoutMs` for the server, so a missing or hung server cannot stall the alarm; with no server the
// state reads as neutral and writes fail with PulseAudio's (negated) error code.
class PulseAudioOutputControl final : public AudioOutputControlling {
public:
    explicit PulseAudioOutputControl(int timeoutMs = 2000)
        : timeoutMs_(timeoutMs) {}

    AudioOutputState currentState() override;
    Expected<void, AudioOutputError> forceMaxVolumeOnBuiltInSpeakers() override;
    bool restore(const AudioOutputState& state) override;

    // The output the siren belongs on, or nothing when there are no speakers of the laptop's own.
    static std::optional<std::string> speakersSinkName(int timeoutMs);

private:
    bool restoreByName(pulse::Connection& pa, const AudioOutputState& state);

    int timeoutMs_;
};

} // namespace brelt
