// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Bytes.h"
#include "engine/Expected.h"
#include "engine/Time.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace brelt {

// Row-major 8-bit luminance, row stride equal to the width. Valid when pixels holds width × height bytes.
struct GrayscaleFrame {
    std::int64_t width = 0;
    std::int64_t height = 0;
    Bytes pixels;

    bool isValid() const { return width > 0 && height > 0 && pixels.size() == std::size_t(width * height); }
    bool operator==(const GrayscaleFrame&) const = default;
};

struct TimestampedStill {
    Bytes jpeg;
    Timestamp capturedAt;
    bool operator==(const TimestampedStill&) const = default;
};

enum class FrameSourceError { cameraUnavailable, accessDenied };

// Small grayscale frames for the movement detector, delivered on the main thread at a limited rate.
class FrameSourcing {
public:
    using OnFrame = std::function<void(const GrayscaleFrame&)>;
    using OnDeliveryChange = std::function<void(bool delivering)>;

    virtual ~FrameSourcing() = default;
    virtual bool isAvailable() const = 0;
    // True selects the calibration frame rate; takes effect with the next frame.
    virtual void setHighRate(bool high) = 0;
    virtual void setRetainsStills(bool retain) = 0;
    // Yields, later and on the main thread, whether the camera may be used.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    // Replaces an earlier start.
    virtual Expected<void, FrameSourceError> start(OnFrame onFrame) = 0;
    virtual void stop() = 0;
    // Told on the main thread, while started, when frames stop coming (false) and when they come again
    // (true).
    virtual void setOnDeliveryChange(OnDeliveryChange callback) = 0;
};

// Photographs from the running camera: the latest still and a ring of stills at least a second apart.
class StillCapturing {
public:
    virtual ~StillCapturing() = default;
    virtual bool isAvailable() const = 0;
    // The newest JPEG since still retention was switched on; nothing before the first.
    virtual std::optional<Bytes> captureStill() = 0;
    // Oldest first.
    virtual std::vector<TimestampedStill> bufferedStills() = 0;
    // Empties the ring; the latest still stays.
    virtual void clearBufferedStills() = 0;
};

// One camera serving both: the movement detector's frames and the photographs come from the same device.
class Camera : public FrameSourcing, public StillCapturing {
public:
    bool isAvailable() const override = 0;
};

} // namespace brelt
