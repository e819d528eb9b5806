// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/FrameSource.h"
#include "vision/MotionField.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brelt {

struct MotionScore {
    double shift = 0;     // how far the fitted camera motion moves the picture, pixels on average
    double explained = 0; // the share of confidently measured parts that the fitted motion explains
    double value = 0;     // shift / width; 0 when the picture says the camera stayed put
    bool operator==(const MotionScore&) const = default;
};

// Why a comparison scored what it did, for people checking the detector (motion-eval prints it).
struct MotionEvidence {
    enum class Kind {
        belowThreshold,  // the fitted camera motion moves the picture less than the threshold
        cameraMoved,     // the fitted motion explains most confident parts, out to the picture's edges
        stillParts,      // vetoed: parts that stayed put, which the motion does not explain (a still camera)
        tooFewExplained, // vetoed: the motion explains too few of the confident parts
        notAtEdges,      // vetoed: the parts it explains do not reach three of the picture's sides
        tooFewParts,     // vetoed: too few parts had the texture to be measured
    };
    Kind kind = Kind::belowThreshold;
    bool fromReference = false; // the comparison with an older frame, not the one before
    std::int64_t frameSpan = 1; // frames between the two compared
    CameraMotionFit fit;        // the fitted model and the parts it explains
};

// How the detector compares each frame with an older one, so that slow movement adds up.
struct MotionReference {
    bool enabled = true;
    std::int64_t renewAfter = 8; // frames; renewed then if nothing moved meanwhile
    std::int64_t longest = 30;   // frames; renewed then in any case
    double stillShift = 0.5;     // pixels: less than this, and the camera did not move
};

// Tells the laptop being moved from things moving in front of a still camera by the shape of the motion: the
// camera's own motion moves every textured part of the picture together (a shift, a turn, a zoom out of a
// focus of expansion), while a person or an object moves some parts and leaves the rest where they were. Each
// pair of frames gives a motion field, and a robust fit of the camera's motion to it. A comparison is a hit
// when the fitted motion moves the picture by more than the threshold (as a share of the width), explains
// three in five of the confident parts with at least five of them clearly moving, reaches three of the
// picture's sides with those, and leaves few confident parts that stayed put unexplained (a still background
// behind a person): one in five for a motion of 2 px, fewer the larger the motion, since a camera that moved
// further leaves nothing in place. Each frame is compared with the one before and, for slow movement that is
// only a fraction of a pixel from one frame to the next, with a reference frame up to two seconds older
// (renewed while the camera is seen to stay put, or when the picture has nothing in common with it any more).
// Reports motion when at least `hitsRequired` of the last `window` frames are hits.
class EgoMotionDetector {
public:
    using Reference = MotionReference;

    EgoMotionDetector(double threshold, std::int64_t hitsRequired, std::int64_t window,
                      std::shared_ptr<MotionFieldMeasuring> measuring, Reference reference = Reference());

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

    // The verdict on one fitted field: its score and why.
    static std::pair<MotionScore, MotionEvidence> judge(const CameraMotionFit& fit, std::int64_t width,
                                                        double threshold);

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
    std::shared_ptr<MotionFieldMeasuring> measuring_;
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
