// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/PulseAudioOutputControl.h"

#include "audio/PulseAudioSirenPlayer.h"
#include "audio/PulseConnection.h"
#include "audio/SpeakerChoice.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace brelt {

namespace {

constexpr std::uint32_t unknownDevice = 0;

std::uint32_t deviceId(const pulse::Sink& sink) {
    return sink.index + 1;
}

float scalar(pa_volume_t v) {
    return static_cast<float>(std::min(1.0, static_cast<double>(v) / static_cast<double>(PA_VOLUME_NORM)));
}

pa_volume_t paVolume(float v) {
    const double clamped = std::clamp(static_cast<double>(std::isfinite(v) ? v : 0.0f), 0.0, 1.0);
    return static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM));
}

std::vector<audio::SinkListing> listings(const std::vector<pulse::Sink>& sinks) {
    std::vector<audio::SinkListing> list;
    for (const auto& sink : sinks) {
        audio::SinkListing entry{sink.name, sink.description, sink.formFactor, sink.bus, sink.api,
                                 {},        sink.activePort};
        for (const auto& port : sink.ports) {
            entry.ports.push_back({port.name, port.description, port.type});
        }
        list.push_back(std::move(entry));
    }
    return list;
}

const pulse::Sink* findByName(const std::vector<pulse::Sink>& sinks, const std::string& name) {
    const auto it =
        std::find_if(sinks.begin(), sinks.end(), [&](const pulse::Sink& s) { return s.name == name; });
    return it == sinks.end() ? nullptr : &*it;
}

OutputSettings settingsOf(const pulse::Sink& sink) {
    OutputSettings settings{sink.name, sink.activePort, {}, sink.muted};
    for (std::uint8_t c = 0; c < sink.volume.channels; ++c) {
        settings.channels.push_back(scalar(sink.volume.values[c]));
    }
    return settings;
}

// Sets every channel of the sink to one volume.
std::int32_t writeVolume(pulse::Connection& pa, const pulse::Sink& sink, float volume) {
    pa_cvolume target = sink.volume;
    if (target.channels == 0) {
        return AudioOutputError::noSuchControl;
    }
    pa_cvolume_set(&target, target.channels, paVolume(volume));
    return pa.setVolume(sink.index, target);
}

// What one sink should look like; an empty port or volume is left as it is.
struct SinkTarget {
    std::string port;
    std::vector<pa_volume_t> channels;
    bool muted = false;
};

bool sameVolume(const pa_cvolume& have, const std::vector<pa_volume_t>& want) {
    // A server may round a volume it was given by a step.
    constexpr pa_volume_t slack = PA_VOLUME_NORM / 200;
    for (std::uint8_t c = 0; c < have.channels; ++c) {
        const pa_volume_t w = c < want.size() ? want[c] : want.front();
        if ((have.values[c] > w ? have.values[c] - w : w - have.values[c]) > slack) {
            return false;
        }
    }
    return true;
}

// Brings one sink to the target one change at a time, reading it back after each: PipeWire's PulseAudio
// server can drop the second of two quick changes to one ALSA sink while reporting both done (a sink restored
// to its volume stayed unmuted). Whatever did not take is applied again, a few times at most.
std::int32_t settleSink(pulse::Connection& pa, const std::string& name, const SinkTarget& target) {
    constexpr int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        const auto sinks = pa.sinks();
        const pulse::Sink* sink = findByName(sinks, name);
        if (sink == nullptr) {
            return pa.error() != 0 ? pa.error() : -1;
        }
        std::int32_t status = 0;
        if (!target.port.empty() && sink->activePort != target.port) {
            status = pa.setPort(sink->index, target.port);
        } else if (!target.channels.empty() && sink->volume.channels != 0 &&
                   !sameVolume(sink->volume, target.channels)) {
            pa_cvolume volume = sink->volume;
            for (std::uint8_t c = 0; c < volume.channels; ++c) {
                volume.values[c] = c < target.channels.size() ? target.channels[c] : target.channels.front();
            }
            status = pa.setVolume(sink->index, volume);
        } else if (sink->muted != target.muted) {
            status = pa.setMute(sink->index, target.muted);
        } else {
            return 0;
        }
        if (status != 0) {
            return status;
        }
    }
    return -1;
}

// The siren's own stream: on the chosen output, at full volume, not muted, whatever a mixer or a remembered
// setting did to it.
void forceSirenStreams(pulse::Connection& pa, const pulse::Sink& target) {
    const std::string self = std::to_string(::getpid());
    for (const auto& input : pa.sinkInputs()) {
        if (input.processId != self || input.mediaName != PulseAudioSirenPlayer::streamName) {
            continue;
        }
        if (input.sink != target.index) {
            (void)pa.moveSinkInput(input.index, target.name);
        }
        pa_cvolume full;
        pa_cvolume_set(&full, std::max<std::uint8_t>(input.channels, 1), PA_VOLUME_NORM);
        (void)pa.setSinkInputVolume(input.index, full);
        (void)pa.setSinkInputMute(input.index, false);
    }
}

} // namespace

std::optional<std::string> PulseAudioOutputControl::speakersSinkName(int timeoutMs) {
    pulse::Connection pa(timeoutMs);
    const auto choice = audio::chooseSpeakers(listings(pa.sinks()));
    return choice ? std::optional<std::string>(choice->sink) : std::nullopt;
}

