// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/FrameReader.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <memory>
#include <string>

namespace brelt {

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
