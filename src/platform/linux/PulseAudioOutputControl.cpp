// SPDX-License-Identifier: GPL-3.0-or-later
#include "PulseAudioOutputControl.h"

#include "PulseConnection.h"

#include <algorithm>
#include <cmath>

namespace brelt {

namespace {

// Reads, forces and restores the volume, mute flag and choice of the default PulseAudio sink.
// currentState has to be taken before forceMaxVolumeOnBuiltInSpeakers, because restore can only
// bring back what that snapshot holds. Each method opens its own connection and looks its sink up
// again, so nothing but the snapshot passes between them. scalar and paVolume convert between the
// 0 to 1 range used outside and PulseAudio's integer scale.
constexpr std::uint32_t unknownDevice = 0;

std::uint32_t deviceId(const pulse::Sink& sink) {
    return sink.index + 1;
}

// PulseAudio allows volumes above PA_VOLUME_NORM (65536). They are capped here: 32768 gives 0.5,
// while 98304 gives 1.0 and not 1.5.
float scalar(pa_volume_t v) {
    return static_cast<float>(std::min(1.0, static_cast<double>(v) / static_cast<double>(PA_VOLUME_NORM)));
}

// NaN and infinities become 0 before the clamp, since a NaN would pass through it and has no
// integer value. 0.5 gives 32768.
pa_volume_t paVolume(float v) {
    const double clamped = std::clamp(static_cast<double>(std::isfinite(v) ? v : 0.0f), 0.0, 1.0);
    return static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM));
}

std::optional<pulse::Sink> builtInSink(pulse::Connection& pa) {
    for (const auto& sink : pa.sinks()) {
        if (sink.formFactor == "internal") {
            return sink;
        }
    }
    return std::nullopt;
}

std::optional<pulse::Sink> defaultSink(pulse::Connection& pa) {
    const auto name = pa.defaultSinkName();
    if (!name) {
        return std::nullopt;
    }
    return pa.sinkByName(*name);
}

// Sets every channel of the sink to one volume.
std::int32_t writeVolume(pulse::Connection& pa, const pulse::Sink& sink, float volume) {
    // Starting from the sink's own volume keeps its channel count, which the new volume has to
    // match.
    pa_cvolume target = sink.volume;
    if (target.channels == 0) {
        return AudioOutputError::noSuchControl;
    }
    pa_cvolume_set(&target, target.channels, paVolume(volume));
    return pa.setVolume(sink.index, target);
}

} // namespace

AudioOutputState PulseAudioOutputControl::currentState() {
    pulse::Connection pa(timeoutMs_);
    const auto sink = defaultSink(pa);
    if (!sink) {
        return {};
    }
    AudioOutputState state;
    state.deviceID = deviceId(*sink);
    state.muted = sink->muted;
    const pa_cvolume& cv = sink->volume;
    if (cv.channels == 0) {
        return state;
    }
    state.volume = scalar(cv.values[0]);
    // One number describes the sink unless its channels differ (a balance set by the owner); then channels 1
    // and 2 are kept so that the restore brings the balance back.
    if (!pa_cvolume_channels_equal_to(&cv, cv.values[0])) {
        // Keys count from 1 and PulseAudio's array from 0: values of 65536 and 32768 are stored as
        // 1 at 1.0 and 2 at 0.5.
        for (std::uint32_t channel = 1; channel <= std::min<std::uint32_t>(2, cv.channels); ++channel) {
            state.channelVolumes[channel] = scalar(cv.values[channel - 1]);
        }
    }
    return state;
}

Expected<void, AudioOutputError> PulseAudioOutputControl::forceMaxVolumeOnBuiltInSpeakers() {
    pulse::Connection pa(timeoutMs_);
    const auto before = defaultSink(pa);
    if (const auto builtIn = builtInSink(pa); builtIn && (!before || before->index != builtIn->index)) {
        (void)pa.setDefaultSink(builtIn->name);
    }
    // Read again after the switch, whose result is ignored: if it failed or there is no built-in
    // sink, the sink that is the default now is made loud instead.
    const auto target = defaultSink(pa);
    if (!target) {
        return unexpected(
            AudioOutputError{AudioOutputError::defaultOutputDevice, pa.error() != 0 ? pa.error() : -1});
    }
    // Both writes are tried before either status is looked at, so a failed unmute does not keep
    // the volume from being raised.
    const std::int32_t muteStatus = pa.setMute(target->index, false);
    const std::int32_t volumeStatus = writeVolume(pa, *target, 1.0f);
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
    if (state.deviceID == unknownDevice) {
        return false;
    }
    // Reverses deviceId: id 1 is sink index 0.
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
        // The call stands before ok in the condition so that it still runs when ok is already
        // false. The mute write below does the same.
        ok = pa.setVolume(sink->index, target) == 0 && ok;
    } else {
        ok = writeVolume(pa, *sink, state.volume) == 0;
    }
    ok = pa.setMute(sink->index, state.muted) == 0 && ok;
    return ok;
}

} // namespace brelt
