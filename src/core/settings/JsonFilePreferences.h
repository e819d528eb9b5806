// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/PreferenceStoring.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace brelt {

// Preferences in one JSON object on disk (by default $XDG_CONFIG_HOME/brelt/preferences.json). Nothing is
// cached and nothing is written until a setting changes. Every write replaces the file atomically. A file
// that is not a JSON object reads as empty, and is moved aside (preferences.json.corrupt-<UTC time>) before
// the next write replaces it, so a hand-edit gone wrong can still be recovered.
class JsonFilePreferences final : public PreferenceStoring {
public:
    explicit JsonFilePreferences(std::filesystem::path file = defaultPath());

    // $XDG_CONFIG_HOME/brelt/preferences.json, or ~/.config/brelt/preferences.json.
    static std::filesystem::path defaultPath();

    bool isEnabled(const std::string& identifier, bool defaultValue) const override;
    using PreferenceStoring::isEnabled;
    void setEnabled(bool value, const std::string& identifier) override;

    double graceSeconds() const override;
    void setGraceSeconds(double seconds) override;
    int silenceMinutes() const override;
    void setSilenceMinutes(int minutes) override;
    double lidHoldSeconds() const override;
    void setLidHoldSeconds(double seconds) override;
    double motionThreshold() const override;
    void setMotionThreshold(double threshold) override;
    std::optional<UsbDeviceChoice> usbDevice() const override;
    void setUsbDevice(const std::optional<UsbDeviceChoice>& choice) override;
    std::optional<std::string> text(const std::string& key) const override;

    const std::filesystem::path& file() const { return file_; }
    // The outcome of the last write, for diagnostics; a failed write is otherwise silent.
    std::error_code lastWriteError() const { return lastWriteError_; }

private:
    std::optional<double> readNumber(const char* key) const;
    template <class Value>
    void write(const std::string& key, Value value);

    std::filesystem::path file_;
    std::error_code lastWriteError_;
};

} // namespace brelt
