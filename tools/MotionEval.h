// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/EgoMotionDetector.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// Feeds a video through the production throttle, grayscale conversion and detector, as the camera would at
// `rate` frames a second (source frames are skipped to keep that rate), and reports each processed frame.
struct MotionEvalOptions {
    double threshold = 0.005;
    int hitsRequired = 3;
    int window = 5;
    double rate = 15;
    std::size_t maximumFrames = 0; // stop after this many processed frames; 0: the whole video
};

struct MotionEvalFrame {
    std::size_t video = 0;        // which of the videos played one after another
    std::int64_t sourceIndex = 0; // the frame's index in its own video
    double seconds = 0;           // since the first video began
    std::optional<double> score;
    bool motion = false;
    MotionEvidence why; // meaningful with a score
};

// Applied to each accepted source frame before conversion (the tests shift real frames with it); the index
// counts accepted frames from 0.
using MotionEvalTransform = std::function<cv::Mat(const cv::Mat& frame, std::int64_t acceptedIndex)>;

// Nothing when the video cannot be opened.
std::optional<std::vector<MotionEvalFrame>> evaluateMotion(const std::string& video,
                                                           const MotionEvalOptions& options,
                                                           const MotionEvalTransform& transform = nullptr);
// The videos one after another, as one camera that keeps running (a still scene, then a moved one); nothing
// when any of them cannot be opened.
std::optional<std::vector<MotionEvalFrame>> evaluateMotion(const std::vector<std::string>& videos,
                                                           const MotionEvalOptions& options,
                                                           const MotionEvalTransform& transform = nullptr);

// The video's frames as the throttle accepts them at `rate` frames a second, up to `longest` seconds of it,
// decoded to BGR; nothing when it cannot be opened.
std::optional<std::vector<cv::Mat>> readFrames(const std::string& video, double rate, double longest);
// Frames already at hand (BGR, one every 1/`options.rate` seconds) through the same conversion and detector.
std::vector<MotionEvalFrame> evaluateFrames(const std::vector<cv::Mat>& frames,
                                            const MotionEvalOptions& options);

} // namespace brelt
