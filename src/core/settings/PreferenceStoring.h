// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "triggers/UsbDevices.h"

#include <optional>
#include <string>

namespace brelt {

// The owner's settings that are not secrets. Numbers are clamped to their ranges on write and on read.
class PreferenceStoring {
public:
    virtual ~PreferenceStoring() = default;

    virtual bool isEnabled(const std::string& identifier, bool defaultValue) const = 0;
    bool isEnabled(const std::string& identifier) const { return isEnabled(identifier, true); }
    virtual void setEnabled(bool value, const std::string& identifier) = 0;

    virtual double graceSeconds() const = 0;
    virtual void setGraceSeconds(double seconds) = 0;
    virtual double lidHoldSeconds() const = 0;
    virtual void setLidHoldSeconds(double seconds) = 0;
    // Minutes, one of SilenceDelay::choices.
    virtual int silenceMinutes() const = 0;
    virtual void setSilenceMinutes(int minutes) = 0;
    virtual double motionThreshold() const = 0;
    virtual void setMotionThreshold(double threshold) = 0;

    // The USB device the tether trigger watches; nothing when none was chosen or the stored one is malformed.
    virtual std::optional<UsbDeviceChoice> usbDevice() const = 0;
    virtual void setUsbDevice(const std::optional<UsbDeviceChoice>& choice) = 0;

    // A text setting that has no control in the panel (set by hand); nothing when absent or not a string.
    virtual std::optional<std::string> text(const std::string& key) const = 0;
};

} // namespace brelt
