// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/EgoMotionDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brelt {

namespace {

// What a hit takes besides the size of the motion: enough measured parts, three in five of them explained
// (and at least five), three sides of the picture reached, and no more than one part in five left still and
// unexplained.
constexpr int fewestConfident = 6;
constexpr int fewestExplained = 5;
constexpr double explainedShare = 0.6;
constexpr int fewestSides = 3;
constexpr double stillShare = 0.2;

} // namespace

EgoMotionDetector::EgoMotionDetector(double threshold, std::int64_t hitsRequired, std::int64_t window,
                                     std::shared_ptr<MotionFieldMeasuring> measuring, Reference reference)
    : threshold_(threshold)
    , hitsRequired_(std::max<std::int64_t>(hitsRequired, 1))
    , window_(std::max(window, hitsRequired_))
    , measuring_(std::move(measuring))
    , referencePolicy_(reference)
    , recent_(static_cast<std::size_t>(window_), 0) {}

void EgoMotionDetector::reset() {
    hasPrevious_ = false;
    recentCount_ = 0;
    referenceAge_ = 0;
    lastScore_.reset();
    lastEvidence_ = {};
}

std::optional<MotionScore> EgoMotionDetector::score(const GrayscaleFrame& previous,
                                                    const GrayscaleFrame& current) {
    const auto compared = compare(previous, current);
    return compared ? std::optional<MotionScore>(compared->score) : std::nullopt;
}

std::pair<MotionScore, MotionEvidence> EgoMotionDetector::judge(const CameraMotionFit& fit,
                                                                std::int64_t width, double threshold) {
    using Kind = MotionEvidence::Kind;
    MotionScore score;
    MotionEvidence evidence;
    evidence.fit = fit;
    score.shift = fit.size;
    score.explained = fit.confident > 0 ? double(fit.explained) / double(fit.confident) : 0;
    score.value = width > 0 ? fit.size / double(width) : 0;
    if (!(score.value > threshold)) {
        evidence.kind = Kind::belowThreshold;
        return {score, evidence};
    }
    if (fit.confident < fewestConfident) {
        evidence.kind = Kind::tooFewParts;
    } else if (fit.stillApart >= std::max(2.0, stillShare * fit.confident * std::min(1.0, 2.0 / fit.size))) {
        evidence.kind = Kind::stillParts;
    } else if (fit.moving < fewestExplained || fit.explained < explainedShare * fit.confident) {
        evidence.kind = Kind::tooFewExplained;
    } else if (fit.sides < fewestSides) {
        evidence.kind = Kind::notAtEdges;
    } else {
        evidence.kind = Kind::cameraMoved;
        return {score, evidence};
    }
    // Vetoed: the score shown says so too, so that it crosses the threshold exactly when the alarm would
    // fire.
    score.value = 0;
    return {score, evidence};
}

std::optional<EgoMotionDetector::Compared> EgoMotionDetector::compare(const GrayscaleFrame& earlier,
                                                                      const GrayscaleFrame& current) {
    if (earlier.width != current.width || earlier.height != current.height || !earlier.isValid() ||
        !current.isValid()) {
        return std::nullopt;
    }
    const auto field = measuring_->measure(earlier, current);
    if (!field) {
        return std::nullopt;
    }
    auto [score, evidence] = judge(fitCameraMotion(*field), current.width, threshold_);
    return Compared{score, evidence};
}

bool EgoMotionDetector::submit(const GrayscaleFrame& frame) {
    if (!hasPrevious_) {
        previous_ = frame;
        reference_ = frame;
        referenceAge_ = 0;
        hasPrevious_ = true;
        return false;
    }
    const auto pair = compare(previous_, frame);
    if (!pair) {
        // An unscorable pair breaks the run of verdicts, and the frame starts afresh.
        recentCount_ = 0;
        lastScore_.reset();
        lastEvidence_ = {};
        previous_ = frame;
        reference_ = frame;
        referenceAge_ = 0;
        return false;
    }
    Compared best = *pair;
    ++referenceAge_;
    // Slow movement, a fraction of a pixel a frame, adds up against an older frame. Not needed when the pair
    // is a hit already.
    const bool pairHit = pair->score.value > threshold_;
    bool renew = referenceAge_ >= referencePolicy_.longest;
    if (referencePolicy_.enabled && referenceAge_ >= 2 && !pairHit) {
        if (auto older = compare(reference_, frame)) {
            older->evidence.fromReference = true;
            older->evidence.frameSpan = referenceAge_;
            // Renewed early only when the picture says the camera stayed put: a third of the parts or more
            // explained by a motion of less than `stillShift` (a still background, whatever moves in front of
            // it), or parts left still while others moved. A field the fit cannot make sense of (a slow drift
            // blurred by noise) keeps the reference, so that the drift adds up.
            const CameraMotionFit& fit = older->evidence.fit;
            const bool settled = fit.confident >= fewestConfident && 3 * fit.explained >= fit.confident;
            const bool cameraStill = older->evidence.kind == MotionEvidence::Kind::stillParts ||
                                     (settled && older->score.shift < referencePolicy_.stillShift);
            // Nothing in common with the reference any more (the view changed wholesale, or was covered)
            // while the frame before makes sense: the reference can tell nothing, and a newer one can.
            const CameraMotionFit& pairFit = pair->evidence.fit;
            const bool lost = !settled && pairFit.confident >= fewestConfident &&
                              pairFit.explained >= explainedShare * pairFit.confident;
            renew = renew || (referenceAge_ >= referencePolicy_.renewAfter && (cameraStill || lost));
            if (older->score.value > best.score.value) {
                best = *older;
            }
        } else {
            renew = true;
        }
    }
    if (renew) {
        reference_ = frame; // reuses the buffer: same size, no allocation
        referenceAge_ = 0;
    }
    lastScore_ = best.score;
    lastEvidence_ = best.evidence;
    record(best.score.value > threshold_);
    previous_ = frame;
    std::int64_t hits = 0;
    const std::size_t capacity = recent_.size();
    for (std::size_t i = 0; i < recentCount_; ++i) {
        hits += recent_[(recentStart_ + i) % capacity];
    }
    return hits >= hitsRequired_;
}

void EgoMotionDetector::record(bool hit) {
    const std::size_t capacity = recent_.size();
    if (recentCount_ == capacity) {
        recentStart_ = (recentStart_ + 1) % capacity; // the oldest verdict drops out
        --recentCount_;
    }
    recent_[(recentStart_ + recentCount_) % capacity] = hit ? 1 : 0;
    ++recentCount_;
}

} // namespace brelt
