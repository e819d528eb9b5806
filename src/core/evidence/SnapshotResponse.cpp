// SPDX-License-Identifier: GPL-3.0-or-later
#include "evidence/SnapshotResponse.h"

#include <cmath>

namespace brelt {

// A shotCount below 1 becomes 1, and a negative or NaN interval becomes 0. The camera must not be
// null: its availability is asked here once and kept, so later changes do not show.
SnapshotResponse::SnapshotResponse(std::shared_ptr<StillCapturing> camera,
                                   std::shared_ptr<EvidenceStoring> store, int shotCount, double interval,
                                   std::shared_ptr<AlarmClock> clock)
    : camera_(std::move(camera))
    , store_(std::move(store))
    , shotCount_(std::max(shotCount, 1))
    , interval_(interval > 0 ? interval : 0)
    , clock_(std::move(clock))
    , isAvailable_(camera_->isAvailable()) {}

void SnapshotResponse::fire(const AlarmContext& context) {
    // A second firing replaces the shots still waiting from the first, so two series never
    // overlap.
    cancelPendingShots();
    const std::string trigger = context.trigger.rawValue;
    for (const auto& still : camera_->bufferedStills()) {
        (void)store_->save(EvidenceItem{still.jpeg, still.capturedAt, trigger});
    }
    // Saved once: a later firing must not file the same stills again.
    camera_->clearBufferedStills();
    takePhotograph(trigger);
    if (shotCount_ < 2 || !(interval_ > 0)) {
        return;
    }
    std::weak_ptr<SnapshotResponse> weak = weak_from_this();
    for (int i = 1; i < shotCount_; ++i) {
        // Delays all count from this moment, not from the previous shot: with shotCount_ 4 and
        // interval_ 2 the photographs fall at 0, 2, 4 and 6 seconds.
        pendingShots_.push_back(clock_->schedule(i * interval_, [weak, trigger] {
            if (auto self = weak.lock()) {
                self->takePhotograph(trigger);
            }
        }));
    }
}

void SnapshotResponse::takePhotograph(const std::string& trigger) {
    // A failed capture is skipped without a retry; the scheduled shots still go ahead.
    if (auto jpeg = camera_->captureStill()) {
        (void)store_->save(EvidenceItem{std::move(*jpeg), clock_->now(), trigger});
    }
}

void SnapshotResponse::cancelPendingShots() {
    for (const auto& shot : pendingShots_) {
        shot->cancel();
    }
    pendingShots_.clear();
}

} // namespace brelt
