// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/V4l2Reader.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace brelt {

namespace {

// ioctl, again when a signal interrupted it.
int xioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Three: one with the capture thread, two for the driver to fill; each more costs a whole frame of memory
// (1.8 MB at 1280 × 720 in YUYV) for nothing at 15 frames a second.
constexpr unsigned bufferCount = 3;

struct Negotiated {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

// VIDIOC_S_FMT can succeed with a different format or size put in place of the one asked for.
// Another pixel format therefore counts as a refusal, while a changed size is returned for the
// caller to judge. Sizes of 0 or above 16384 are refused, so the casts to int stay in range.
std::optional<Negotiated> trySetFormat(int fd, std::uint32_t pixelFormat, int width, int height) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != pixelFormat ||
        format.fmt.pix.width == 0 || format.fmt.pix.height == 0 || format.fmt.pix.width > 16384 ||
        format.fmt.pix.height > 16384) {
        return std::nullopt;
    }
    return Negotiated{pixelFormat, static_cast<int>(format.fmt.pix.width),
                      static_cast<int>(format.fmt.pix.height), format.fmt.pix.bytesperline};
}

// Asks for the rate; the rate the driver settled on (0 when it does not say).
double setRate(int fd, double framesPerSecond) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver takes the time per frame, not the rate: 29.97 becomes 1000/29970 of a second. A
    // rate outside the range is not sent, and the driver's present one is still read below.
    if (framesPerSecond > 0 && framesPerSecond < 1000) {
        parameters.parm.capture.timeperframe.numerator = 1000;
        parameters.parm.capture.timeperframe.denominator =
            static_cast<std::uint32_t>(std::lround(framesPerSecond * 1000));
        xioctl(fd, VIDIOC_S_PARM, &parameters);
    }
    // Whether the request succeeded is not checked, since the rate read back decides. Clearing the
    // structure keeps the values asked for from passing as the driver's answer.
    parameters = {};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_PARM, &parameters) < 0 || parameters.parm.capture.timeperframe.numerator == 0) {
        return 0;
    }
    return double(parameters.parm.capture.timeperframe.denominator) /
           double(parameters.parm.capture.timeperframe.numerator);
}

} // namespace

bool V4l2Reader::isCaptureDevice(int fd) {
    v4l2_capability capability{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &capability) < 0) {
        return false;
    }
    // With V4L2_CAP_DEVICE_CAPS set, the first field covers the whole device and device_caps just
    // this node, so a webcam's metadata node is not mistaken for its video node.
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

V4l2Reader::~V4l2Reader() {
    close();
}

// Works from any half-opened state, so open calls it both before starting and after a failed step.
// Streaming stops before the mappings go, and they go before the buffers are freed, which a driver
// may refuse while they are still mapped.
void V4l2Reader::close() {
    if (fd_ && streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    }
    streaming_ = false;
    held_ = -1;
    for (const Buffer& buffer : buffers_) {
        ::munmap(buffer.start, buffer.length);
    }
    buffers_.clear();
    if (fd_) {
        // Gives the buffers back to the driver, so another program may have the camera.
        v4l2_requestbuffers none{};
        // The count stays 0 from the initialiser, which VIDIOC_REQBUFS takes as freeing all
        // buffers.
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        xioctl(fd_.get(), VIDIOC_REQBUFS, &none);
    }
    fd_.reset();
}

bool V4l2Reader::open(const std::string& source, bool isCaptureNode, const Request& request) {
    close();
    if (!isCaptureNode) {
        return false;
    }
    // O_NONBLOCK makes an empty dequeue return EAGAIN instead of blocking, so the deadline in grab
    // holds.
    fd_.reset(::open(source.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) {
        return false;
    }
    // The order is fixed: buffer sizes follow from the format, and a driver refuses to change the
    // format once buffers are allocated.
    if (!isCaptureDevice(fd_.get()) || !negotiate(request) || !startStreaming()) {
        close();
        return false;
    }
    return true;
}

bool V4l2Reader::negotiate(const Request& request) {
    const int fd = fd_.get();
    bool offers[3] = {false, false, false}; // YUYV, MJPEG (or JPEG), NV12
    std::uint32_t jpegCode = V4L2_PIX_FMT_MJPEG;
    // The driver ends the list with an error; the bound of 64 stops the loop if it never does.
    for (std::uint32_t index = 0; index < 64; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &description) < 0) {
            break;
        }
        switch (description.pixelformat) {
        case V4L2_PIX_FMT_YUYV:
            offers[0] = true;
            break;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            // Of the two JPEG codes the first one listed is kept, because the format must later be
            // set with a code the driver named.
            if (!offers[1]) {
                jpegCode = description.pixelformat;
            }
            offers[1] = true;
            break;
        case V4L2_PIX_FMT_NV12:
            offers[2] = true;
            break;
        default:
            break;
        }
    }
    const int width = request.width > 0 ? request.width : 640;
    const int height = request.height > 0 ? request.height : 480;
    std::optional<Negotiated> chosen;
    // YUYV only where it gives the size asked for at the rate asked for: a webcam often sends its larger
    // sizes uncompressed at a few frames a second only, and Motion-JPEG at full rate.
    if (offers[0]) {
        if (auto yuyv = trySetFormat(fd, V4L2_PIX_FMT_YUYV, width, height);
            yuyv && yuyv->width == width && yuyv->height == height) {
            const double rate = setRate(fd, request.framesPerSecond);
            // An unknown rate passes, and half a frame of slack absorbs rounding: asked for 30, a
            // reported 29.97 is accepted, while 10 is not and Motion-JPEG is tried next.
            if (rate == 0 || rate + 0.5 >= request.framesPerSecond) {
                chosen = yuyv;
            }
        }
    }
    if (!chosen && offers[1]) {
        chosen = trySetFormat(fd, jpegCode, width, height);
    }
    // With no JPEG to be had, YUYV is taken at whatever size and rate the driver gives.
    if (!chosen && offers[0]) {
        chosen = trySetFormat(fd, V4L2_PIX_FMT_YUYV, width, height);
    }
    if (!chosen && offers[2]) {
        chosen = trySetFormat(fd, V4L2_PIX_FMT_NV12, width, height);
    }
    if (!chosen) {
        return false;
    }
    // Setting a format may reset the frame interval, and the later choices have not asked for a
    // rate yet, so it is requested after the last format call. A slower answer is accepted.
    setRate(fd, request.framesPerSecond);
    format_ = chosen->pixelFormat == V4L2_PIX_FMT_YUYV   ? RawFrame::Format::yuyv
              : chosen->pixelFormat == V4L2_PIX_FMT_NV12 ? RawFrame::Format::nv12
                                                         : RawFrame::Format::jpeg;
    width_ = chosen->width;
    height_ = chosen->height;
    // The smallest possible row: two bytes a pixel for YUYV, one for the Y plane of NV12. At 640
    // pixels in YUYV that is 1280, used when the driver reports less; a longer, padded row is kept
    // as reported.
    const std::size_t least = static_cast<std::size_t>(width_) * (format_ == RawFrame::Format::yuyv ? 2 : 1);
    bytesPerRow_ = format_ == RawFrame::Format::jpeg ? 0 : std::max(chosen->bytesPerRow, least);
    return true;
}

