// SPDX-License-Identifier: GPL-3.0-or-later
#include "responses/SirenResponse.h"

namespace brelt {

SirenResponse::SirenResponse(std::shared_ptr<SirenPlaying> player,
                             std::shared_ptr<AudioOutputControlling> audio, std::shared_ptr<AlarmClock> clock)
    : player_(std::move(player))
    , audio_(std::move(audio))
    , clock_(std::move(clock)) {}

void SirenResponse::fire(const AlarmContext&) {
    // Sound first: reading and forcing the output take round trips to the sound server, and the siren is
    // heard meanwhile (at the output's volume until it is forced). The siren's own stream is no output
    // setting, so the snapshot taken after it is the owner's all the same.
    const bool started = player_->start();
    // A second firing keeps the first snapshot: restoring the forced settings would be no restore at all.
    if (!savedState_) {
        savedState_ = audio_->currentState();
    }
    const bool forced = static_cast<bool>(audio_->forceMaxVolumeOnBuiltInSpeakers());
    isSounding_ = forced && started;
    scheduleVolumeHold();
}

void SirenResponse::scheduleVolumeHold() {
    if (volumeHold_) {
        volumeHold_->cancel();
    }
    std::weak_ptr<SirenResponse> weak = weak_from_this();
    volumeHold_ = clock_->schedule(volumeHoldInterval, [weak] {
        if (auto self = weak.lock()) {
            self->volumeHoldTick();
        }
    });
}

void SirenResponse::volumeHoldTick() {
    if (!savedState_) {
        return; // reset meanwhile: the hold ends here
    }
    (void)audio_->forceMaxVolumeOnBuiltInSpeakers();
    (void)player_->start();
    scheduleVolumeHold();
}

void SirenResponse::restoreAudioAndSilence() {
    if (volumeHold_) {
        volumeHold_->cancel();
        volumeHold_.reset();
    }
    player_->stop();
    isSounding_ = false;
    if (savedState_) {
        (void)audio_->restore(*savedState_);
        savedState_.reset();
    }
}

} // namespace brelt
