// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Expected.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brelt {

// One output's settings as a snapshot keeps them, by the output's name (which survives the output being
// reloaded, where its number does not).
struct OutputSettings {
    std::string name;
    std::string port;            // the active port; empty when the output has none
    std::vector<float> channels; // every channel's volume, 0.0 to 1.0
    bool muted = false;
    bool operator==(const OutputSettings&) const = default;
};

// A snapshot of the audio output: which device is the default, its volume and whether it is muted.
struct AudioOutputState {
    std::uint32_t deviceID = 0; // 0 when the default output could not be read
    float volume = 0;           // 0.0 to 1.0
    bool muted = false;
    // Per-channel volumes (channels 1 and 2), kept only when one volume cannot describe the device.
    std::map<std::uint32_t, float> channelVolumes;
    // The default output's name, and every output that forcing will touch (the default and the speakers).
    std::string deviceName;
    std::vector<OutputSettings> outputs;

    bool operator==(const AudioOutputState&) const = default;
};

// A write that failed while forcing the output. `selector` names the property; `status` is the platform's
// code, or -50 when the control does not exist.
struct AudioOutputError {
    std::string selector;
    std::int32_t status = 0;

    static constexpr const char* defaultOutputDevice = "kAudioHardwarePropertyDefaultOutputDevice";
    static constexpr const char* mute = "kAudioDevicePropertyMute";
    static constexpr const char* volumeScalar = "kAudioDevicePropertyVolumeScalar";
    static constexpr std::int32_t noSuchControl = -50;

    bool operator==(const AudioOutputError&) const = default;
};

class AudioOutputControlling {
public:
    virtual ~AudioOutputControlling() = default;
    virtual AudioOutputState currentState() = 0;
    // Makes the built-in speakers the default output (when there are any), unmutes it and sets full volume.
    virtual Expected<void, AudioOutputError> forceMaxVolumeOnBuiltInSpeakers() = 0;
    // Puts a snapshot back; true when every write succeeded. Attempts every write even after a failure.
    virtual bool restore(const AudioOutputState& state) = 0;
};

class SirenPlaying {
public:
    virtual ~SirenPlaying() = default;
    virtual bool isPlaying() const = 0;
    // Readies the siren to sound without delay, silent until start; stop undoes it.
    virtual void prepare() {}
    // True when the siren is sounding after the call.
    virtual bool start() = 0;
    virtual void stop() = 0;
};

} // namespace brelt
