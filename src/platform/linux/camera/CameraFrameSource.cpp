// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/CameraFrameSource.h"

#include "camera/CameraNodes.h"
#include "camera/V4l2Reader.h"

#include <QMetaObject>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace brelt {

namespace fs = std::filesystem;

CameraFrameSource::CameraFrameSource(std::string device, double framesPerSecond,
                                     double calibrationFramesPerSecond, TimeSource now, ReaderFactory reader,
                                     double reopenSeconds)
    : device_(device.empty() ? chooseCamera(listCameraNodes()).value_or(std::string()) : std::move(device))
    , isNode_(device_.starts_with("/dev/"))
    , ownReader_(!reader)
    , now_(now ? std::move(now) : TimeSource([] { return std::chrono::system_clock::now(); }))
    , makeReader_(reader    ? std::move(reader)
                  : isNode_ ? ReaderFactory([] { return std::make_unique<V4l2Reader>(); })
                            : ReaderFactory(makeOpenCvReader))
    , reopenSeconds_(reopenSeconds)
    , pipeline_(std::make_shared<CapturePipeline>(framesPerSecond, calibrationFramesPerSecond))
    , mainThread_(std::make_unique<QObject>()) {
    std::error_code ec;
    isAvailable_ = !device_.empty() && fs::exists(device_, ec);
}

CameraFrameSource::~CameraFrameSource() {
    stop();
}

void CameraFrameSource::requestAccess(std::function<void(bool granted)> completion) {
    const bool readable = !device_.empty() && ::access(device_.c_str(), isNode_ ? (R_OK | W_OK) : R_OK) == 0;
    QTimer::singleShot(0, mainThread_.get(), [completion = std::move(completion), readable] {
        if (completion) {
            completion(readable);
        }
    });
}

Expected<void, FrameSourceError> CameraFrameSource::start(OnFrame onFrame) {
    const bool retain = pipeline_->retainsStills();
    stop();
    std::error_code ec;
    if (device_.empty() || !fs::exists(device_, ec)) {
        return unexpected(FrameSourceError::cameraUnavailable);
    }
    if (isNode_) {
        const UniqueFd fd(::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            return unexpected(errno == EACCES || errno == EPERM ? FrameSourceError::accessDenied
                                                                : FrameSourceError::cameraUnavailable);
        }
        if (ownReader_ && !V4l2Reader::isCaptureDevice(fd.get())) {
            return unexpected(FrameSourceError::cameraUnavailable);
        }
    } else if (::access(device_.c_str(), R_OK) != 0) {
        return unexpected(FrameSourceError::accessDenied);
    }
    onFrame_ = std::move(onFrame);
    pipeline_->beginRunning();
    // The "High" preset when photographs are wanted, "Low" otherwise.
    const int width = retain ? 1280 : 640;
    const int height = retain ? 720 : 480;
    stopRequested_ = false;
    finished_ = false;
    const std::uint64_t generation = ++generation_;

    // The source is opened on the capture thread. Whether a file opened is known before start returns; a
    // capture node is not waited for.
    std::promise<bool> opened;
    auto openedFuture = opened.get_future();
    if (isNode_) {
        opened.set_value(true);
    }
    thread_ = std::thread([this, generation, width, height, opened = std::move(opened)]() mutable {
        captureLoop(generation, width, height, isNode_ ? std::promise<bool>() : std::move(opened));
    });
    if (!isNode_ && !openedFuture.get()) {
        stop();
        return unexpected(FrameSourceError::cameraUnavailable);
    }
    return {};
}

void CameraFrameSource::stop() {
    {
        std::lock_guard lock(pauseLock_);
        stopRequested_ = true;
    }
    pauseWake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    pipeline_->endRunning();
    onFrame_ = nullptr;
    ++generation_; // frames and reports still queued for the main loop are dropped
}

bool CameraFrameSource::pause(double seconds) {
    std::unique_lock lock(pauseLock_);
    return !pauseWake_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return stopRequested_.load(); });
}

void CameraFrameSource::captureLoop(std::uint64_t generation, int width, int height,
                                    std::promise<bool> opened) {
    const bool isFile = !isNode_;
    std::unique_ptr<FrameReader> reader;
    std::optional<std::promise<bool>> firstOpen;
    if (!isNode_) {
        firstOpen.emplace(std::move(opened));
    }
    bool delivering = true;
    double fileRate = 30;
    double interval = pipeline_->currentInterval();
    auto begin = std::chrono::steady_clock::now();
    std::int64_t index = 0;
    // A device that failed: say so once, close it, and try again after a pause.
    const auto failed = [&] {
        reader.reset();
        if (delivering) {
            delivering = false;
            QMetaObject::invokeMethod(
                mainThread_.get(), [this, generation] { reportDelivery(generation, false); },
                Qt::QueuedConnection);
        }
        return pause(reopenSeconds_);
    };
    cv::Mat frame;
    RawFrame raw;
    while (!stopRequested_) {
        if (!reader) {
            reader = makeReader_();
            // The camera is asked for the preset's size and for only as many frames as are needed.
            interval = pipeline_->currentInterval();
            const bool isOpen =
                reader && reader->open(device_, !isFile, FrameReader::Request{width, height, 1.0 / interval});
            if (firstOpen) {
                firstOpen->set_value(isOpen);
                firstOpen.reset();
                if (!isOpen) {
                    return;
                }
            }
            if (!isOpen) {
                if (!failed()) {
                    break;
                }
                continue;
            }
            fileRate = isFile ? reader->fileFramesPerSecond() : 0;
            if (!(fileRate > 0 && fileRate < 1000)) {
                fileRate = 30;
            }
            begin = std::chrono::steady_clock::now();
            index = 0;
        }
        if (isFile) {
            // A file plays at its own rate, as a camera would deliver it.
            const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(index) / fileRate));
            if (std::chrono::steady_clock::now() < due &&
                !pause(std::chrono::duration<double>(due - std::chrono::steady_clock::now()).count())) {
                break;
            }
        }
        // Every frame is grabbed; only accepted ones are decoded.
        if (!reader->grab()) {
            if (isFile) {
                finished_ = true;
            }
            if (!failed()) {
                break;
            }
            continue;
        }
        if (!delivering) {
            delivering = true;
            QMetaObject::invokeMethod(
                mainThread_.get(), [this, generation] { reportDelivery(generation, true); },
                Qt::QueuedConnection);
        }
        ++index;
        if (!isFile && pipeline_->currentInterval() != interval) {
            interval = pipeline_->currentInterval();
            reader->requestFramesPerSecond(1.0 / interval);
        }
        const Timestamp now = now_();
        if (!pipeline_->accept(now)) {
            continue;
        }
        if (auto gray = processGrabbed(*reader, *pipeline_, raw, frame, now)) {
            QMetaObject::invokeMethod(
                mainThread_.get(),
                [this, generation, gray = std::move(*gray)]() mutable {
                    deliver(generation, std::move(gray));
                },
                Qt::QueuedConnection);
        }
    }
    if (firstOpen) {
        firstOpen->set_value(false);
    }
}

void CameraFrameSource::deliver(std::uint64_t generation, GrayscaleFrame frame) {
    if (generation != generation_ || !onFrame_) {
        return;
    }
    auto callback = onFrame_;
    callback(frame);
}

void CameraFrameSource::reportDelivery(std::uint64_t generation, bool delivering) {
    if (generation != generation_ || !onDelivery_) {
        return;
    }
    auto callback = onDelivery_;
    callback(delivering);
}

} // namespace brelt
