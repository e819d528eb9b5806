// SPDX-License-Identifier: GPL-3.0-or-later
#include "keepawake/LogindLidSleepSuppressor.h"

#include "keepawake/Later.h"
#include "session/Logind.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace brelt {

namespace {
constexpr const char* keepAwakeSwitch = "keep-awake";
} // namespace

LogindLidSleepSuppressor::LogindLidSleepSuppressor(std::shared_ptr<PreferenceStoring> preferences,
                                                   std::shared_ptr<LidSleepSuppressing> helper,
                                                   QDBusConnection systemBus, double minimumHold,
                                                   double maximumHold)
    : preferences_(std::move(preferences))
    , helper_(std::move(helper))
    , bus_(systemBus)
    , minimumHold_(minimumHold)
    , maximumHold_(maximumHold)
    , switch_(systemBus)
    , context_(std::make_unique<QObject>()) {
    logindHandles_ = !logind::lidHandledElsewhere(bus_).value_or(false);
}

LogindLidSleepSuppressor::~LogindLidSleepSuppressor() = default;

bool LogindLidSleepSuppressor::decide() {
    // Asked afresh each time: GNOME's settings daemon holds the lid for a few seconds after it starts, after
    // a display change and while a monitor is attached, so an answer from a while ago may no longer hold.
    if (const auto elsewhere = logind::lidHandledElsewhere(bus_)) {
        logindHandles_ = !*elsewhere;
    }
    return logindHandles_;
}

bool LogindLidSleepSuppressor::isAvailable() {
    return decide() ? preferences_->isEnabled(keepAwakeSwitch, false) : helper_->isAvailable();
}

std::string LogindLidSleepSuppressor::stateDescription() {
    return logindHandles_ ? notNeeded : helper_->stateDescription();
}

void LogindLidSleepSuppressor::refresh(std::function<void()> completion) {
    if (!decide()) {
        helper_->refresh(std::move(completion));
        return;
    }
    later(context_.get(), std::move(completion));
}

void LogindLidSleepSuppressor::install(std::function<void(std::optional<LidInstallError>)> completion) {
    if (!logindHandles_) {
        helper_->install(std::move(completion));
        return;
    }
    // Nothing to install and nobody to ask: the choice is all there is to keep.
    preferences_->setEnabled(true, keepAwakeSwitch);
    later(context_.get(), [completion] {
        if (completion) {
            completion(std::nullopt);
        }
    });
}

void LogindLidSleepSuppressor::uninstall(std::function<void()> completion) {
    preferences_->setEnabled(false, keepAwakeSwitch);
    if (!logindHandles_) {
        helper_->uninstall(std::move(completion));
        return;
    }
    endHold(false);
    later(context_.get(), std::move(completion));
}

void LogindLidSleepSuppressor::hold(double seconds, std::function<void(bool taken)> completion) {
    // Whoever handles the lid now decides how; the release undoes exactly what this took.
    if (!decide()) {
        if (held_ == Holder::logind) {
            endHold(false);
        }
        held_ = Holder::helper;
        helper_->hold(seconds, std::move(completion));
        return;
    }
    const double bounded = !(seconds >= minimumHold_) ? minimumHold_ : std::min(seconds, maximumHold_);
    const bool taken = switch_.hold("Brelt keeping the siren audible");
    if (taken) {
        held_ = Holder::logind;
        // The same bound as the helper's: a laptop shut in a bag always gets to sleep in the end.
        deadline_ = std::make_unique<QTimer>();
        deadline_->setSingleShot(true);
        QObject::connect(deadline_.get(), &QTimer::timeout, context_.get(), [this] { endHold(true); });
        deadline_->start(static_cast<int>(bounded * 1000));
    }
    later(context_.get(), [completion, taken] {
        if (completion) {
            completion(taken);
        }
    });
}

void LogindLidSleepSuppressor::release(std::function<void()> completion) {
    const Holder held = std::exchange(held_, Holder::none);
    if (held == Holder::helper || (held == Holder::none && !logindHandles_)) {
        helper_->release(std::move(completion));
        return;
    }
    if (held == Holder::logind) {
        endHold(true);
    }
    later(context_.get(), std::move(completion));
}

void LogindLidSleepSuppressor::endHold(bool suspendIfShut) {
    if (held_ == Holder::logind) {
        held_ = Holder::none;
    }
    deadline_.reset();
    switch_.release(suspendIfShut);
}

} // namespace brelt
