// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/Limits.h"
#include "settings/PreferenceStoring.h"

#include <map>
#include <optional>
#include <string>

namespace brelt::testing {

// Preferences in memory, clamped like the file store; every write is counted.
class FakePreferences final : public PreferenceStoring {
public:
    bool isEnabled(const std::string& id, bool fallback) const override {
        // Counted before the lookup, so a read of an id that was never set counts too; a test can
        // tell from this map which ids were asked for and how often.
        ++enabledReads[id];
        const auto it = enabled.find(id);
        // The fallback is handed back but not stored, so an unset id answers with whatever
        // fallback each caller passes.
        return it == enabled.end() ? fallback : it->second;
    }
    using PreferenceStoring::isEnabled;
    void setEnabled(bool value, const std::string& id) override {
        // The count rises even when the new value equals the old one, so it tells how often the
        // setters ran, not how often something changed.
        ++writes;
        enabled[id] = value;
    }
    // Clamped on reading as well as on writing, because a test can assign the public field
    // directly and so bypass the setter.
    double graceSeconds() const override { return clamp(grace, GraceLimits::minimum, GraceLimits::maximum); }
    void setGraceSeconds(double s) override {
        ++writes;
        grace = clamp(s, GraceLimits::minimum, GraceLimits::maximum);
    }
    double lidHoldSeconds() const override {
        return clamp(lidHold, LidHoldLimits::minimum, LidHoldLimits::maximum);
    }
    void setLidHoldSeconds(double s) override {
        ++writes;
        lidHold = clamp(s, LidHoldLimits::minimum, LidHoldLimits::maximum);
    }
    int silenceMinutes() const override { return SilenceDelay::checked(silence); }
    void setSilenceMinutes(int minutes) override {
        ++writes;
        silence = SilenceDelay::checked(minutes);
    }
    double motionThreshold() const override {
        return clamp(threshold, MotionSensitivity::minimum, MotionSensitivity::maximum);
    }
    void setMotionThreshold(double t) override {
        ++writes;
        threshold = clamp(t, MotionSensitivity::minimum, MotionSensitivity::maximum);
    }
    std::optional<UsbDeviceChoice> usbDevice() const override { return usb; }
    void setUsbDevice(const std::optional<UsbDeviceChoice>& choice) override {
        ++writes;
        usb = choice;
    }
    std::optional<std::string> text(const std::string& key) const override {
        const auto it = texts.find(key);
        // A missing key gives nullopt, while a key stored with an empty string gives a present but
        // empty value.
        return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    std::map<std::string, bool> enabled;
    std::map<std::string, std::string> texts;
    double grace = GraceLimits::defaultValue;
    double lidHold = LidHoldLimits::defaultValue;
    int silence = SilenceDelay::defaultValue;
    double threshold = MotionSensitivity::defaultValue;
    std::optional<UsbDeviceChoice> usb;
    int writes = 0;
    // Mutable because isEnabled is const and still has to record the read.
    mutable std::map<std::string, int> enabledReads;

private:
    static double clamp(double v, double low, double high) {
        // Written as !(v > low) so that NaN, which fails every comparison, ends up at low instead
        // of passing through. With limits 5 and 60, NaN and 3 both give 5, 90 gives 60 and 20
        // stays 20.
        return !(v > low) ? low : (v > high ? high : v);
    }
};

} // namespace brelt::testing
