// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/FrameSource.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace brelt {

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
    std::vector<TimestampedStill> bufferedStills() const;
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

    // JPEG of an 8-bit BGR or BGRA image through libjpeg-turbo.
    static std::optional<Bytes> encodeJpeg(const cv::Mat& frame, int quality = jpegQuality);

private:
    struct CaptureState {
        Timestamp lastDelivery = Timestamp::min();
        bool isRunning = false;
        bool retainStills = false;
        // The latest still is encoded when asked for: the newest accepted frame is kept, its JPEG made once.
        cv::Mat latestFrame;
        std::uint64_t latestSequence = 0;
        std::optional<Bytes> latestJpeg;
        std::uint64_t latestJpegSequence = 0;
        std::vector<TimestampedStill> buffer;
        Timestamp lastBuffered = Timestamp::min();
    };

    const double minimumInterval_;
    const double calibrationInterval_;
    mutable std::mutex stateLock_;
    CaptureState state_;
    mutable std::mutex rateLock_;
    bool isCalibrationRate_ = false;
};

} // namespace brelt
