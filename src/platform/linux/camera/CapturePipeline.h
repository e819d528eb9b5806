// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/FrameSource.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace brelt {

// A frame as the camera sent it, before any decoding: Motion-JPEG, or YUYV / NV12 planes.
struct RawFrame {
    enum class Format { jpeg, yuyv, nv12 };
    Format format = Format::jpeg;
    int width = 0; // for JPEG the size agreed with the camera, which its header must match; 0: not known
    int height = 0;
    std::size_t bytesPerRow = 0; // YUYV and NV12
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The camera's per-frame work, shared between the capture thread and everybody else: the acceptance throttle,
// the latest still and the ring of stills a second apart, and the grayscale conversion. One lock guards the
// capture state and another the rate flag; neither is held while encoding or converting.
class CapturePipeline {
public:
    static constexpr std::size_t bufferedStillCount = 10;
    static constexpr int jpegQuality = 80;
    static constexpr double jitterAllowance = 0.001;

    CapturePipeline(double framesPerSecond, double calibrationFramesPerSecond);

    void setHighRate(bool high);
    bool highRate() const;
    // The frame spacing the camera should deliver at, for asking it for just that rate.
    double currentInterval() const;
    void setRetainsStills(bool retain);
    bool retainsStills() const;

    std::optional<Bytes> captureStill();
    std::vector<TimestampedStill> bufferedStills();
    void clearBufferedStills();

    // Between a start and a stop; a start forgets the throttle, the stills and the ring.
    void beginRunning();
    void endRunning();

    // Whether the frame taken at `now` is accepted. A rejected frame needs no further work, not even
    // decoding.
    bool accept(Timestamp now);
    // An accepted frame (8-bit BGR or BGRA): keeps stills while retention is on and returns its grayscale
    // frame. While stills are kept the frame's buffer is taken over and `frame` comes back holding a buffer
    // to decode the next frame into (or empty), so keeping the latest frame costs no copy.
    std::optional<GrayscaleFrame> process(cv::Mat& frame, Timestamp now);

    // An accepted frame as the camera sent it. Only the luminance the detector needs is decoded: a JPEG
    // straight to greyscale at the smallest scale libjpeg-turbo offers that is still at least 320 × 240, the
    // Y plane of YUYV and NV12 as it is. Stills keep a copy of the frame and are made into JPEGs when asked
    // for, exactly as a frame decoded to BGR at once would have given.
    std::optional<GrayscaleFrame> process(const RawFrame& frame, Timestamp now);

    // JPEG of an 8-bit BGR or BGRA image through libjpeg-turbo.
    static std::optional<Bytes> encodeJpeg(const cv::Mat& frame, int quality = jpegQuality);
    // The full picture in 8-bit BGR, as the camera's own decoding would give it.
    static bool decodeToBgr(const RawFrame& frame, cv::Mat& bgr);

private:
    // A raw frame kept for a still: its bytes copied, its shape.
    struct KeptRaw {
        RawFrame::Format format = RawFrame::Format::jpeg;
        int width = 0;
        int height = 0;
        std::size_t bytesPerRow = 0;
        Bytes bytes;
        RawFrame view() const { return {format, width, height, bytesPerRow, bytes.data(), bytes.size()}; }
    };
    struct Buffered {
        Timestamp at;
        std::optional<Bytes> jpeg;          // made already
        std::shared_ptr<const KeptRaw> raw; // or still to be made, from this
    };
    static std::optional<Bytes> stillFrom(const KeptRaw& raw);
    void keepStill(const RawFrame& frame, Timestamp now);

    struct CaptureState {
        Timestamp lastDelivery = Timestamp::min();
        bool isRunning = false;
        bool retainStills = false;
        // The latest still is encoded when asked for: the newest accepted frame is kept, its JPEG made once.
        cv::Mat latestFrame;
        std::uint64_t latestSequence = 0;
        std::optional<Bytes> latestJpeg;
        std::uint64_t latestJpegSequence = 0;
        std::shared_ptr<const KeptRaw> latestRaw; // instead of latestFrame, for raw frames
        std::vector<Buffered> buffer;
        Timestamp lastBuffered = Timestamp::min();
    };
    // The capture thread's own decoder and scratch picture, for the greyscale path.
    std::shared_ptr<void> grayDecoder_;
    std::vector<std::uint8_t> grayPlane_;
    // The latest still that the next frame replaced, when nobody else held it: its buffer takes the frame
    // after, so that keeping the newest frame costs a copy but no allocation (capture thread only).
    std::shared_ptr<KeptRaw> spareRaw_;

    const double minimumInterval_;
    const double calibrationInterval_;
    mutable std::mutex stateLock_;
    CaptureState state_;
    mutable std::mutex rateLock_;
    bool isCalibrationRate_ = false;
};

} // namespace brelt
