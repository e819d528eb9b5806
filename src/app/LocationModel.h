// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/Desktop.h"
#include "location/LocationTracker.h"
#include "settings/PreferenceStoring.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// The laptop's location in the alerts: the owner's switch "Include the laptop's location" and what the panel
// says under it. A feature's own small object with its own observers: the panel's phone group reads it beside
// the application model, which starts and ends the looking with the alarm. Main thread only.
class LocationModel {
public:
    using Observer = std::function<void()>;
    using Subscription = std::shared_ptr<void>;
    static constexpr const char* preferenceKey = "includeLocation";

    // `locked` tells whether the settings are locked (armed): the switch does not move then.
    LocationModel(std::shared_ptr<LocationTracker> tracker, std::shared_ptr<PreferenceStoring> preferences,
                  std::shared_ptr<Journaling> journal, std::function<bool()> locked);
    // The tracker may outlive this object (the alert response holds it too): it is told no more here.
    ~LocationModel();
    LocationModel(const LocationModel&) = delete;
    LocationModel& operator=(const LocationModel&) = delete;

    // Called after any of the values below changed.
    [[nodiscard]] Subscription subscribe(Observer observer);

    bool isEnabled() const { return tracker_->isEnabled(); }
    void setEnabled(bool on);
    // Under the switch: why the last look found no position; nothing when there was one, or no look yet.
    std::optional<std::string> note() const;

    const std::shared_ptr<LocationTracker>& tracker() const { return tracker_; }

private:
    void trackerChanged();
    void notify();

    std::shared_ptr<LocationTracker> tracker_;
    std::shared_ptr<PreferenceStoring> preferences_;
    std::shared_ptr<Journaling> journal_;
    std::function<bool()> locked_;
    std::optional<std::string> journaledReason_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

} // namespace brelt
