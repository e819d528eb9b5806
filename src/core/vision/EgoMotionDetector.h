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
    double value = 0;     // (shift / width) × explained; 0 when the picture says the camera stayed put
    bool operator==(const MotionScore&) const = default;
};

// Why a comparison scored what it did, for people checking the detector (motion-eval prints it).
struct MotionEvidence {
    enum class Kind {
        belowThreshold, // not a hit whatever the picture says; not looked at closer
        agreeing,       // the translation explains the changed parts all over the picture
        stillParts,     // vetoed: textured parts of the picture did not move while the translation did
        tooFewAgreeing, // vetoed: the translation explains too few parts, or too little of the picture
    };
    Kind kind = Kind::belowThreshold;
    bool fromReference = false; // the comparison with an older frame, not the one before
    std::int64_t frameSpan = 1; // frames between the two compared
    int agreeing = 0;           // parts the translation explains
    int still = 0;              // parts that it makes worse (they did not move)
    int decisive = 0;           // parts with enough texture and change to tell
};

// The picture in a grid of parts, compared between two frames under a translation: which parts the
// translation explains (aligning makes them agree), which it makes worse (they stayed where they were) and
// which it does not decide. Parts without texture, or without change, vote for nothing; each part is compared
// after taking away its mean brightness, so a light switched on or the camera's exposure moves nothing.
struct PartVotes {
    int agreeing = 0;
    int still = 0;
    int decisive = 0;
};

// How the detector compares each frame with an older one, so that slow movement adds up.
struct MotionReference {
    bool enabled = true;
    std::int64_t renewAfter = 8; // frames; renewed then if nothing moved meanwhile
    std::int64_t longest = 30;   // frames; renewed then in any case
    double stillShift = 0.5;     // pixels: less than this, and the camera did not move
};

// Tells the laptop being moved (the whole picture shifts, and one translation explains the change) from
// things moving in front of a still camera. Each frame is compared with the one before and, for slow movement
// that is only a fraction of a pixel from one frame to the next, with a reference frame up to two seconds
// older (renewed while nothing moves). A comparison counts as a hit when its score is above the threshold
// and no part of the picture says otherwise: a hit needs the translation to explain most textured parts, and
// one part in four that did not move at all (a still background behind a person) vetoes it. Reports motion
// when at least `hitsRequired` of the last `window` frames are hits.
class EgoMotionDetector {
public:
    using Reference = MotionReference;

    EgoMotionDetector(double threshold, std::int64_t hitsRequired, std::int64_t window,
                      std::shared_ptr<TranslationRegistering> registration,
                      Reference reference = Reference());

    bool submit(const GrayscaleFrame& frame);
    void reset();
    // The score of one pair of frames, the vetoes included.
    std::optional<MotionScore> score(const GrayscaleFrame& previous, const GrayscaleFrame& current);

    double threshold() const { return threshold_; }
    void setThreshold(double threshold) { threshold_ = threshold; }
    std::int64_t hitsRequired() const { return hitsRequired_; }
    std::int64_t window() const { return window_; }
    // The last frame's score (the higher of its two comparisons) and why.
    const std::optional<MotionScore>& lastScore() const { return lastScore_; }
    const MotionEvidence& lastEvidence() const { return lastEvidence_; }

    // The score's arithmetic for a measured translation: the overlap regions, the raw and aligned
    // differences.
    static std::optional<MotionScore> scoreFor(const GrayscaleFrame& previous, const GrayscaleFrame& current,
                                               Translation translation);
    // The parts' votes for a measured translation; nothing when the frames overlap too little to tell.
    static std::optional<PartVotes> votes(const GrayscaleFrame& previous, const GrayscaleFrame& current,
                                          Translation translation);

private:
    struct Compared {
        MotionScore score;
        MotionEvidence evidence;
    };
    std::optional<Compared> compare(const GrayscaleFrame& earlier, const GrayscaleFrame& current);
    void record(bool hit);

    double threshold_;
    std::int64_t hitsRequired_;
    std::int64_t window_;
    std::shared_ptr<TranslationRegistering> registration_;
    Reference referencePolicy_;
    std::optional<MotionScore> lastScore_;
    MotionEvidence lastEvidence_;
    GrayscaleFrame previous_;
    GrayscaleFrame reference_;
    std::int64_t referenceAge_ = 0;
    bool hasPrevious_ = false;
    // The last verdicts, oldest first: a ring of `window` entries, so scoring allocates nothing.
    std::vector<std::uint8_t> recent_;
    std::size_t recentStart_ = 0;
    std::size_t recentCount_ = 0;
};

} // namespace brelt
