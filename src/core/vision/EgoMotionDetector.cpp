// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/EgoMotionDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brelt {

namespace {

// The parts' grid and what a part's vote takes (the mean grey-level step between neighbours for texture, the
// mean difference for change, and how much aligning must help or hurt).
constexpr std::int64_t partColumns = 4;
constexpr std::int64_t partRows = 3;
constexpr double leastTexture = 0.3;
constexpr double leastChange = 0.8;
constexpr double agreesBelow = 0.7;
constexpr double stillAbove = 1.3;
// One still part in four vetoes a hit; a hit needs four agreeing parts and three in five of those that tell.
constexpr double stillShare = 0.25;
constexpr int fewestAgreeing = 4;
constexpr double agreeingShare = 0.6;

struct Region {
    std::int64_t x0, x1, y0, y1; // half-open
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    std::int64_t count() const { return empty() ? 0 : (x1 - x0) * (y1 - y0); }
};

// Mean |a(x + ox, y + oy) − b(x, y)| over the region; 255 when it is empty.
double meanDifference(const GrayscaleFrame& a, const GrayscaleFrame& b, const Region& r, std::int64_t ox,
                      std::int64_t oy) {
    if (r.empty()) {
        return 255;
    }
    const std::int64_t w = a.width;
    const std::uint8_t* pa = a.pixels.data();
    const std::uint8_t* pb = b.pixels.data();
    std::uint64_t sum = 0;
    for (std::int64_t y = r.y0; y < r.y1; ++y) {
        const std::uint8_t* rowA = pa + (y + oy) * w + ox;
        const std::uint8_t* rowB = pb + y * w;
        std::uint32_t rowSum = 0;
        for (std::int64_t x = r.x0; x < r.x1; ++x) {
            const int d = int(rowA[x]) - int(rowB[x]);
            rowSum += static_cast<std::uint32_t>(d < 0 ? -d : d);
        }
        sum += rowSum;
    }
    return static_cast<double>(sum) / static_cast<double>(r.count());
}

} // namespace

EgoMotionDetector::EgoMotionDetector(double threshold, std::int64_t hitsRequired, std::int64_t window,
                                     std::shared_ptr<TranslationRegistering> registration,
                                     Reference reference)
    : threshold_(threshold)
    , hitsRequired_(std::max<std::int64_t>(hitsRequired, 1))
    , window_(std::max(window, hitsRequired_))
    , registration_(std::move(registration))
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

std::optional<EgoMotionDetector::Compared> EgoMotionDetector::compare(const GrayscaleFrame& earlier,
                                                                      const GrayscaleFrame& current) {
    if (earlier.width != current.width || earlier.height != current.height || !earlier.isValid() ||
        !current.isValid()) {
        return std::nullopt;
    }
    const auto translation = registration_->measure(earlier, current);
    if (!translation) {
        return std::nullopt;
    }
    const auto scored = scoreFor(earlier, current, *translation);
    if (!scored) {
        return std::nullopt;
    }
    Compared compared{*scored, {}};
    if (!(scored->value > threshold_)) {
        // It cannot be a hit, whatever the parts say: no need to look closer.
        return compared;
    }
    // Evidence that part of the picture did not move: a person or a car in front of a still camera changes
    // some parts, while the background stays where it was; a moved camera moves everything.
    const auto parts = votes(earlier, current, *translation);
    MotionEvidence& evidence = compared.evidence;
    if (parts) {
        evidence.agreeing = parts->agreeing;
        evidence.still = parts->still;
        evidence.decisive = parts->decisive;
    }
    if (parts && parts->still >= std::max(1.0, stillShare * parts->decisive)) {
        evidence.kind = MotionEvidence::Kind::stillParts;
    } else if (!parts || parts->agreeing < fewestAgreeing ||
               parts->agreeing < agreeingShare * parts->decisive) {
        evidence.kind = MotionEvidence::Kind::tooFewAgreeing;
    } else {
        evidence.kind = MotionEvidence::Kind::agreeing;
        return compared;
    }
    // Vetoed: the score shown says so too, so that it still crosses the threshold exactly when the alarm
    // would fire.
    compared.score.value = 0;
    return compared;
}

std::optional<MotionScore> EgoMotionDetector::scoreFor(const GrayscaleFrame& previous,
                                                       const GrayscaleFrame& current, Translation t) {
    if (previous.width != current.width || previous.height != current.height || !previous.isValid() ||
        !current.isValid()) {
        return std::nullopt;
    }
    // A translation that is not finite, or too far to round to an integer, cannot be scored.
    constexpr double limit = 1e15;
    if (!std::isfinite(t.tx) || !std::isfinite(t.ty) || std::abs(t.tx) > limit || std::abs(t.ty) > limit) {
        return std::nullopt;
    }
    const std::int64_t w = current.width;
    const std::int64_t h = current.height;
    MotionScore result;
    result.shift = std::sqrt(t.tx * t.tx + t.ty * t.ty);
    const auto dx = static_cast<std::int64_t>(std::round(t.tx)); // halves away from zero
    const auto dy = static_cast<std::int64_t>(std::round(t.ty));

    const Region a{std::max<std::int64_t>(-dx, 0), std::min(w - dx, w), std::max<std::int64_t>(-dy, 0),
                   std::min(h - dy, h)};
    const Region b{std::max<std::int64_t>(dx, 0), std::min(w + dx, w), std::max<std::int64_t>(dy, 0),
                   std::min(h + dy, h)};

    const double raw = meanDifference(previous, current, a, 0, 0);
    if (raw < 0.75) {
        return result; // practically identical frames: nothing to explain
    }
    const double alignedOne = meanDifference(previous, current, a, dx, dy);
    const double aligned =
        b.empty() ? alignedOne : std::min(alignedOne, meanDifference(previous, current, b, -dx, -dy));
    result.explained = 1 - aligned / raw;
    result.value = (result.shift / static_cast<double>(w)) * result.explained;
    return result;
}

