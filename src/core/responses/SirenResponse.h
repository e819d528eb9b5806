// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioOutput.h"
#include "engine/AlarmClock.h"
#include "engine/Capability.h"

#include <memory>
#include <optional>

namespace brelt {

// Saves the audio output, forces the built-in speakers to full volume and sounds the siren; then, once a
// second until reset, forces the volume again and restarts the siren if it stopped, so that turning it down,
// muting or switching the output silences it for a second at most. Create with std::make_shared: the hold
// holds it weakly.
class SirenResponse final : public Response, public std::enable_shared_from_this<SirenResponse> {
public:
    static constexpr double volumeHoldInterval = 1.0;

    SirenResponse(std::shared_ptr<SirenPlaying> player, std::shared_ptr<AudioOutputControlling> audio,
                  std::shared_ptr<AlarmClock> clock);

    std::string identifier() const override { return "siren"; }
    bool isAvailable() const override { return true; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    void prepare() override { player_->prepare(); }
    void fire(const AlarmContext& context) override;
    void reset() override { restoreAudioAndSilence(); }
    // Also called just before the application quits, so a quit while sounding leaves the audio as it was.
    void restoreAudioAndSilence();

    // Whether the last fire both forced the volume and started the siren.
    bool isSounding() const { return isSounding_; }

private:
    void scheduleVolumeHold();
    void volumeHoldTick();

    std::shared_ptr<SirenPlaying> player_;
    std::shared_ptr<AudioOutputControlling> audio_;
    std::shared_ptr<AlarmClock> clock_;
    bool enabled_ = true;
    std::shared_ptr<ScheduledWork> volumeHold_;
    std::optional<AudioOutputState> savedState_;
    bool isSounding_ = false;
};

} // namespace brelt
