// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/FrameSource.h"

#include <memory>
#include <optional>
#include <vector>

namespace brelt {

// How far `current` is shifted from `previous`, in pixels.
struct Translation {
    double tx = 0;
    double ty = 0;
};

// Measures the translation between two equal-sized gray frames; nothing when it cannot.
class TranslationRegistering {
public:
    virtual ~TranslationRegistering() = default;
    virtual std::optional<Translation> measure(const GrayscaleFrame& previous,
                                               const GrayscaleFrame& current) = 0;
};

struct MotionScore {
    double shift = 0;     // length of the translation, pixels
    double explained = 0; // 1 − aligned difference / raw difference
    double value = 0;     // (shift / width) × explained
    bool operator==(const MotionScore&) const = default;
};

// Tells the laptop being moved (the whole picture shifts, and one translation explains the change) from
// things moving in front of a still camera (no translation does). Reports motion when at least `hitsRequired`
// of the last `window` scored pairs score above the threshold.
class EgoMotionDetector {
public:
    EgoMotionDetector(double threshold, std::int64_t hitsRequired, std::int64_t window,
                      std::shared_ptr<TranslationRegistering> registration);

    bool submit(const GrayscaleFrame& frame);
    void reset();
    std::optional<MotionScore> score(const GrayscaleFrame& previous, const GrayscaleFrame& current);

    double threshold() const { return threshold_; }
    void setThreshold(double threshold) { threshold_ = threshold; }
    std::int64_t hitsRequired() const { return hitsRequired_; }
    std::int64_t window() const { return window_; }
    const std::optional<MotionScore>& lastScore() const { return lastScore_; }

    // The score's arithmetic for a measured translation: the overlap regions, the raw and aligned
    // differences.
    static std::optional<MotionScore> scoreFor(const GrayscaleFrame& previous, const GrayscaleFrame& current,
                                               Translation translation);

private:
    double threshold_;
    std::int64_t hitsRequired_;
    std::int64_t window_;
    std::shared_ptr<TranslationRegistering> registration_;
    std::optional<MotionScore> lastScore_;
    GrayscaleFrame previous_;
    bool hasPrevious_ = false;
    // The last verdicts, oldest first: a ring of `window` entries, so scoring allocates nothing.
    std::vector<std::uint8_t> recent_;
    std::size_t recentStart_ = 0;
    std::size_t recentCount_ = 0;
};

} // namespace brelt
