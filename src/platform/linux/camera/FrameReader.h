// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/CapturePipeline.h"
#include "common/TrustedModule.h"
#include "common/UniqueFd.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace brelt {

// Where the camera's frames come from; the capture thread reads one of these and replaces it when it fails.
class FrameReader {
public:
    struct Request {
        int width = 0; // a capture node's frame size and rate; ignored for files
        int height = 0;
        double framesPerSecond = 0;
    };
    enum class Retrieved { none, raw, bgr };

    virtual ~FrameReader() = default;
    virtual bool open(const std::string& source, bool isCaptureNode, const Request& request) = 0;
    // The file's own frame rate (0 when unknown or a camera).
    virtual double fileFramesPerSecond() = 0;
    virtual void requestFramesPerSecond(double rate) = 0;
    // Waits for the next frame, a second at most for a camera; false when none came.
    virtual bool grab() = 0;
    // The grabbed frame as the camera sent it (valid until the next grab), or decoded into `bgr`.
    virtual Retrieved retrieve(RawFrame& raw, cv::Mat& bgr) = 0;
};

// The grabbed frame through the pipeline: from the camera's own bytes when the reader hands them over, else
// from its decoded picture. Nothing when the frame could not be had.
std::optional<GrayscaleFrame> processGrabbed(FrameReader& reader, CapturePipeline& pipeline, RawFrame& raw,
                                             cv::Mat& bgr, Timestamp now);

// OpenCV's video reading (a module loaded on first use, so that an application that never opens a camera does
// not pay for loading OpenCV's video libraries and everything they pull in); nothing when the module is
// missing or cannot be trusted.
std::unique_ptr<FrameReader> makeOpenCvReader();

} // namespace brelt