// A failure part way leaves mappings behind, which open clears by calling close.
bool V4l2Reader::startStreaming() {
    const int fd = fd_.get();
    v4l2_requestbuffers request{};
    // The driver writes back the count it grants, which may differ, and the loop runs over that.
    // Fewer than 2 would leave it nothing to fill while the capture thread holds one.
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // Another program streaming from the camera makes this fail with EBUSY.
    if (xioctl(fd, VIDIOC_REQBUFS, &request) < 0 || request.count < 2) {
        return false;
    }
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) < 0) {
            return false;
        }
        void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            return false;
        }
        // Recorded before the next call can fail, so that close unmaps it. The position in the
        // vector equals the driver's index, on which grab and retrieve rely.
        buffers_.push_back({start, buffer.length});
        if (xioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_STREAMON, &type) < 0) {
        return false;
    }
    streaming_ = true;
    return true;
}

void V4l2Reader::requestFramesPerSecond(double rate) {
    if (fd_) {
        setRate(fd_.get(), rate);
    }
}

bool V4l2Reader::requeueHeld() {
    if (held_ < 0) {
        return true;
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = static_cast<std::uint32_t>(held_);
    // Cleared before the call, so that even after a failure the buffer is neither queued twice nor
    // read by retrieve.
    held_ = -1;
    return xioctl(fd_.get(), VIDIOC_QBUF, &buffer) == 0;
}

bool V4l2Reader::grab() {
    // The previous frame goes back to the driver here, which is why its data is valid only until
    // this call.
    if (!streaming_ || !requeueHeld()) {
        return false;
    }
    // Set once for the whole wait, so interruptions and damaged frames do not extend it: a damaged
    // frame after 400 ms leaves about 600 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Must be tested before poll, which takes a negative timeout as waiting without end.
        if (left.count() <= 0) {
            return false;
        }
        pollfd waiting{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // A device that went away, or a stream the driver stopped.
        if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return false;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) < 0) {
            // Poll can report a frame that is not there to take; the wait then goes on with the
            // time left.
            if (errno == EAGAIN) {
                continue;
            }
            return false;
        }
        if (buffer.index >= buffers_.size()) {
            return false;
        }
        held_ = static_cast<int>(buffer.index);
        // Limited to the mapped length, so that no reader of the frame runs past the mapping.
        heldBytes_ = std::min<std::size_t>(buffer.bytesused, buffers_[buffer.index].length);
        // A damaged or empty frame is queued again at once, so the driver does not run short of
        // buffers while the wait continues.
        if ((buffer.flags & V4L2_BUF_FLAG_ERROR) || heldBytes_ == 0) {
            if (!requeueHeld()) {
                return false;
            }
            continue;
        }
        return true;
    }
}

FrameReader::Retrieved V4l2Reader::retrieve(RawFrame& raw, cv::Mat&) {
    if (held_ < 0) {
        return Retrieved::none;
    }
    // NV12 has half as many chroma rows after its Y rows: 480 lines make 720 rows, or 460800 bytes
    // at 640 a row.
    const std::size_t rows = format_ == RawFrame::Format::nv12 ? static_cast<std::size_t>(height_) * 3 / 2
                                                               : static_cast<std::size_t>(height_);
    // A short uncompressed frame would be read past its end. JPEG data has no fixed length, so it
    // is not measured here. The buffer stays held until the next grab returns it.
    if (format_ != RawFrame::Format::jpeg && heldBytes_ < bytesPerRow_ * rows) {
        return Retrieved::none;
    }
    raw.format = format_;
    // For Motion-JPEG too: the size agreed with the driver is what each frame's own header must say.
    raw.width = width_;
    raw.height = height_;
    raw.bytesPerRow = bytesPerRow_;
    // Points into the driver's mapping without a copy; once queued again, the memory may be
    // overwritten.
    raw.data = static_cast<const std::uint8_t*>(buffers_[static_cast<std::size_t>(held_)].start);
    raw.size = heldBytes_;
    return Retrieved::raw;
}

} // namespace brelt
