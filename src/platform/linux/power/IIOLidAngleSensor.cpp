// SPDX-License-Identifier: GPL-3.0-or-later
#include "power/IIOLidAngleSensor.h"

#include "common/AtomicFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace brelt {

namespace fs = std::filesystem;

namespace {

// Reads a laptop's hinge angle from sysfs files and delivers it by repeated polling through the
// clock. discover() picks the device folder, angle() computes degrees from its files, and poll()
// passes the result to the callback and then schedules the next poll. A generation number ties
// each scheduled poll to the start that created it, so polls left over from an earlier start end
// without effect. After a run of failed readings the device is searched for again.
std::optional<std::string> readSmallFile(const fs::path& file) {
    // Not an ifstream: a device that goes away mid-read reports an I/O error, which must be a failed read.
    const auto bytes = readWholeFile(file);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    // Only the first line counts, without trailing blanks: "hinge \n" becomes "hinge".
    if (const auto newline = text.find('\n'); newline != std::string::npos) {
        text.resize(newline);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

std::optional<double> readNumber(const fs::path& file) {
    const auto text = readSmallFile(file);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* begin = text->data();
    const char* end = begin + text->size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be one finite number, so "12abc" and "inf" are failed reads, not partial
    // values.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

IIOLidAngleSensor::IIOLidAngleSensor(std::shared_ptr<AlarmClock> clock, fs::path sysfsRoot)
    : clock_(std::move(clock))
    , sysfsRoot_(std::move(sysfsRoot)) {
    discover();
}

IIOLidAngleSensor::~IIOLidAngleSensor() {
    if (pollWork_) {
        pollWork_->cancel();
    }
}

void IIOLidAngleSensor::discover() {
    // Cleared first, so a search that finds nothing leaves the sensor unavailable instead of
    // pointing at a device that has gone.
    device_.reset();
    std::error_code ec;
    std::vector<fs::path> candidates;
    // The error_code forms do not throw: a missing root gives no candidates, and an error midway
    // ends the loop with the entries gathered so far.
    for (fs::directory_iterator it(sysfsRoot_, ec), end; !ec && it != end; it.increment(ec)) {
        candidates.push_back(it->path());
    }
    // Directory order is arbitrary; sorting makes the choice among several hinge devices repeatable.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& dir : candidates) {
        // An unreadable name is an empty optional, which compares unequal, so that folder is
        // skipped too.
        if (readSmallFile(dir / "name") != "hinge") {
            continue;
        }
        if (fs::exists(dir / "in_angl0_raw", ec) && fs::exists(dir / "in_angl_scale", ec)) {
            device_ = dir;
            return;
        }
    }
}

std::optional<double> IIOLidAngleSensor::angle() {
    if (!device_) {
        return std::nullopt;
    }
    const auto raw = readNumber(*device_ / "in_angl0_raw");
    const auto scale = readNumber(*device_ / "in_angl_scale");
    if (!raw || !scale) {
        return std::nullopt;
    }
    double offset = 0;
    std::error_code ec;
    // The offset file is optional, but if it exists and cannot be read the whole reading fails;
    // going on with 0 could report a wrong angle.
    if (fs::exists(*device_ / "in_angl_offset", ec)) {
        const auto value = readNumber(*device_ / "in_angl_offset");
        if (!value) {
            return std::nullopt;
        }
        offset = *value;
    }
    // The IIO scale turns raw counts into radians.
    return (*raw + offset) * *scale * 180.0 / std::numbers::pi;
}

void IIOLidAngleSensor::startReading(OnReading callback) {
    // Must come first: it clears callback_ and bumps the generation, so the new callback and the
    // captured number have to be set after it.
    stopReading();
    callback_ = std::move(callback);
    const std::uint64_t generation = generation_;
    // A weak reference keeps pending work from prolonging the sensor's life.
    std::weak_ptr<IIOLidAngleSensor> weak = weak_from_this();
    pollWork_ = clock_->schedule(0, [weak, generation] {
        if (auto self = weak.lock()) {
            self->poll(generation);
        }
    });
}

void IIOLidAngleSensor::stopReading() {
    // Invalidates a poll that is already running, which cancelling the scheduled work alone would
    // not do.
    ++generation_;
    if (pollWork_) {
        pollWork_->cancel();
        pollWork_.reset();
    }
    callback_ = nullptr;
}

void IIOLidAngleSensor::poll(std::uint64_t generation) {
    if (generation != generation_) {
        return;
    }
    std::optional<double> reading = angle();
    if (reading) {
        // Only failures in a row count; the twentieth triggers the new search.
        consecutiveFailures_ = 0;
    } else if (++consecutiveFailures_ >= failuresBeforeReopen) {
        // The device may have gone away and come back under another number: look for it afresh.
        consecutiveFailures_ = 0;
        discover();
    }
    if (callback_) {
        // Called through a copy, because the callback may call stopReading(), which empties
        // callback_ while it is still executing.
        auto callback = callback_;
        callback(reading);
    }
    // The callback may have stopped or restarted the reading.
    if (generation != generation_) {
        return;
    }
    std::weak_ptr<IIOLidAngleSensor> weak = weak_from_this();
    pollWork_ = clock_->schedule(pollInterval, [weak, generation] {
        if (auto self = weak.lock()) {
            self->poll(generation);
        }
    });
}

} // namespace brelt
