// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/FrameReader.h"
#include "common/UniqueFd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brelt {

// Frames straight from a V4L2 capture node, without a video framework: the format negotiated once (YUYV at
// the asked size where the camera gives it at the asked rate, since it needs no decoding; Motion-JPEG
// otherwise; NV12 as a last resort), streamed through memory-mapped buffers, and handed over as the driver
// filled them. Every call runs on the capture thread.
class V4l2Reader final : public FrameReader {
public:
    V4l2Reader() = default;
    ~V4l2Reader() override;
    V4l2Reader(const V4l2Reader&) = delete;
    V4l2Reader& operator=(const V4l2Reader&) = delete;

    // False for a node that is not a streaming capture device, offers none of the three formats, or is held
    // by another program; and for files, which this reader does not play.
    bool open(const std::string& source, bool isCaptureNode, const Request& request) override;
    double fileFramesPerSecond() override { return 0; }
    void requestFramesPerSecond(double rate) override;
    // Waits up to a second for a frame; frames the driver marks as damaged are skipped.
    bool grab() override;
    // The grabbed frame in the driver's buffer, valid until the next grab; none when it is shorter than its
    // format needs.
    Retrieved retrieve(RawFrame& raw, cv::Mat& bgr) override;

    // A node that can stream video frames in (a quick question, for answering at once).
    static bool isCaptureDevice(int fd);

    RawFrame::Format format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };
    bool negotiate(const Request& request);
    bool startStreaming();
    void close();
    bool requeueHeld();

    UniqueFd fd_;
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    int held_ = -1; // the buffer handed over by the last grab
    std::size_t heldBytes_ = 0;
    RawFrame::Format format_ = RawFrame::Format::yuyv;
    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerRow_ = 0;
};

} // namespace brelt
