// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <memory>
#include <string>

namespace brelt {

// Frames from a capture node or a video file, grabbed one by one and decoded only on request. Motion-JPEG,
// what webcams send, is decoded by libjpeg-turbo straight from the compressed frame (cheaper than the generic
// path); everything else goes through OpenCV's decoders.
class VideoReader {
public:
    struct Request {
        int width = 0; // a capture node's frame size and rate; ignored for files
        int height = 0;
        double framesPerSecond = 0;
    };

    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool open(const std::string& source, bool isCaptureNode, const Request& request);
    bool isOpened() const { return capture_.isOpened(); }
    // The file's own frame rate (0 when unknown).
    double fileFramesPerSecond();
    void requestFramesPerSecond(double rate);

    bool grab() { return capture_.grab(); }
    // Decodes the grabbed frame as 8-bit BGR into `frame`, reusing its buffer when it has the right size.
    bool retrieve(cv::Mat& frame);

private:
    cv::VideoCapture capture_;
    bool rawJpeg_ = false;
    cv::Mat packet_;
    void* decoder_ = nullptr; // libjpeg-turbo handle
};

} // namespace brelt