namespace {

// The parts' votes with the earlier frame moved by (dx, dy); nothing when the frames overlap too little.
std::optional<PartVotes> partVotes(const GrayscaleFrame& previous, const GrayscaleFrame& current,
                                   std::int64_t dx, std::int64_t dy) {
    const std::int64_t w = current.width;
    const std::int64_t h = current.height;
    // Where the current frame and the earlier one moved by the translation overlap.
    const std::int64_t x0 = std::max<std::int64_t>(dx, 0), x1 = std::min(w + dx, w);
    const std::int64_t y0 = std::max<std::int64_t>(dy, 0), y1 = std::min(h + dy, h);
    if (x1 - x0 < partColumns * 8 || y1 - y0 < partRows * 8) {
        return std::nullopt;
    }
    const std::uint8_t* pa = previous.pixels.data();
    const std::uint8_t* pb = current.pixels.data();
    PartVotes result;
    for (std::int64_t row = 0; row < partRows; ++row) {
        const std::int64_t ty0 = y0 + (y1 - y0) * row / partRows, ty1 = y0 + (y1 - y0) * (row + 1) / partRows;
        for (std::int64_t column = 0; column < partColumns; ++column) {
            const std::int64_t tx0 = x0 + (x1 - x0) * column / partColumns;
            const std::int64_t tx1 = x0 + (x1 - x0) * (column + 1) / partColumns;
            // The part's means (earlier frame in place, earlier frame moved, current frame) and its texture.
            std::uint64_t sumA = 0, sumS = 0, sumB = 0, edges = 0;
            for (std::int64_t y = ty0; y < ty1; ++y) {
                const std::uint8_t* a = pa + y * w;
                const std::uint8_t* moved = pa + (y - dy) * w - dx;
                const std::uint8_t* b = pb + y * w;
                std::uint32_t rowA = 0, rowS = 0, rowB = 0, rowEdges = 0;
                for (std::int64_t x = tx0; x < tx1; ++x) {
                    rowA += a[x];
                    rowS += moved[x];
                    rowB += b[x];
                }
                for (std::int64_t x = tx0; x + 1 < tx1; ++x) {
                    const int d = int(a[x + 1]) - int(a[x]);
                    rowEdges += static_cast<std::uint32_t>(d < 0 ? -d : d);
                }
                sumA += rowA;
                sumS += rowS;
                sumB += rowB;
                edges += rowEdges;
            }
            const double n = double((tx1 - tx0) * (ty1 - ty0));
            const double texture = double(edges) / double((tx1 - tx0 - 1) * (ty1 - ty0));
            // Each frame's part without its mean: brightness changes do not count as movement.
            const float offsetRaw = float((double(sumB) - double(sumA)) / n);
            const float offsetAligned = float((double(sumB) - double(sumS)) / n);
            double raw = 0, aligned = 0;
            for (std::int64_t y = ty0; y < ty1; ++y) {
                const std::uint8_t* a = pa + y * w;
                const std::uint8_t* moved = pa + (y - dy) * w - dx;
                const std::uint8_t* b = pb + y * w;
                float rowRaw = 0, rowAligned = 0;
                for (std::int64_t x = tx0; x < tx1; ++x) {
                    rowRaw += std::abs(float(int(b[x]) - int(a[x])) - offsetRaw);
                    rowAligned += std::abs(float(int(b[x]) - int(moved[x])) - offsetAligned);
                }
                raw += rowRaw;
                aligned += rowAligned;
            }
            raw /= n;
            aligned /= n;
            if (texture < leastTexture || std::max(raw, aligned) < leastChange) {
                continue; // nothing to tell by
            }
            ++result.decisive;
            if (aligned < agreesBelow * raw) {
                ++result.agreeing;
            } else if (aligned > stillAbove * raw) {
                ++result.still;
            }
        }
    }
    return result;
}

} // namespace

std::optional<PartVotes> EgoMotionDetector::votes(const GrayscaleFrame& previous,
                                                  const GrayscaleFrame& current, Translation t) {
    if (previous.width != current.width || previous.height != current.height || !previous.isValid() ||
        !current.isValid() || !std::isfinite(t.tx) || !std::isfinite(t.ty) || std::abs(t.tx) > 1e6 ||
        std::abs(t.ty) > 1e6) {
        return std::nullopt;
    }
    const auto dx = static_cast<std::int64_t>(std::round(t.tx));
    const auto dy = static_cast<std::int64_t>(std::round(t.ty));
    // Like the score, whichever way round the translation aligns better (a registration's sign convention is
    // its own).
    const auto forward = partVotes(previous, current, dx, dy);
    if (forward && forward->agreeing >= forward->still) {
        return forward;
    }
    const auto backward = partVotes(previous, current, -dx, -dy);
    if (!forward || (backward && backward->agreeing > forward->agreeing)) {
        return backward;
    }
    return forward;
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
            const bool cameraStill = older->evidence.kind == MotionEvidence::Kind::stillParts ||
                                     older->evidence.kind == MotionEvidence::Kind::tooFewAgreeing ||
                                     older->score.shift < referencePolicy_.stillShift;
            renew = renew || (referenceAge_ >= referencePolicy_.renewAfter && cameraStill);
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
