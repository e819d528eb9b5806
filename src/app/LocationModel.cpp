// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocationModel.h"

#include <algorithm>

namespace brelt {

// Binds the tracker's switch to a stored preference and turns tracker changes into journal lines
// and observer calls. Construction applies the stored value before the callback is set, so that
// first setting reaches nobody through it. Later, setEnabled and trackerChanged both end in
// notify.
LocationModel::LocationModel(std::shared_ptr<LocationTracker> tracker,
                             std::shared_ptr<PreferenceStoring> preferences,
                             std::shared_ptr<Journaling> journal, std::function<bool()> locked)
    : tracker_(std::move(tracker))
    , preferences_(std::move(preferences))
    , journal_(std::move(journal))
    , locked_(std::move(locked)) {
    tracker_->setEnabled(preferences_->isEnabled(preferenceKey, true));
    tracker_->setOnChange([this] { trackerChanged(); });
}

LocationModel::~LocationModel() {
    // The callback holds a bare this, so it has to be gone before the members are.
    tracker_->setOnChange(nullptr);
}

LocationModel::Subscription LocationModel::subscribe(Observer observer) {
    auto shared = std::make_shared<Observer>(std::move(observer));
    std::erase_if(observers_, [](const std::weak_ptr<Observer>& o) { return o.expired(); });
    observers_.push_back(shared);
    return shared;
}

void LocationModel::setEnabled(bool on) {
    if (locked_ && locked_()) {
        return;
    }
    preferences_->setEnabled(on, preferenceKey);
    // Read back from the store instead of using `on`, so the tracker follows what was actually
    // kept.
    tracker_->setEnabled(preferences_->isEnabled(preferenceKey, true));
    notify();
}

std::optional<std::string> LocationModel::note() const {
    if (!tracker_->isEnabled() || tracker_->lastFix()) {
        return std::nullopt;
    }
    if (const auto& reason = tracker_->unavailableReason()) {
        return "Location unavailable at the last arming: " + *reason + ".";
    }
    return std::nullopt;
}

void LocationModel::trackerChanged() {
    const auto& reason = tracker_->unavailableReason();
    // Once per reason: the journal tells why an alert went without a position.
    if (reason && reason != journaledReason_ && journal_) {
        journal_->write(JournalPriority::warning, "location", "Location unavailable: " + *reason);
    }
    // Kept also when the reason is gone: the same reason twice in a row is journaled once, but
    // again after it had cleared.
    journaledReason_ = reason;
    notify();
}

void LocationModel::notify() {
    // An observer may subscribe while being called, which changes observers_; looping over a copy
    // keeps the iterators valid.
    const auto observers = observers_;
    for (const auto& weak : observers) {
        if (auto observer = weak.lock()) {
            (*observer)();
        }
    }
}

} // namespace brelt
