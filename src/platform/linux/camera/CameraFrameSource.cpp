// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/CameraFrameSource.h"

#include "camera/CameraNodes.h"
#include "camera/V4l2Reader.h"

#include <QCoreApplication>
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

struct CameraFrameSource::Capture {
    std::string device;
    bool isNode = true;
    double reopenSeconds = 2;
    TimeSource now;
    ReaderFactory makeReader;
    std::shared_ptr<CapturePipeline> pipeline;
    std::shared_ptr<std::atomic<bool>> finished;
    std::weak_ptr<Link> link;
    std::atomic<bool> stopRequested{false};
    // The thread is inside the reader's open, which nothing can cut short.
    std::atomic<bool> opening{false};
    std::mutex pauseLock; // only for waking a pausing capture thread
    std::condition_variable pauseWake;

    // Waits, or returns early (false) when stop() is called.
    bool pause(double seconds) {
        std::unique_lock lock(pauseLock);
        return !pauseWake.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [this] { return stopRequested.load(); });
    }
    // Runs on the main loop while the source lives.
    template <class Work>
    void post(Work work) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [link = link, work = std::move(work)]() mutable {
                    if (auto alive = link.lock()) {
                        work(*alive->source);
                    }
                },
                Qt::QueuedConnection);
        }
    }
};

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
    , link_(std::make_shared<Link>(Link{this})) {
    std::error_code ec;
    isAvailable_ = !device_.empty() && fs::exists(device_, ec);
}

CameraFrameSource::~CameraFrameSource() {
    stop();
}

void CameraFrameSource::requestAccess(std::function<void(bool granted)> completion) {
    const bool readable = !device_.empty() && ::access(device_.c_str(), isNode_ ? (R_OK | W_OK) : R_OK) == 0;
    QTimer::singleShot(0, QCoreApplication::instance(), [completion = std::move(completion), readable] {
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
    finished_->store(false);
    const std::uint64_t generation = ++generation_;
    capture_ = std::make_shared<Capture>();
    capture_->device = device_;
    capture_->isNode = isNode_;
    capture_->reopenSeconds = reopenSeconds_;
    capture_->now = now_;
    capture_->makeReader = makeReader_;
    capture_->pipeline = pipeline_;
    capture_->finished = finished_;
    capture_->link = link_;

    // The source is opened on the capture thread. Whether a file opened is known before start returns; a
    // capture node is not waited for.
    std::promise<bool> opened;
    auto openedFuture = opened.get_future();
    if (isNode_) {
        opened.set_value(true);
    }
    thread_ =
        std::thread([capture = capture_, generation, width, height, opened = std::move(opened)]() mutable {
            captureLoop(capture, generation, width, height,
                        capture->isNode ? std::promise<bool>() : std::move(opened));
        });
    if (!isNode_ && !openedFuture.get()) {
        stop();
        return unexpected(FrameSourceError::cameraUnavailable);
    }
    return {};
}

void CameraFrameSource::stop() {
    if (capture_) {
        {
            std::lock_guard lock(capture_->pauseLock);
            capture_->stopRequested = true;
        }
        capture_->pauseWake.notify_all();
    }
    if (thread_.joinable()) {
        // Disarming, the siren and the bus must not wait for a camera that is slow to answer its open: that
        // thread is let go, and closes the device itself once the open returns.
        if (capture_ && capture_->opening) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    capture_.reset();
    pipeline_->endRunning();
    onFrame_ = nullptr;
    ++generation_; // frames and reports still queued for the main loop are dropped
}

void CameraFrameSource::captureLoop(const std::shared_ptr<Capture>& capture, std::uint64_t generation,
                                    int width, int height, std::promise<bool> opened) {
    Capture& c = *capture;
    const bool isFile = !c.isNode;
    std::unique_ptr<FrameReader> reader;
    std::optional<std::promise<bool>> firstOpen;
    if (isFile) {
        firstOpen.emplace(std::move(opened));
    }
    bool delivering = true;
    double fileRate = 30;
    double interval = c.pipeline->currentInterval();
    auto begin = std::chrono::steady_clock::now();
    std::int64_t index = 0;
    // A device that failed: say so once, close it, and try again after a pause.
    const auto failed = [&] {
        reader.reset();
        if (delivering) {
            delivering = false;
            c.post([generation](CameraFrameSource& source) { source.reportDelivery(generation, false); });
        }
        return c.pause(c.reopenSeconds);
    };
    cv::Mat frame;
    RawFrame raw;
    while (!c.stopRequested) {
        if (!reader) {
            reader = c.makeReader();
            // The camera is asked for the preset's size and for only as many frames as are needed.
            interval = c.pipeline->currentInterval();
            // Said before the stop flag is read again, so that stop() either sees it or is seen here.
            c.opening = true;
            const bool isOpen =
                !c.stopRequested && reader &&
                reader->open(c.device, !isFile, FrameReader::Request{width, height, 1.0 / interval});
            c.opening = false;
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
                !c.pause(std::chrono::duration<double>(due - std::chrono::steady_clock::now()).count())) {
                break;
            }
        }
        // Every frame is grabbed; only accepted ones are decoded.
        if (!reader->grab()) {
            if (isFile) {
                c.finished->store(true);
            }
            if (!failed()) {
                break;
            }
            continue;
        }
        if (!delivering) {
            delivering = true;
            c.post([generation](CameraFrameSource& source) { source.reportDelivery(generation, true); });
        }
        ++index;
        if (!isFile && c.pipeline->currentInterval() != interval) {
            interval = c.pipeline->currentInterval();
            reader->requestFramesPerSecond(1.0 / interval);
        }
        const Timestamp now = c.now();
        if (!c.pipeline->accept(now)) {
            continue;
        }
        if (auto gray = processGrabbed(*reader, *c.pipeline, raw, frame, now)) {
            c.post([generation, gray = std::move(*gray)](CameraFrameSource& source) mutable {
                source.deliver(generation, std::move(gray));
            });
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
