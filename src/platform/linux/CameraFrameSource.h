// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CapturePipeline.h"
#include "vision/FrameSource.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace brelt {

// The camera, through OpenCV: a V4L2 capture node (the first one by default) or a video file, which is read
// at its own frame rate like a camera and ends when the file ends. A capture thread grabs every frame,
// decodes only those the throttle accepts, keeps stills and converts to grayscale, and hands the frames to
// the main loop; onFrame runs on the main thread only.
class CameraFrameSource final : public Camera {
public:
    using TimeSource = std::function<Timestamp()>;

    // `device` empty: the first capture node under /dev.
    CameraFrameSource(std::string device, double framesPerSecond, double calibrationFramesPerSecond,
                      TimeSource now = nullptr);
    ~CameraFrameSource() override;
    CameraFrameSource(const CameraFrameSource&) = delete;
    CameraFrameSource& operator=(const CameraFrameSource&) = delete;

    // The first /dev/video* node that can capture video, or nothing.
    static std::optional<std::string> firstCaptureNode();

    bool isAvailable() const override { return isAvailable_; }
    void setHighRate(bool high) override { pipeline_->setHighRate(high); }
    void setRetainsStills(bool retain) override { pipeline_->setRetainsStills(retain); }
    void requestAccess(std::function<void(bool granted)> completion) override;
    Expected<void, FrameSourceError> start(OnFrame onFrame) override;
    void stop() override;

    std::optional<Bytes> captureStill() override { return pipeline_->captureStill(); }
    std::vector<TimestampedStill> bufferedStills() override { return pipeline_->bufferedStills(); }
    void clearBufferedStills() override { pipeline_->clearBufferedStills(); }

    const std::string& device() const { return device_; }
    // True once a video file has been read to its end.
    bool finished() const { return finished_.load(); }

private:
    void captureLoop(std::uint64_t generation, bool isFile, int width, int height, std::promise<bool> opened);
    void deliver(std::uint64_t generation, GrayscaleFrame frame);

    std::string device_;
    bool isNode_;
    bool isAvailable_;
    TimeSource now_;
    std::shared_ptr<CapturePipeline> pipeline_;
    std::unique_ptr<QObject> mainThread_; // the context that queued frames are delivered in
    OnFrame onFrame_;
    std::uint64_t generation_ = 0;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace brelt
