// SPDX-License-Identifier: GPL-3.0-or-later
#include "CapturePipeline.h"

#include "vision/Grayscale.h"

#include <turbojpeg.h>

#include <algorithm>

namespace brelt {

namespace {

struct TurboDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

} // namespace

CapturePipeline::CapturePipeline(double framesPerSecond, double calibrationFramesPerSecond)
    : minimumInterval_(1.0 / std::max(framesPerSecond > 0 ? framesPerSecond : 1.0, 1.0))
    , calibrationInterval_(
          1.0 / std::max(calibrationFramesPerSecond > 0 ? calibrationFramesPerSecond : 1.0, 1.0)) {}

void CapturePipeline::setHighRate(bool high) {
    std::lock_guard lock(rateLock_);
    isCalibrationRate_ = high;
}

bool CapturePipeline::highRate() const {
    std::lock_guard lock(rateLock_);
    return isCalibrationRate_;
}

double CapturePipeline::currentInterval() const {
    return highRate() ? calibrationInterval_ : minimumInterval_;
}

void CapturePipeline::setRetainsStills(bool retain) {
    std::lock_guard lock(stateLock_);
    state_.retainStills = retain;
    if (!retain) {
        state_.latestFrame.release();
        state_.latestJpeg.reset();
        state_.buffer.clear();
    }
}

bool CapturePipeline::retainsStills() const {
    std::lock_guard lock(stateLock_);
    return state_.retainStills;
}

std::optional<Bytes> CapturePipeline::captureStill() {
    cv::Mat frame;
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(stateLock_);
        if (state_.latestFrame.empty()) {
            return std::nullopt;
        }
        if (state_.latestJpeg && state_.latestJpegSequence == state_.latestSequence) {
            return state_.latestJpeg;
        }
        frame = state_.latestFrame; // shares the pixels; the capture thread never writes into a kept frame
        sequence = state_.latestSequence;
    }
    auto jpeg = encodeJpeg(frame);
    if (!jpeg) {
        return std::nullopt;
    }
    std::lock_guard lock(stateLock_);
    if (state_.latestSequence == sequence && !state_.latestFrame.empty()) {
        state_.latestJpeg = jpeg;
        state_.latestJpegSequence = sequence;
    }
    return jpeg;
}

std::vector<TimestampedStill> CapturePipeline::bufferedStills() const {
    std::lock_guard lock(stateLock_);
    return state_.buffer;
}

void CapturePipeline::clearBufferedStills() {
    std::lock_guard lock(stateLock_);
    state_.buffer.clear();
}

void CapturePipeline::beginRunning() {
    std::lock_guard lock(stateLock_);
    state_.lastDelivery = Timestamp::min();
    state_.isRunning = true;
    state_.buffer.clear();
    state_.latestFrame.release();
    state_.latestJpeg.reset();
}

void CapturePipeline::endRunning() {
    std::lock_guard lock(stateLock_);
    state_.isRunning = false;
}

bool CapturePipeline::accept(Timestamp now) {
    std::lock_guard lock(stateLock_);
    if (!state_.isRunning) {
        return false;
    }
    // State lock first, then the rate lock: the only place both are held.
    const double interval = currentInterval();
    // A millisecond of slack: a camera delivering exactly the asked-for rate has jitter, and frames arriving
    // a hair early must not be dropped, or 15 frames a second would erratically become fewer.
    if (state_.lastDelivery != Timestamp::min() &&
        std::chrono::duration<double>(now - state_.lastDelivery).count() < interval - jitterAllowance) {
        return false;
    }
    state_.lastDelivery = now;
    return true;
}

std::optional<GrayscaleFrame> CapturePipeline::process(cv::Mat& frame, Timestamp now) {
    std::optional<GrayscaleFrame> gray;
    if (!frame.empty() && frame.depth() == CV_8U && (frame.channels() == 3 || frame.channels() == 4)) {
        GrayscaleFrame converted;
        if (convertToGrayscale(frame.data, frame.cols, frame.rows, frame.step[0], frame.elemSize(),
                               converted)) {
            gray = std::move(converted);
        }
    }
    bool retain = false;
    bool buffer = false;
    {
        std::lock_guard lock(stateLock_);
        retain = state_.retainStills;
        buffer = retain && (state_.lastBuffered == Timestamp::min() ||
                            std::chrono::duration<double>(now - state_.lastBuffered).count() >= 1.0);
    }
    if (!retain) {
        return gray;
    }
    // The ring gets a JPEG now (once a second); the latest still is only a kept frame until asked for.
    std::optional<Bytes> ringJpeg = buffer ? encodeJpeg(frame) : std::nullopt;
    std::lock_guard lock(stateLock_);
    if (!state_.retainStills || frame.empty()) {
        return gray;
    }
    // The frame is kept by swapping buffers: the caller gets the one kept before to decode into next, unless
    // a still is being encoded from it right now, in which case the caller decodes into a fresh buffer.
    std::swap(state_.latestFrame, frame);
    if (!frame.empty() && frame.u != nullptr && frame.u->refcount > 1) {
        frame.release();
    }
    ++state_.latestSequence;
    if (ringJpeg) {
        state_.latestJpeg = ringJpeg;
        state_.latestJpegSequence = state_.latestSequence;
        state_.lastBuffered = now;
        state_.buffer.push_back(TimestampedStill{std::move(*ringJpeg), now});
        while (state_.buffer.size() > bufferedStillCount) {
            state_.buffer.erase(state_.buffer.begin());
        }
    }
    return gray;
}

std::optional<Bytes> CapturePipeline::encodeJpeg(const cv::Mat& frame, int quality) {
    if (frame.empty() || frame.depth() != CV_8U || (frame.channels() != 3 && frame.channels() != 4)) {
        return std::nullopt;
    }
    std::unique_ptr<void, TurboDeleter> handle(tjInitCompress());
    if (!handle) {
        return std::nullopt;
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int format = frame.channels() == 3 ? TJPF_BGR : TJPF_BGRA;
    const int rc = tjCompress2(handle.get(), frame.data, frame.cols, static_cast<int>(frame.step[0]),
                               frame.rows, format, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    std::optional<Bytes> jpeg;
    if (rc == 0 && out != nullptr) {
        jpeg = Bytes(out, out + size);
    }
    tjFree(out);
    return jpeg;
}

} // namespace brelt
