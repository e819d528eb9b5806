// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/CapturePipeline.h"

#include "vision/Grayscale.h"

#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

#include <algorithm>

namespace brelt {

namespace {

struct TurboDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// The smallest of libjpeg-turbo's scaled sizes that still covers 320 × 240 (the full size when none does).
tjscalingfactor grayScale(int width, int height) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    long bestArea = static_cast<long>(width) * height;
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        if (w >= grayscaleWidth && h >= grayscaleHeight && static_cast<long>(w) * h < bestArea) {
            best = factors[i];
            bestArea = static_cast<long>(w) * h;
        }
    }
    return best;
}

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
        state_.latestRaw.reset();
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
    std::shared_ptr<const KeptRaw> raw;
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(stateLock_);
        if (state_.latestFrame.empty() && !state_.latestRaw) {
            return std::nullopt;
        }
        if (state_.latestJpeg && state_.latestJpegSequence == state_.latestSequence) {
            return state_.latestJpeg;
        }
        frame = state_.latestFrame; // shares the pixels; the capture thread never writes into a kept frame
        raw = state_.latestRaw;
        sequence = state_.latestSequence;
    }
    // Made outside the lock: the capture thread goes on meanwhile.
    auto jpeg = raw ? stillFrom(*raw) : encodeJpeg(frame);
    if (!jpeg) {
        return std::nullopt;
    }
    std::lock_guard lock(stateLock_);
    if (state_.latestSequence == sequence) {
        state_.latestJpeg = jpeg;
        state_.latestJpegSequence = sequence;
    }
    return jpeg;
}

std::vector<TimestampedStill> CapturePipeline::bufferedStills() {
    std::vector<Buffered> buffer;
    {
        std::lock_guard lock(stateLock_);
        buffer = state_.buffer;
    }
    std::vector<TimestampedStill> stills;
    for (auto& entry : buffer) {
        if (!entry.jpeg && entry.raw) {
            entry.jpeg = stillFrom(*entry.raw);
        }
        if (entry.jpeg) {
            stills.push_back(TimestampedStill{*entry.jpeg, entry.at});
        }
    }
    // What was made is kept, so that the next reader does not make it again.
    std::lock_guard lock(stateLock_);
    for (auto& kept : state_.buffer) {
        for (const auto& made : buffer) {
            if (!kept.jpeg && kept.raw && kept.raw == made.raw) {
                kept.jpeg = made.jpeg;
            }
        }
    }
    return stills;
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
    state_.latestRaw.reset();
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
    state_.latestRaw.reset();
    ++state_.latestSequence;
    if (ringJpeg) {
        state_.latestJpeg = ringJpeg;
        state_.latestJpegSequence = state_.latestSequence;
        state_.lastBuffered = now;
        state_.buffer.push_back(Buffered{now, std::move(ringJpeg), nullptr});
        while (state_.buffer.size() > bufferedStillCount) {
            state_.buffer.erase(state_.buffer.begin());
        }
    }
    return gray;
}

namespace {

// A short or malformed frame from a driver must not be read past its end.
bool holdsWholePicture(const RawFrame& frame, std::size_t bytesPerPixel, double rowsPerLine) {
    const auto width = static_cast<std::size_t>(std::max(frame.width, 0));
    const auto rows = static_cast<std::size_t>(std::max(frame.height, 0) * rowsPerLine);
    return frame.data != nullptr && width > 0 && rows > 0 && frame.bytesPerRow >= width * bytesPerPixel &&
           frame.size >= frame.bytesPerRow * rows;
}

// YUYV pairs its pixels and NV12 shares chroma between two by two: neither has a layout for odd sizes, and
// OpenCV throws on them.
bool hasEvenSize(const RawFrame& frame, bool evenHeight) {
    return frame.width % 2 == 0 && (!evenHeight || frame.height % 2 == 0);
}

// A JPEG's header is the camera's word on its size, and the camera is outside input: it must be the size the
// camera agreed to (when that is known), and no larger than any camera gives, before anything is allocated
// for it.
bool jpegSizeAccepted(const RawFrame& frame, int width, int height) {
    constexpr long long largestPixels = 8192LL * 8192;
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > largestPixels) {
        return false;
    }
    return frame.width <= 0 || frame.height <= 0 || (width == frame.width && height == frame.height);
}

} // namespace

std::optional<GrayscaleFrame> CapturePipeline::process(const RawFrame& frame, Timestamp now) {
    std::optional<GrayscaleFrame> gray;
    GrayscaleFrame converted;
    switch (frame.format) {
    case RawFrame::Format::jpeg: {
        if (!grayDecoder_) {
            grayDecoder_ = std::shared_ptr<void>(tjInitDecompress(), TurboDeleter());
        }
        void* decoder = grayDecoder_.get();
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        const auto size = static_cast<unsigned long>(frame.size);
        if (decoder == nullptr || frame.data == nullptr ||
            tjDecompressHeader3(decoder, frame.data, size, &width, &height, &subsampling, &colourspace) !=
                0 ||
            !jpegSizeAccepted(frame, width, height)) {
            break;
        }
        const tjscalingfactor scale = grayScale(width, height);
        const int w = TJSCALED(width, scale);
        const int h = TJSCALED(height, scale);
        grayPlane_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        // Luminance is JPEG's own Y channel: nothing else is decoded, and only at the reduced size.
        if (tjDecompress2(decoder, frame.data, size, grayPlane_.data(), w, w, h, TJPF_GRAY, TJFLAG_FASTDCT) ==
                0 &&
            sampleGrayscale(grayPlane_.data(), w, h, static_cast<std::size_t>(w), 1, converted)) {
            gray = std::move(converted);
        }
        break;
    }
    case RawFrame::Format::yuyv:
        // Luminance as converting to BGR would give it (video range stretched to full).
        if (holdsWholePicture(frame, 2, 1) && hasEvenSize(frame, false) &&
            sampleGrayscale(frame.data, frame.width, frame.height, frame.bytesPerRow, 2, converted,
                            videoRangeToFull())) {
            gray = std::move(converted);
        }
        break;
    case RawFrame::Format::nv12:
        if (holdsWholePicture(frame, 1, 1.5) && hasEvenSize(frame, true) &&
            sampleGrayscale(frame.data, frame.width, frame.height, frame.bytesPerRow, 1, converted,
                            videoRangeToFull())) {
            gray = std::move(converted);
        }
        break;
    }
    keepStill(frame, now);
    return gray;
}

