// SPDX-License-Identifier: GPL-3.0-or-later
#include "keepawake/LogindLidSleepSuppressor.h"

#include "keepawake/Later.h"
#include "session/Logind.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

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

bool LogindLidSleepSuppressor::isAvailable() {
    return logindHandles_ ? preferences_->isEnabled(keepAwakeSwitch, false) : helper_->isAvailable();
}

std::string LogindLidSleepSuppressor::stateDescription() {
    return logindHandles_ ? notNeeded : helper_->stateDescription();
}

void LogindLidSleepSuppressor::refresh(std::function<void()> completion) {
    if (const auto elsewhere = logind::lidHandledElsewhere(bus_)) {
        logindHandles_ = !*elsewhere;
    }
    if (!logindHandles_) {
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
    if (!logindHandles_) {
        helper_->hold(seconds, std::move(completion));
        return;
    }
    const double bounded = !(seconds >= minimumHold_) ? minimumHold_ : std::min(seconds, maximumHold_);
    const bool taken = switch_.hold("Brelt keeping the siren audible");
    if (taken) {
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
    if (!logindHandles_) {
        helper_->release(std::move(completion));
        return;
    }
    endHold(true);
    later(context_.get(), std::move(completion));
}

void LogindLidSleepSuppressor::endHold(bool suspendIfShut) {
    deadline_.reset();
    switch_.release(suspendIfShut);
}

} // namespace brelt
