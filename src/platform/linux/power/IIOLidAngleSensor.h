// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/AlarmClock.h"
#include "triggers/LidAngleSensing.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace brelt {

// The hinge-angle sensor of convertible laptops, exposed by the kernel as the IIO device named "hinge".
// Polled through the clock on the main loop. Create with std::make_shared: the poll holds the sensor weakly.
class IIOLidAngleSensor final : public LidAngleSensing,
                                public std::enable_shared_from_this<IIOLidAngleSensor> {
public:
    static constexpr int failuresBeforeReopen = 20;
    static constexpr double pollInterval = 0.1;

    explicit IIOLidAngleSensor(std::shared_ptr<AlarmClock> clock,
                               std::filesystem::path sysfsRoot = "/sys/bus/iio/devices");
    ~IIOLidAngleSensor() override;

    bool isAvailable() const override { return device_.has_value(); }
    std::optional<double> angle() override;
    void startReading(OnReading callback) override;
    void stopReading() override;

    // The device folder in use, for diagnostics.
    const std::optional<std::filesystem::path>& device() const { return device_; }

private:
    void discover();
    void poll(std::uint64_t generation);

    std::shared_ptr<AlarmClock> clock_;
    std::filesystem::path sysfsRoot_;
    std::optional<std::filesystem::path> device_;
    OnReading callback_;
    std::shared_ptr<ScheduledWork> pollWork_;
    std::uint64_t generation_ = 0; // bumped by every start and stop, so an old poll ends itself
    int consecutiveFailures_ = 0;
};

} // namespace brelt
