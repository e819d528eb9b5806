// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoReader.h"

#include <turbojpeg.h>

namespace brelt {

namespace {

// Taking the array by reference with length 5 admits only four-character literals, since the
// terminator is the fifth element.
int fourcc(const char (&code)[5]) {
    return cv::VideoWriter::fourcc(code[0], code[1], code[2], code[3]);
}

} // namespace

VideoReader::VideoReader() = default;

// The decoder stays null until open() first meets a JPEG source, hence the check.
VideoReader::~VideoReader() {
    if (decoder_ != nullptr) {
        tjDestroy(decoder_);
    }
}

bool VideoReader::open(const std::string& source, bool isCaptureNode, const Request& request) {
    // Cleared first so that reopening with another source cannot inherit the previous one's mode.
    rawJpeg_ = false;
    if (isCaptureNode) {
        if (!capture_.open(source, cv::CAP_V4L2)) {
            return false;
        }
        // These are requests the driver may decline or adjust, so the format is read back below
        // before raw mode is chosen.
        capture_.set(cv::CAP_PROP_FOURCC, fourcc("MJPG"));
        capture_.set(cv::CAP_PROP_FRAME_WIDTH, request.width);
        capture_.set(cv::CAP_PROP_FRAME_HEIGHT, request.height);
        capture_.set(cv::CAP_PROP_FPS, request.framesPerSecond);
        // A queue of one keeps stale frames from piling up when the reader falls behind.
        capture_.set(cv::CAP_PROP_BUFFERSIZE, 1);
        // The compressed frames themselves, when the camera sends JPEG.
        if (static_cast<int>(capture_.get(cv::CAP_PROP_FOURCC)) == fourcc("MJPG")) {
            rawJpeg_ = capture_.set(cv::CAP_PROP_CONVERT_RGB, 0);
        }
    } else {
        if (!capture_.open(source, cv::CAP_FFMPEG)) {
            return false;
        }
        const int codec = static_cast<int>(capture_.get(cv::CAP_PROP_FOURCC));
        if (codec == fourcc("MJPG") || codec == fourcc("mjpg")) {
            // Format -1 makes the FFmpeg backend hand out undecoded packets.
            rawJpeg_ = capture_.set(cv::CAP_PROP_FORMAT, -1);
        }
    }
    // The decoder is created once and kept for later opens.
    if (rawJpeg_ && decoder_ == nullptr) {
        decoder_ = tjInitDecompress();
        rawJpeg_ = decoder_ != nullptr;
    }
    return true;
}

double VideoReader::fileFramesPerSecond() {
    return capture_.get(cv::CAP_PROP_FPS);
}

void VideoReader::requestFramesPerSecond(double rate) {
    capture_.set(cv::CAP_PROP_FPS, rate);
}

bool VideoReader::retrieve(cv::Mat& frame) {
    if (!rawJpeg_) {
        return capture_.retrieve(frame) && !frame.empty();
    }
    if (!capture_.retrieve(packet_) || packet_.empty()) {
        return false;
    }
    const auto* data = packet_.ptr<unsigned char>();
    const auto size = static_cast<unsigned long>(packet_.total() * packet_.elemSize());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // The picture's own header gives the size, which may differ from the one requested.
    if (tjDecompressHeader3(decoder_, data, size, &width, &height, &subsampling, &colourspace) != 0 ||
        width <= 0 || height <= 0) {
        return false;
    }
    frame.create(height, width, CV_8UC3);
    // The pitch is in bytes: an unpadded 640-pixel row takes 640 * 3 = 1920. On failure `frame`
    // may already be resized or partly written.
    return tjDecompress2(decoder_, data, size, frame.data, width, static_cast<int>(frame.step[0]), height,
                         TJPF_BGR, TJFLAG_FASTDCT) == 0;
}

} // namespace brelt
