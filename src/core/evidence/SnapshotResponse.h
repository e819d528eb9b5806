// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/AlarmClock.h"
#include "engine/Capability.h"
#include "evidence/EvidenceStore.h"
#include "vision/FrameSource.h"

#include <memory>
#include <vector>

namespace brelt {

// Photographs whoever is at the computer: the stills buffered before the trigger, one at once, then more at a
// fixed spacing. Create with std::make_shared: the scheduled shots hold it weakly.
class SnapshotResponse final : public Response, public std::enable_shared_from_this<SnapshotResponse> {
public:
    SnapshotResponse(std::shared_ptr<StillCapturing> camera, std::shared_ptr<EvidenceStoring> store,
                     int shotCount, double interval, std::shared_ptr<AlarmClock> clock);

    std::string identifier() const override { return "snapshot"; }
    bool isAvailable() const override { return isAvailable_; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    void fire(const AlarmContext& context) override;
    void reset() override { cancelPendingShots(); }

    int shotCount() const { return shotCount_; }
    double interval() const { return interval_; }

private:
    void takePhotograph(const std::string& trigger);
    void cancelPendingShots();

    std::shared_ptr<StillCapturing> camera_;
    std::shared_ptr<EvidenceStoring> store_;
    int shotCount_;
    double interval_;
    std::shared_ptr<AlarmClock> clock_;
    bool enabled_ = false;
    std::vector<std::shared_ptr<ScheduledWork>> pendingShots_;
    bool isAvailable_;
};

} // namespace brelt
