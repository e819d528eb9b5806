// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CapturePipeline.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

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

// Frames from a capture node (V4L2) or a video file (FFmpeg), through OpenCV, grabbed one by one and decoded
// only on request. A camera is asked for Motion-JPEG, and what it sends (Motion-JPEG, YUYV or NV12) is handed
// over undecoded; any other format, and files other than Motion-JPEG, come decoded to BGR.
class VideoReader final : public FrameReader {
public:
    VideoReader() = default;
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool open(const std::string& source, bool isCaptureNode, const Request& request) override;
    bool isOpened() const { return capture_.isOpened(); }
    double fileFramesPerSecond() override;
    void requestFramesPerSecond(double rate) override;
    bool grab() override { return capture_.grab(); }
    Retrieved retrieve(RawFrame& raw, cv::Mat& bgr) override;
    // The grabbed frame decoded to 8-bit BGR into `frame`, reusing its buffer when it has the right size.
    bool retrieve(cv::Mat& frame);

private:
    cv::VideoCapture capture_;
    bool raw_ = false;
    RawFrame::Format format_ = RawFrame::Format::jpeg;
    int width_ = 0;
    int height_ = 0;
    cv::Mat packet_;
};

} // namespace brelt
