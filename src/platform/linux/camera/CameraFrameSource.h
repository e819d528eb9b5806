// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/CapturePipeline.h"
#include "camera/FrameReader.h"
#include "vision/FrameSource.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace brelt {

// The camera: a V4L2 capture node, read by Brelt's own V4L2 code, or a video file (through OpenCV's video
// module, for tools and tests), which is read at its own frame rate like a camera. A capture thread grabs
// every frame, decodes only those the throttle accepts, keeps stills and makes the grayscale frames, and
// hands them to the main loop; onFrame runs on the main thread only.
//
// While started, a device that fails (unplugged, a privacy switch, a driver failing after resume, no frame
// within a second) is closed and opened again every `reopenSeconds` until it works or stop() is called, and
// the delivery callback hears, on the main loop, that frames stopped and, later, that they came back. A file
// that ends is opened again the same way, so it plays on like a camera. stop() waits at most about a second,
// and not at all for a device that is still being opened.
class CameraFrameSource final : public Camera {
public:
    using TimeSource = std::function<Timestamp()>;
    using ReaderFactory = std::function<std::unique_ptr<FrameReader>()>;

    // `device` empty: the first colour camera (chooseCamera). `reader` empty: V4l2Reader for a capture node,
    // OpenCV's for a file.
    //
    // start() answers at once for a capture node: the node is checked (it exists, may be opened, is a capture
    // device) and the rest (the format, the buffers, the first frame) happens on the capture thread, so that
    // arming never waits for a camera; a first open that fails there is reported and retried like any later
    // failure. A file is opened before start() returns.
    CameraFrameSource(std::string device, double framesPerSecond, double calibrationFramesPerSecond,
                      TimeSource now = nullptr, ReaderFactory reader = nullptr, double reopenSeconds = 2.0);
    ~CameraFrameSource() override;
    CameraFrameSource(const CameraFrameSource&) = delete;
    CameraFrameSource& operator=(const CameraFrameSource&) = delete;

    bool isAvailable() const override { return isAvailable_; }
    void setHighRate(bool high) override { pipeline_->setHighRate(high); }
    void setRetainsStills(bool retain) override { pipeline_->setRetainsStills(retain); }
    void requestAccess(std::function<void(bool granted)> completion) override;
    Expected<void, FrameSourceError> start(OnFrame onFrame) override;
    void stop() override;
    void setOnDeliveryChange(OnDeliveryChange callback) override { onDelivery_ = std::move(callback); }

    std::optional<Bytes> captureStill() override { return pipeline_->captureStill(); }
    std::vector<TimestampedStill> bufferedStills() override { return pipeline_->bufferedStills(); }
    void clearBufferedStills() override { pipeline_->clearBufferedStills(); }

    const std::string& device() const { return device_; }
    // True once a video file has been read to its end (it then plays again).
    bool finished() const { return finished_->load(); }

private:
    // What one capture thread works with, its own: a thread still waiting on a device (a USB camera's ioctls
    // can each take seconds to time out) is let go by stop() and ends by itself, touching nothing of the
    // source's.
    struct Capture;
    // The way back from a capture thread to the source, on the main loop; gone with the source.
    struct Link {
        CameraFrameSource* source;
    };
    static void captureLoop(const std::shared_ptr<Capture>& capture, std::uint64_t generation, int width,
                            int height, std::promise<bool> opened);
    void deliver(std::uint64_t generation, GrayscaleFrame frame);
    void reportDelivery(std::uint64_t generation, bool delivering);

    std::string device_;
    bool isNode_;
    bool ownReader_; // the reader is the default one, not a test's
    bool isAvailable_;
    TimeSource now_;
    ReaderFactory makeReader_;
    double reopenSeconds_;
    std::shared_ptr<CapturePipeline> pipeline_;
    std::shared_ptr<Link> link_;
    OnFrame onFrame_;
    OnDeliveryChange onDelivery_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Capture> capture_;
    std::thread thread_;
};

} // namespace brelt
