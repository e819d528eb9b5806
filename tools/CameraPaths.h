// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MotionEval.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brelt {

// Smooth synthetic camera paths laid over a still clip, so that the clip's own scene (its people still
// moving) is seen by a camera that is picked up, panned, turned or carried. The picture is a 320 × 240 view
// into the middle of the clip's frame (scaled to 384 × 288), moved as the camera moves, with motion blur over
// half the frame time.
struct CameraPath {
    std::string name;
    // The view's motion `seconds` after the movement began (0 and before: none), as a similarity about the
    // view's centre: content at offset u from the centre is seen at scale·R(degrees)·u + (tx, ty).
    struct Pose {
        double tx = 0;
        double ty = 0;
        double degrees = 0;
        double scale = 1;
    };
    Pose (*pose)(double seconds) = nullptr;
};

// A lift and tilt (the laptop raised off a desk), a slow hand-held pan, a turn about the lens's axis, and a
// forward carry (a zoom out of a point off the centre by 8 % a second, with the bob of walking).
const std::vector<CameraPath>& cameraPaths();

// The clip as a camera at 15 frames a second sees it: `stillSeconds` of the unmoved view, then
// `movingSeconds` of the path (none: the unmoved view throughout). A clip shorter than that plays forwards
// and backwards again, so that its scene goes on without a cut. Nothing when the clip cannot be read.
std::optional<std::vector<cv::Mat>> cameraClip(const std::string& video, const CameraPath* path,
                                               double stillSeconds, double movingSeconds);

// The view of one frame `seconds` after the movement began (0 and before: unmoved), blurred over `exposure`
// seconds.
cv::Mat cameraView(const cv::Mat& frame, const CameraPath* path, double seconds, double exposure);

} // namespace brelt
