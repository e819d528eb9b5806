// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/VideoReader.h"

namespace brelt {

namespace {

// The array of five takes exactly four characters and the terminator, so a literal of another
// length does not compile.
int fourcc(const char (&code)[5]) {
    return cv::VideoWriter::fourcc(code[0], code[1], code[2], code[3]);
}

} // namespace

bool VideoReader::open(const std::string& source, bool isCaptureNode, const Request& request) {
    // Reset first, since an earlier source may have left the reader in raw mode.
    raw_ = false;
    format_ = RawFrame::Format::jpeg;
    if (isCaptureNode) {
        if (!capture_.open(source, cv::CAP_V4L2)) {
            return false;
        }
        // These are requests whose results are not checked; the size and format in force are read
        // back below. A buffer of one frame keeps old frames from queueing up.
        capture_.set(cv::CAP_PROP_FOURCC, fourcc("MJPG"));
        capture_.set(cv::CAP_PROP_FRAME_WIDTH, request.width);
        capture_.set(cv::CAP_PROP_FRAME_HEIGHT, request.height);
        capture_.set(cv::CAP_PROP_FPS, request.framesPerSecond);
        capture_.set(cv::CAP_PROP_BUFFERSIZE, 1);
        width_ = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
        height_ = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
        // The camera's own bytes, in the formats the pipeline reads without OpenCV's decoding.
        const int code = static_cast<int>(capture_.get(cv::CAP_PROP_FOURCC));
        if (code == fourcc("MJPG") || code == fourcc("YUYV") || code == fourcc("NV12")) {
            format_ = code == fourcc("MJPG")   ? RawFrame::Format::jpeg
                      : code == fourcc("YUYV") ? RawFrame::Format::yuyv
                                               : RawFrame::Format::nv12;
            // If OpenCV refuses to turn its conversion off, or the format is another one, retrieve
            // delivers decoded BGR instead.
            raw_ = capture_.set(cv::CAP_PROP_CONVERT_RGB, 0);
        }
    } else {
        if (!capture_.open(source, cv::CAP_FFMPEG)) {
            return false;
        }
        const int codec = static_cast<int>(capture_.get(cv::CAP_PROP_FOURCC));
        // For Motion-JPEG files a format of -1 asks for the undecoded packets. Both spellings of
        // the tag are accepted; other codecs are decoded by OpenCV.
        if (codec == fourcc("MJPG") || codec == fourcc("mjpg")) {
            raw_ = capture_.set(cv::CAP_PROP_FORMAT, -1);
        }
    }
    return true;
}

double VideoReader::fileFramesPerSecond() {
    return capture_.get(cv::CAP_PROP_FPS);
}

void VideoReader::requestFramesPerSecond(double rate) {
    capture_.set(cv::CAP_PROP_FPS, rate);
}

FrameReader::Retrieved VideoReader::retrieve(RawFrame& raw, cv::Mat& bgr) {
    if (!raw_) {
        return capture_.retrieve(bgr) && !bgr.empty() ? Retrieved::bgr : Retrieved::none;
    }
    if (!capture_.retrieve(packet_) || packet_.empty()) {
        return Retrieved::none;
    }
    raw.format = format_;
    // Points into packet_, so the data lasts until the next retrieve refills it.
    raw.data = packet_.ptr<std::uint8_t>();
    // Counted from elements and their size, so it holds whatever shape OpenCV gives the packet.
    raw.size = packet_.total() * packet_.elemSize();
    raw.width = width_;
    raw.height = height_;
    raw.bytesPerRow = 0;
    if (format_ != RawFrame::Format::jpeg && height_ > 0) {
        // The driver's row length, padding included.
        const std::size_t rows = format_ == RawFrame::Format::nv12 ? static_cast<std::size_t>(height_) * 3 / 2
                                                                   : static_cast<std::size_t>(height_);
        // For 640 × 480, YUYV gives 614400 / 480 = 1280 bytes, and NV12 gives 460800 / 720 = 640.
        raw.bytesPerRow = raw.size / rows;
    }
    return Retrieved::raw;
}

// Gives a decoded picture in either mode: raw bytes are decoded while packet_ still holds them,
// and a failed decode returns false like a missing frame.
bool VideoReader::retrieve(cv::Mat& frame) {
    RawFrame raw;
    switch (retrieve(raw, frame)) {
    case Retrieved::bgr:
        return true;
    case Retrieved::raw:
        return CapturePipeline::decodeToBgr(raw, frame);
    case Retrieved::none:
        break;
    }
    return false;
}

} // namespace brelt
