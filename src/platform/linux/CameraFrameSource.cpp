// SPDX-License-Identifier: GPL-3.0-or-later
#include "CameraFrameSource.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "VideoReader.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace brelt {

namespace fs = std::filesystem;

namespace {

// Finds a camera or takes a video file, reads it on a capture thread and hands accepted grayscale
// frames to the main loop. start() ends any earlier run, launches captureLoop() and waits until
// the device has opened or failed. captureLoop() grabs, throttles and converts frames, then queues
// each result for deliver(), which calls onFrame_. stop() raises stopRequested_ and joins the
// thread before it clears the callback. A generation number carried by each frame ties it to its
// run.
bool isCaptureNode(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    v4l2_capability caps{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    if (!ok) {
        return false;
    }
    // One camera can expose several nodes, and `capabilities` covers the whole device.
    // `device_caps`, when present, describes this node alone, so a metadata node isn't mistaken
    // for a capture one.
    const std::uint32_t device =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (device & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

} // namespace

std::optional<std::string> CameraFrameSource::firstCaptureNode() {
    // Node numbers can have gaps, so a missing one doesn't end the search.
    for (int i = 0; i < 64; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        std::error_code ec;
        if (fs::exists(path, ec) && isCaptureNode(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// `isNode_` is initialised from `device_`, so `device_` must stay declared before it. Any path
// under /dev/ counts as a camera, anything else as a file.
CameraFrameSource::CameraFrameSource(std::string device, double framesPerSecond,
                                     double calibrationFramesPerSecond, TimeSource now)
    : device_(device.empty() ? firstCaptureNode().value_or(std::string()) : std::move(device))
    , isNode_(device_.starts_with("/dev/"))
    , now_(now ? std::move(now) : TimeSource([] { return std::chrono::system_clock::now(); }))
    , pipeline_(std::make_shared<CapturePipeline>(framesPerSecond, calibrationFramesPerSecond))
    , mainThread_(std::make_unique<QObject>()) {
    std::error_code ec;
    isAvailable_ = !device_.empty() && fs::exists(device_, ec);
}

CameraFrameSource::~CameraFrameSource() {
    // Destroying a thread that is still joinable would terminate the program, and the loop uses
    // the other members until it ends.
    stop();
}

void CameraFrameSource::requestAccess(std::function<void(bool granted)> completion) {
    const bool readable = !device_.empty() && ::access(device_.c_str(), isNode_ ? (R_OK | W_OK) : R_OK) == 0;
    // The answer always comes from the event loop, never inside this call, and is dropped if this
    // object is destroyed first.
    QTimer::singleShot(0, mainThread_.get(), [completion = std::move(completion), readable] {
        if (completion) {
            completion(readable);
        }
    });
}

Expected<void, FrameSourceError> CameraFrameSource::start(OnFrame onFrame) {
    // Read before stop(), which ends the pipeline's run.
    const bool retain = pipeline_->retainsStills();
    stop();
    std::error_code ec;
    if (device_.empty() || !fs::exists(device_, ec)) {
        return unexpected(FrameSourceError::cameraUnavailable);
    }
    if (isNode_) {
        // This trial open tells a refused permission from a missing or busy camera; the reader's
        // open() only reports success or failure.
        const int fd = ::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return unexpected(errno == EACCES || errno == EPERM ? FrameSourceError::accessDenied
                                                                : FrameSourceError::cameraUnavailable);
        }
        ::close(fd);
    } else if (::access(device_.c_str(), R_OK) != 0) {
        return unexpected(FrameSourceError::accessDenied);
    }
    onFrame_ = std::move(onFrame);
    pipeline_->beginRunning();
    // The "High" preset when photographs are wanted, "Low" otherwise.
    const int width = retain ? 1280 : 640;
    const int height = retain ? 720 : 480;
    // stop() above left this true; the new loop would end at once if it weren't cleared before the
    // thread starts.
    stopRequested_ = false;
    finished_ = false;
    const std::uint64_t generation = ++generation_;

    // The device is opened on the capture thread; whether it opened is known before start returns.
    std::promise<bool> opened;
    // The future must be taken before the promise moves into the thread.
    auto openedFuture = opened.get_future();
    thread_ = std::thread([this, generation, width, height, opened = std::move(opened)]() mutable {
        captureLoop(generation, !isNode_, width, height, std::move(opened));
    });
    if (!openedFuture.get()) {
        thread_.join();
        // Like a session that could not take its input: the callback stays until stop().
        return unexpected(FrameSourceError::cameraUnavailable);
    }
    return {};
}

// May be called repeatedly or from onFrame, but not from the capture thread, which would wait for
// itself.
void CameraFrameSource::stop() {
    stopRequested_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    pipeline_->endRunning();
    onFrame_ = nullptr;
    ++generation_; // frames still queued for the main loop are dropped
}

void CameraFrameSource::captureLoop(std::uint64_t generation, bool isFile, int width, int height,
                                    std::promise<bool> opened) {
    VideoReader capture;
    double interval = pipeline_->currentInterval();
    // The camera is asked for the preset's size and for only as many frames as are needed.
    const bool isOpen = capture.open(device_, !isFile, VideoReader::Request{width, height, 1.0 / interval});
    opened.set_value(isOpen);
    if (!isOpen) {
        return;
    }
    double fileRate = isFile ? capture.fileFramesPerSecond() : 0;
    // Written as a negation so that NaN also falls back to 30.
    if (!(fileRate > 0 && fileRate < 1000)) {
        fileRate = 30;
    }
    // Due times count from this fixed start, so delays don't add up: at 25 frames per second,
    // frame 50 is due after 2 seconds.
    const auto begin = std::chrono::steady_clock::now();
    std::int64_t index = 0;
    int failures = 0;
    cv::Mat frame;
    while (!stopRequested_) {
        if (isFile) {
            // A file plays at its own rate, as a camera would deliver it.
            const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(index) / fileRate));
            // Short sleeps let stop() interrupt the wait within about 20 ms.
            while (!stopRequested_ && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            }
            if (stopRequested_) {
                break;
            }
        }
        // Every frame is grabbed; only accepted ones are decoded.
        if (!capture.grab()) {
            // A file ends at its first failed grab; a camera is given up after 101 failures in a
            // row, at least 2 seconds.
            if (isFile || ++failures > 100) {
                finished_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        failures = 0;
        // Counts skipped frames too, which keeps a file's timing right.
        ++index;
        if (!isFile && pipeline_->currentInterval() != interval) {
            interval = pipeline_->currentInterval();
            capture.requestFramesPerSecond(1.0 / interval);
        }
        const Timestamp now = now_();
        if (!pipeline_->accept(now)) {
            continue;
        }
        if (!capture.retrieve(frame)) {
            continue;
        }
        if (auto gray = pipeline_->process(frame, now)) {
            QMetaObject::invokeMethod(
                mainThread_.get(),
                [this, generation, gray = std::move(*gray)]() mutable {
                    deliver(generation, std::move(gray));
                },
                Qt::QueuedConnection);
        }
    }
}

void CameraFrameSource::deliver(std::uint64_t generation, GrayscaleFrame frame) {
    // The first start() makes the generation 2 (its stop() gives 1); a later stop() makes it 3, so
    // a queued frame carrying 2 is dropped.
    if (generation != generation_ || !onFrame_) {
        return;
    }
    // Called through a copy, because the callback may call stop(), which clears `onFrame_` while
    // it is still running.
    auto callback = onFrame_;
    callback(frame);
}

} // namespace brelt