void CapturePipeline::keepStill(const RawFrame& frame, Timestamp now) {
    bool buffer = false;
    {
        std::lock_guard lock(stateLock_);
        if (!state_.retainStills || frame.data == nullptr || frame.size == 0) {
            return;
        }
        buffer = state_.lastBuffered == Timestamp::min() ||
                 std::chrono::duration<double>(now - state_.lastBuffered).count() >= 1.0;
    }
    // A copy of the camera's own bytes: a JPEG is small, and stays one until somebody wants the photograph.
    std::shared_ptr<KeptRaw> kept = std::move(spareRaw_);
    if (!kept) {
        kept = std::make_shared<KeptRaw>();
    }
    kept->format = frame.format;
    kept->width = frame.width;
    kept->height = frame.height;
    kept->bytesPerRow = frame.bytesPerRow;
    kept->bytes.assign(frame.data, frame.data + frame.size);
    // Uncompressed frames are large: the ring gets their JPEG now, once a second, instead of ten raw frames.
    std::optional<Bytes> ringJpeg;
    if (buffer && frame.format != RawFrame::Format::jpeg) {
        ringJpeg = stillFrom(*kept);
    }
    std::shared_ptr<const KeptRaw> replaced;
    std::lock_guard lock(stateLock_);
    if (!state_.retainStills) {
        return;
    }
    state_.latestFrame.release();
    replaced = std::exchange(state_.latestRaw, kept);
    ++state_.latestSequence;
    if (buffer) {
        state_.lastBuffered = now;
        if (ringJpeg) {
            state_.latestJpeg = ringJpeg;
            state_.latestJpegSequence = state_.latestSequence;
        }
        std::shared_ptr<const KeptRaw> later = ringJpeg ? nullptr : kept;
        state_.buffer.push_back(Buffered{now, std::move(ringJpeg), std::move(later)});
        while (state_.buffer.size() > bufferedStillCount) {
            state_.buffer.erase(state_.buffer.begin());
        }
    }
    // Out of the state, a still held by nobody else (not the ring, not a photograph being made) is free.
    if (replaced && replaced.use_count() == 1) {
        spareRaw_ = std::const_pointer_cast<KeptRaw>(std::move(replaced));
    }
}

bool CapturePipeline::decodeToBgr(const RawFrame& frame, cv::Mat& bgr) {
    if (frame.data == nullptr || frame.size == 0) {
        return false;
    }
    switch (frame.format) {
    case RawFrame::Format::jpeg: {
        std::unique_ptr<void, TurboDeleter> decoder(tjInitDecompress());
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        const auto size = static_cast<unsigned long>(frame.size);
        if (!decoder ||
            tjDecompressHeader3(decoder.get(), frame.data, size, &width, &height, &subsampling,
                                &colourspace) != 0 ||
            !jpegSizeAccepted(frame, width, height)) {
            return false;
        }
        bgr.create(height, width, CV_8UC3);
        return tjDecompress2(decoder.get(), frame.data, size, bgr.data, width, static_cast<int>(bgr.step[0]),
                             height, TJPF_BGR, TJFLAG_FASTDCT) == 0;
    }
    case RawFrame::Format::yuyv:
    case RawFrame::Format::nv12:
        break;
    }
    const bool nv12 = frame.format == RawFrame::Format::nv12;
    if (!(nv12 ? holdsWholePicture(frame, 1, 1.5) : holdsWholePicture(frame, 2, 1)) ||
        !hasEvenSize(frame, nv12)) {
        return false;
    }
    // This runs on the capture thread and at firing: whatever OpenCV still finds wrong is a frame refused,
    // never an exception that ends the application.
    try {
        if (nv12) {
            cv::cvtColor(cv::Mat(frame.height * 3 / 2, frame.width, CV_8UC1,
                                 const_cast<std::uint8_t*>(frame.data), frame.bytesPerRow),
                         bgr, cv::COLOR_YUV2BGR_NV12);
        } else {
            cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC2, const_cast<std::uint8_t*>(frame.data),
                                 frame.bytesPerRow),
                         bgr, cv::COLOR_YUV2BGR_YUYV);
        }
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}

std::optional<Bytes> CapturePipeline::stillFrom(const KeptRaw& raw) {
    cv::Mat bgr;
    if (!decodeToBgr(raw.view(), bgr)) {
        return std::nullopt;
    }
    return encodeJpeg(bgr);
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