AudioOutputState PulseAudioOutputControl::currentState() {
    pulse::Connection pa(timeoutMs_);
    const auto sinks = pa.sinks();
    const auto defaultName = pa.defaultSinkName();
    const pulse::Sink* sink = defaultName ? findByName(sinks, *defaultName) : nullptr;
    if (sink == nullptr) {
        return {};
    }
    AudioOutputState state;
    state.deviceID = deviceId(*sink);
    state.deviceName = sink->name;
    state.muted = sink->muted;
    state.outputs.push_back(settingsOf(*sink));
    if (const auto choice = audio::chooseSpeakers(listings(sinks)); choice && choice->sink != sink->name) {
        if (const auto* speakers = findByName(sinks, choice->sink)) {
            state.outputs.push_back(settingsOf(*speakers));
        }
    }
    const pa_cvolume& cv = sink->volume;
    if (cv.channels == 0) {
        return state;
    }
    state.volume = scalar(cv.values[0]);
    // One number describes the sink unless its channels differ (a balance set by the owner); then channels 1
    // and 2 are kept so that the restore brings the balance back.
    if (!pa_cvolume_channels_equal_to(&cv, cv.values[0])) {
        for (std::uint32_t channel = 1; channel <= std::min<std::uint32_t>(2, cv.channels); ++channel) {
            state.channelVolumes[channel] = scalar(cv.values[channel - 1]);
        }
    }
    return state;
}

Expected<void, AudioOutputError> PulseAudioOutputControl::forceMaxVolumeOnBuiltInSpeakers() {
    pulse::Connection pa(timeoutMs_);
    const auto sinks = pa.sinks();
    const auto choice = audio::chooseSpeakers(listings(sinks));
    const pulse::Sink* target = nullptr;
    if (choice) {
        target = findByName(sinks, choice->sink);
    } else if (const auto name = pa.defaultSinkName()) {
        // No speakers of its own that we can tell: whatever plays now is driven to full volume.
        target = findByName(sinks, *name);
    }
    if (target == nullptr) {
        return unexpected(
            AudioOutputError{AudioOutputError::defaultOutputDevice, pa.error() != 0 ? pa.error() : -1});
    }
    // Everything below acts on the chosen output itself: a server may report the new default only a moment
    // later, and reading it back could drive the old one instead.
    std::int32_t defaultStatus = 0;
    if (choice) {
        if (pa.defaultSinkName() != target->name) {
            defaultStatus = pa.setDefaultSink(target->name);
        }
        // With headphones in the jack the speaker port is marked unavailable; it is selected all the same.
        if (choice->port && target->activePort != *choice->port) {
            (void)pa.setPort(target->index, *choice->port);
        }
    }
    forceSirenStreams(pa, *target);
    if (target->volume.channels == 0) {
        return unexpected(AudioOutputError{AudioOutputError::volumeScalar, AudioOutputError::noSuchControl});
    }
    const std::string name = target->name;
    const std::int32_t muteStatus = settleSink(pa, name, SinkTarget{{}, {}, false});
    const std::int32_t volumeStatus = settleSink(pa, name, SinkTarget{{}, {PA_VOLUME_NORM}, false});
    if (defaultStatus != 0) {
        return unexpected(AudioOutputError{AudioOutputError::defaultOutputDevice, defaultStatus});
    }
    if (muteStatus != 0) {
        return unexpected(AudioOutputError{AudioOutputError::mute, muteStatus});
    }
    if (volumeStatus != 0) {
        return unexpected(AudioOutputError{AudioOutputError::volumeScalar, volumeStatus});
    }
    return {};
}

bool PulseAudioOutputControl::restore(const AudioOutputState& state) {
    pulse::Connection pa(timeoutMs_);
    if (!state.outputs.empty()) {
        return restoreByName(pa, state);
    }
    // A snapshot that names no output: by number, as far as that still goes.
    if (state.deviceID == unknownDevice) {
        return false;
    }
    const auto sink = pa.sinkByIndex(state.deviceID - 1);
    if (!sink) {
        return false;
    }
    (void)pa.setDefaultSink(sink->name);
    bool ok = true;
    if (!state.channelVolumes.empty()) {
        pa_cvolume target = sink->volume;
        for (const auto& [channel, volume] : state.channelVolumes) {
            if (channel >= 1 && channel <= target.channels) {
                target.values[channel - 1] = paVolume(volume);
            } else {
                ok = false;
            }
        }
        ok = pa.setVolume(sink->index, target) == 0 && ok;
    } else {
        ok = writeVolume(pa, *sink, state.volume) == 0;
    }
    ok = pa.setMute(sink->index, state.muted) == 0 && ok;
    return ok;
}

bool PulseAudioOutputControl::restoreByName(pulse::Connection& pa, const AudioOutputState& state) {
    const auto sinks = pa.sinks();
    bool ok = true;
    for (const OutputSettings& settings : state.outputs) {
        const pulse::Sink* sink = findByName(sinks, settings.name);
        if (sink == nullptr) {
            ok = false; // gone for good (unplugged): nothing to put back
            continue;
        }
        SinkTarget target{settings.port, {}, settings.muted};
        for (float channel : settings.channels) {
            target.channels.push_back(paVolume(channel));
        }
        ok = settleSink(pa, settings.name, target) == 0 && ok;
    }
    if (findByName(sinks, state.deviceName) != nullptr) {
        ok = pa.setDefaultSink(state.deviceName) == 0 && ok;
    } else {
        ok = false;
    }
    return ok;
}

} // namespace brelt
