// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping the siren audible with the lid closed: the helper's switch, the hold time, the hold itself.
#include "AppMessages.h"
#include "AppModel.h"

#include <algorithm>

namespace brelt {

void AppModel::updateLidSleepHold(const AlarmState& next) {
    // Neither result is used: the helper ends a hold by itself when its time is up, and logs its failures.
    if (next.isFiring() && lidSleep_->isAvailable()) {
        lidSleep_->hold(lidHoldSeconds_, [](bool) {});
        return;
    }
    lidSleep_->release([] {});
}

void AppModel::updateLidSwitchHold(const AlarmState& next) {
    if (!lidSwitchHold_) {
        return;
    }
    // While the lid trigger watches, a shut lid is its to see: logind must not suspend the laptop first.
    const auto& started = engine_->startedTriggers();
    const bool watching = (next.isArmed() || next.isGrace()) &&
                          std::find(started.begin(), started.end(), "lid") != started.end();
    if (watching) {
        lidSwitchHold_->hold("Brelt armed");
        return;
    }
    // Firing with the siren kept audible, the keep-awake hold (taken just before) keeps the lid; otherwise a
    // shut lid may suspend the laptop now, as it would have without Brelt (and the phone hears of it).
    lidSwitchHold_->release(!(next.isFiring() && lidSleep_->isAvailable()));
}

void AppModel::setKeepAudibleWithLidClosed(bool on) {
    if (settingsLocked()) {
        return;
    }
    assign(keepsAudibleWithLidClosed_, on, AppProperty::keepsAudibleWithLidClosed);
    assign(lidHelperMessage_,
           on ? std::optional<std::string>(messages::waitingForAdministrator) : std::nullopt,
           AppProperty::lidHelperMessage);
    std::weak_ptr<AppModel> weak = weakSelf();
    if (!on) {
        lidSleep_->uninstall([weak] {
            if (auto model = weak.lock()) {
                model->refreshLidHelperState();
            }
        });
        return;
    }
    lidSleep_->install([weak](std::optional<LidInstallError> error) {
        auto model = weak.lock();
        if (!model) {
            return;
        }
        if (error) {
            model->assign(model->lidHelperMessage_, std::optional<std::string>(error->description()),
                          AppProperty::lidHelperMessage);
            model->assign(model->keepsAudibleWithLidClosed_, false, AppProperty::keepsAudibleWithLidClosed);
        } else {
            model->assign(model->lidHelperMessage_, std::optional<std::string>(),
                          AppProperty::lidHelperMessage);
        }
        model->refreshLidHelperState();
    });
}

void AppModel::setLidHoldSeconds(double seconds) {
    if (settingsLocked()) {
        return;
    }
    preferences_->setLidHoldSeconds(seconds);
    assign(lidHoldSeconds_, preferences_->lidHoldSeconds(), AppProperty::lidHoldSeconds);
}

void AppModel::refreshLidHelperState() {
    showLidHelperState();
    // What the helper knew; and again once it has checked afresh.
    std::weak_ptr<AppModel> weak = weakSelf();
    lidSleep_->refresh([weak] {
        if (auto model = weak.lock()) {
            model->showLidHelperState();
        }
    });
}

void AppModel::showLidHelperState() {
    assign(keepsAudibleWithLidClosed_, lidSleep_->isAvailable(), AppProperty::keepsAudibleWithLidClosed);
    assign(lidHelperState_, lidSleep_->stateDescription(), AppProperty::lidHelperState);
}

} // namespace brelt
