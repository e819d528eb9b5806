// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/EgoMotionDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brelt {

namespace {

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
                                     std::shared_ptr<TranslationRegistering> registration)
    : threshold_(threshold)
    , hitsRequired_(std::max<std::int64_t>(hitsRequired, 1))
    , window_(std::max(window, hitsRequired_))
    , registration_(std::move(registration))
    , recent_(static_cast<std::size_t>(window_), 0) {}

void EgoMotionDetector::reset() {
    hasPrevious_ = false;
    recentCount_ = 0;
    lastScore_.reset();
}

std::optional<MotionScore> EgoMotionDetector::score(const GrayscaleFrame& previous,
                                                    const GrayscaleFrame& current) {
    if (previous.width != current.width || previous.height != current.height || !previous.isValid() ||
        !current.isValid()) {
        return std::nullopt;
    }
    const auto translation = registration_->measure(previous, current);
    if (!translation) {
        return std::nullopt;
    }
    return scoreFor(previous, current, *translation);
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

bool EgoMotionDetector::submit(const GrayscaleFrame& frame) {
    if (!hasPrevious_) {
        previous_ = frame;
        hasPrevious_ = true;
        return false;
    }
    const auto s = score(previous_, frame);
    if (!s) {
        // An unscorable pair breaks the run of verdicts.
        recentCount_ = 0;
        lastScore_.reset();
        previous_ = frame;
        return false;
    }
    lastScore_ = s;
    const std::size_t capacity = recent_.size();
    if (recentCount_ == capacity) {
        recentStart_ = (recentStart_ + 1) % capacity; // the oldest verdict drops out
        --recentCount_;
    }
    recent_[(recentStart_ + recentCount_) % capacity] = s->value > threshold_ ? 1 : 0;
    ++recentCount_;
    previous_ = frame; // reuses the buffer: same size, no allocation
    std::int64_t hits = 0;
    for (std::size_t i = 0; i < recentCount_; ++i) {
        hits += recent_[(recentStart_ + i) % capacity];
    }
    return hits >= hitsRequired_;
}

} // namespace brelt
