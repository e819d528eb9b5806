// SPDX-License-Identifier: GPL-3.0-or-later
// The model's construction, its observers and the wiring of the engine and the session to it.
#include "AppModel.h"

#include "AppMessages.h"
#include "alerts/NtfyTransport.h"
#include "engine/ProtectionStatus.h"
#include "settings/Limits.h"
#include "vision/PhaseCorrelation.h"

#include <algorithm>
#include <cmath>

#ifndef BRELT_NTFY_SERVER
// Used only when the build defines no server of its own. A replacement has to be an address
// NtfyServer::parse accepts, because construct dereferences the parsed default without checking
// it.
#define BRELT_NTFY_SERVER "https://ntfy.sh"
#endif

namespace brelt {

const char* const AppModel::defaultNtfyServer = BRELT_NTFY_SERVER;

// Two steps, because the callbacks made in construct hold weak references to the model. Those need
// a shared_ptr that already owns it, which does not exist yet while the constructor runs.
std::shared_ptr<AppModel> AppModel::make(AppDependencies dependencies) {
    auto model = std::make_shared<AppModel>(Token{});
    model->construct(dependencies);
    return model;
}

AppModel::~AppModel() {
    if (countdownTask_) {
        countdownTask_->cancel();
    }
    if (cameraSilence_) {
        cameraSilence_->cancel();
    }
}

// The list keeps only a weak reference, so the returned Subscription is what keeps the observer
// alive; dropping it unsubscribes. Dead entries are swept at the next call: with three entries of
// which one has expired, a new subscription takes the list to two and then back to three.
AppModel::Subscription AppModel::subscribe(Observer observer) {
    auto shared = std::make_shared<Observer>(std::move(observer));
    std::erase_if(observers_, [](const std::weak_ptr<Observer>& o) { return o.expired(); });
    observers_.push_back(shared);
    return shared;
}

void AppModel::notify(AppProperty property) {
    // A copy: an observer may subscribe, unsubscribe or write to the model while being told.
    const auto observers = observers_;
    for (const auto& weak : observers) {
        // The copied list holds weak pointers, so an observer dropped earlier in the same round is
        // skipped. The lock also keeps the running one alive if it gives up its own subscription
        // during the call. One that subscribes meanwhile hears of the next change first.
        if (auto observer = weak.lock()) {
            (*observer)(property);
        }
    }
}

void AppModel::setPasscodeEntry(std::string entry) {
    assign(passcodeEntry_, std::move(entry), AppProperty::passcodeEntry);
}

void AppModel::setErrorMessage(std::optional<std::string> message) {
    assign(errorMessage_, std::move(message), AppProperty::errorMessage);
}

// Not a lasting override: refreshPasscodeRequirement computes the same field again from the
// passcode store and the screen lock.
void AppModel::setNeedsPasscodeSetup(bool needed) {
    assign(needsPasscodeSetup_, needed, AppProperty::needsPasscodeSetup);
}

// Builds in order of dependence: services, triggers and responses, the alert server, the engine
// over them, the stored switches, and last the observers that can drive it all. Many fields are
// written directly and not through assign, since nobody can subscribe before make returns.
void AppModel::construct(const AppDependencies& d) {
    // 1. Initial values; the services the model keeps.
    needsPasscodeSetup_ = !d.passcodes->hasPasscode();
    preferences_ = d.preferences;
    passcodes_ = d.passcodes;
    clock_ = d.clock;
    loginItem_ = d.loginItem;
    folderRevealer_ = d.folderRevealer;
    journal_ = d.journal;

    // 2–4. The triggers, each with the stored grace read afresh.
    powerTrigger_ = std::make_shared<PowerTrigger>(d.powerMonitor, preferences_->graceSeconds());
    camera_ = d.camera;
    // The model owns the camera and the camera keeps this callback, so a strong reference here
    // would be a cycle and neither would be freed. The other callbacks capture a weak pointer for
    // the same reason.
    camera_->setOnDeliveryChange([weak = weakSelf()](bool delivering) {
        if (auto model = weak.lock()) {
            model->cameraDeliveryChanged(delivering);
        }
    });
    // An empty cache folder is passed on as an empty path. Appending the file name to it would
    // give the relative path fftw-wisdom, which would land in whatever directory the program was
    // started from.
    auto detector = std::make_shared<EgoMotionDetector>(
        preferences_->motionThreshold(), 3, 5,
        std::make_shared<PhaseCorrelation>(d.cacheFolder.empty() ? std::filesystem::path()
                                                                 : d.cacheFolder / "fftw-wisdom"));
    motionTrigger_ = std::make_shared<MotionTrigger>(camera_, detector, preferences_->graceSeconds());
    // The source is the dependency set's choice: a lid switch when it gives one, else the hinge sensor.
    lidIsSwitch_ = d.lidSwitch != nullptr;
    // Exactly one lid trigger is made. If the hinge sensor is unavailable, useLid leaves the
    // switch set and this branch is taken; if it is available, the switch is null and the angle
    // trigger gets the sensor.
    if (lidIsSwitch_) {
        lidTrigger_ = std::make_shared<LidSwitchTrigger>(d.lidSwitch, preferences_->graceSeconds());
    } else {
        lidTrigger_ = std::make_shared<LidAngleTrigger>(d.lidSensor, 30, preferences_->graceSeconds());
    }
    lidSwitchHold_ = d.lidSwitchHold;
    usbDevices_ = d.usbDevices;
    usbTrigger_ = std::make_shared<UsbTrigger>(usbDevices_, preferences_->graceSeconds());
    usbTrigger_->setChoice(preferences_->usbDevice());

    // 5–6. The responses.
    siren_ = std::make_shared<SirenResponse>(d.siren, d.audio, d.clock);
    screenLock_ = std::make_shared<ScreenLockResponse>(d.screenLocker);
    evidenceStore_ = d.evidence;
    // Takes the same camera object as the motion trigger, so photographs and movement detection
    // share one device and do not compete to open it.
    snapshotResponse_ = std::make_shared<SnapshotResponse>(camera_, evidenceStore_, 3, 2.0, d.clock);

    // 7.
    topicStore_ = d.topicStore;
    http_ = d.http;
    laptopName_ = d.laptopName;
    silenceSequenceId_ = d.silenceSequenceId;
    wentSilent_ = std::make_shared<WentSilentAlert>(http_, d.clock, &AppModel::formatSilenceTime);
    silenceCheck_ =
        std::make_shared<SilenceSupportCheck>(http_, d.clock, [] { return NtfyTransport::generateTopic(); });
    pasteboard_ = d.pasteboard;
    screenUnlocks_ = d.screenUnlocks;
    systemSleep_ = d.systemSleep;
    sleepDeferrer_ = d.sleepDeferrer;
    lidSleep_ = d.lidSleep;

    // 8. The server comes first: everything about alerts follows it.
    ntfyServer_ = *NtfyServer::parse(defaultNtfyServer);
    // A missing or empty preference keeps the default. So does one that fails to parse, but that
    // also sets ntfyServerInvalid_, which makes decideAlertsAtStartup switch alerts off, so the
    // default is not used against the owner's wish.
    if (auto configured = preferences_->text("ntfyServer"); configured && !configured->empty()) {
        if (auto parsed = NtfyServer::parse(*configured)) {
            ntfyServer_ = *parsed;
        } else {
            // Whoever set a server of their own does not want photographs on the public one.
            ntfyServerInvalid_ = true;
            if (journal_) {
                // The value itself stays out of the journal: a URL may carry a password.
                journal_->write(JournalPriority::warning, "alerts",
                                "The ntfyServer preference is not an http or https address with only a host "
                                "and a port, so phone alerts are off.");
            }
        }
    }
    // Needs ntfyServer_ settled first. It is built from whatever topic is stored now; if start-up
    // later has to mint one, the transport is replaced.
    alertResponse_ = std::make_shared<AlertResponse>(makeTransport(topicStore_->readTopicValue()),
                                                     evidenceStore_, d.clock);
    // The location rides with the alerts: looked up while armed, told in the alarm's alert, in follow-ups as
    // the laptop moves, in the sleep notice and in the went-silent message.
    auto tracker = std::make_shared<LocationTracker>(d.location, d.wifi, d.clock,
                                                     &AppModel::formatSilenceTime, laptopName_);
    // Plain this is enough here: the model holds the LocationModel in a unique_ptr, so the two end
    // together.
    location_ =
        std::make_unique<LocationModel>(tracker, preferences_, journal_, [this] { return settingsLocked(); });
    alertResponse_->setLocation(tracker);
    {
        std::weak_ptr<AppModel> weak = weakSelf();
        tracker->setOnFollowUp([weak](const LocationTracker::FollowUp& followUp) {
            if (auto model = weak.lock()) {
                model->alertResponse_->sendFollowUp(followUp);
            }
        });
        // Passed as a function and not as text, so the sentence is fetched when it is wanted and
        // names the latest place known then. It yields nothing once the model is gone.
        wentSilent_->setLastSeen([weak]() -> std::optional<std::string> {
            auto model = weak.lock();
            return model ? model->location_->tracker()->lastSeenSentence() : std::nullopt;
        });
    }

    // 9–10.
    engine_ = std::make_shared<AlarmEngine>(
        std::vector<std::shared_ptr<Trigger>>{powerTrigger_, motionTrigger_, lidTrigger_, usbTrigger_},
        std::vector<std::shared_ptr<Response>>{siren_, screenLock_, snapshotResponse_, alertResponse_},
        d.clock, passcodes_, d.sleepAssertion);
    installEngineCallbacks();

    // 11. The switches; an unavailable capability is off and its preference is not read.
    const std::pair<std::shared_ptr<Capability>, bool> switches[] = {
        {siren_, true},       {screenLock_, true},        {powerTrigger_, true}, {motionTrigger_, false},
        {lidTrigger_, false}, {snapshotResponse_, false}, {usbTrigger_, false},
    };
    // With nothing stored and everything available, the siren, the screen lock and the power
    // trigger come out on, the other four off. The alert response is missing from the list because
    // its state also depends on the topic, which decideAlertsAtStartup settles.
    for (const auto& [capability, fallback] : switches) {
        capability->setEnabled(capability->isAvailable() &&
                               preferences_->isEnabled(capability->identifier(), fallback));
    }

    // 12.
    camera_->setRetainsStills(snapshotResponse_->isEnabled());
    snapshotEnabled_ = snapshotResponse_->isActive();

    // 13–14.
    decideAlertsAtStartup();
    // Read back from the response and not from the preference, since the start-up decision may
    // have left alerts off although the owner has them switched on.
    alertEnabled_ = alertResponse_->isEnabled();
    alertResponse_->setIncludesPhotographs(snapshotResponse_->isActive());

    // 15–16.
    motionEnabled_ = motionTrigger_->isActive();
    powerEnabled_ = powerTrigger_->isEnabled();
    lidEnabled_ = lidTrigger_->isActive();
    usbEnabled_ = usbTrigger_->isActive();
    armOnLock_ = preferences_->isEnabled("armOnLock", false);
    silenceAlertEnabled_ = preferences_->isEnabled("silenceAlert", true);
    silenceMinutes_ = preferences_->silenceMinutes();
    // Only the starting list; later plugging and unplugging arrives through the subscription made
    // in startObservers.
    if (usbDevices_->isAvailable()) {
        connectedUsbDevices_ = usbDevices_->connectedDevices();
    }
    motionSensitivity_ = MotionSensitivity::sensitivity(preferences_->motionThreshold());

    // 17 before 19: the warning is computed with the passcode requirement of step 1.
    refreshProtectionWarning();
    sirenEnabled_ = siren_->isEnabled();
    screenLockEnabled_ = screenLock_->isActive();
    refreshPasscodeRequirement();

    // 20–21. The helper answers from its last check; when its first one ends, the switch follows it.
    keepsAudibleWithLidClosed_ = lidSleep_->isAvailable();
    std::weak_ptr<AppModel> weak = weakSelf();
    lidSleep_->refresh([weak] {
        if (auto model = weak.lock()) {
            model->assign(model->keepsAudibleWithLidClosed_, model->lidSleep_->isAvailable(),
                          AppProperty::keepsAudibleWithLidClosed);
        }
    });
    wentSilent_->setOnChange([weak] {
        if (auto model = weak.lock()) {
            model->silenceAlertChanged();
        }
    });
    // Left until the engine and the switches are set up, because a screen lock or unlock reported
    // from here on acts on both.
    startObservers();

    // 22–23.
    graceSeconds_ = preferences_->graceSeconds();
    lidHoldSeconds_ = preferences_->lidHoldSeconds();
    const LoginItemStatus status = loginItem_->status();
    // An entry awaiting approval counts as on: the owner chose it, and only the desktop's settings
    // hold it back. The message below explains the difference.
    launchAtLogin_ = status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
    settingsMessage_ = loginItem_->status() == LoginItemStatus::requiresApproval
                           ? std::optional<std::string>(messages::approveLoginItem)
                           : std::nullopt;
}

void AppModel::installEngineCallbacks() {
    std::weak_ptr<AppModel> weak = weakSelf();
    engine_->onStateChange = [weak](const AlarmState& next) {
        if (auto model = weak.lock()) {
            model->stateChanged(next);
        }
    };
    engine_->onResponsesFired = [weak] {
        if (auto model = weak.lock()) {
            model->responsesFired();
        }
    };
}

void AppModel::decideAlertsAtStartup() {
    // Returns before the topic store is read, so no topic is minted for a server that cannot be
    // used. The stored alert preference is left alone, and the next start decides again.
    if (ntfyServerInvalid_) {
        alertResponse_->setEnabled(false);
        startupMessage_ = messages::ntfyServerInvalid;
        return;
    }
    const auto decision =
        AlertStartupDecision::decide(preferences_->isEnabled("alert", false), topicStore_->readTopic());
    switch (decision.kind) {
    // No new transport is needed here, as construct already built one from the stored topic.
    case AlertStartupDecision::Kind::use:
        alertResponse_->setEnabled(true);
        alertTopic_ = decision.topic;
        break;
    // Unreadable is not the same as missing: minting a topic now would cut off the phone that is
    // paired with the existing one. The preference stays on, so a later start can pick the link up
    // again.
    case AlertStartupDecision::Kind::pauseUnreadable:
        alertResponse_->setEnabled(false);
        startupMessage_ = messages::alertsPaused;
        break;
    case AlertStartupDecision::Kind::mint:
        if (auto topic = topicStore_->topicCreatingIfNeeded()) {
            alertResponse_->setEnabled(true);
            alertTopic_ = *topic;
            // The transport from construct was made before this topic existed. Without the
            // replacement, alerts would be enabled but would not go to the new link.
            alertResponse_->replaceTransport(makeTransport(*topic));
            startupMessage_ = messages::alertLinkRecreated;
        } else {
            alertResponse_->setEnabled(false);
            // Stored as off too, so that the preference agrees with the response and the owner has
            // to switch alerts on deliberately.
            preferences_->setEnabled(false, "alert");
            startupMessage_ = messages::alertLinkNotCreated;
        }
        break;
    case AlertStartupDecision::Kind::leaveOff:
        break;
    }
}

void AppModel::startObservers() {
    std::weak_ptr<AppModel> weak = weakSelf();
    usbSubscription_ = usbDevices_->subscribe([weak](const UsbDevice&, UsbDeviceWatching::Change) {
        if (auto model = weak.lock()) {
            model->usbDevicesChanged();
        }
    });
    // The unlock callback comes first and the lock callback second. Both have the same shape, so
    // exchanging them would compile and would arm on unlock and disarm on lock.
    screenUnlocks_->startObserving(
        [weak] {
            if (auto model = weak.lock()) {
                model->disarmByScreenUnlock();
            }
        },
        [weak] {
            if (auto model = weak.lock()) {
                model->armByScreenLock();
            }
        });
    // Answers true only while the alarm is firing. Being armed is not enough, and once the model
    // is gone the answer is false.
    sleepDeferrer_->start([weak] {
        auto model = weak.lock();
        return model && model->state_.isFiring();
    });
    systemSleep_->startObserving(
        [weak] {
            auto model = weak.lock();
            if (!model) {
                return;
            }
            // Recorded before the check for a firing alarm, so the flag is right for a disarmed or
            // quietly armed laptop as well.
            model->systemAsleep_ = true;
            if (!model->state_.isFiring()) {
                return;
            }
            // Handed to the clock with no delay instead of being sent from inside the sleep
            // callback. The task takes the weak pointer again, because the strong one held here
            // ends with this call.
            model->clock_->schedule(0, [weak] {
                if (auto model = weak.lock()) {
                    model->alertResponse_->sendSleepNotice();
                }
            });
        },
        [weak] {
            if (auto model = weak.lock()) {
                // Cleared first, so that whatever the engine sets off on resuming finds the laptop
                // marked awake. The state is tested only after that, so the went-silent alert is
                // restarted according to where the engine ended up, and not for a disarmed laptop.
                model->systemAsleep_ = false;
                model->engine_->resumeAfterWake();
                if (model->silenceAwaitsWake_ && !model->state_.isDisarmed()) {
                    model->startSilenceAlert();
                }
                // The push may have been due while asleep.
                model->wentSilent_->refreshNow();
            }
        });
}

// The same four triggers, in the same order, as the list given to the engine. A trigger added only
// there would watch without being counted in the protection warning or the arming refusal.
std::vector<std::shared_ptr<Trigger>> AppModel::triggersInOrder() const {
    return {powerTrigger_, motionTrigger_, lidTrigger_, usbTrigger_};
}

void AppModel::refreshPasscodeRequirement() {
    assign(hasPasscode_, passcodes_->hasPasscode(), AppProperty::hasPasscode);
    // Uses hasPasscode_ from the line before, so the order matters. Without a passcode, setup is
    // needed while the screen lock is inactive and not needed while it is active, since unlocking
    // the screen can then disarm. With a passcode it is not needed either way.
    assign(needsPasscodeSetup_, !hasPasscode_ && !screenLock_->isActive(), AppProperty::needsPasscodeSetup);
}

void AppModel::refreshProtectionWarning() {
    const ProtectionStatus status(triggersInOrder());
    // While a passcode still has to be set the warning is withheld, so the owner is asked for one
    // thing at a time. nothingEnabled_ is updated regardless.
    assign(protectionWarning_, needsPasscodeSetup_ ? std::nullopt : status.warning(),
           AppProperty::protectionWarning);
    assign(nothingEnabled_, status.kind() == ProtectionStatus::Kind::nothingEnabled,
           AppProperty::nothingEnabled);
}

void AppModel::warnIfNoResponsesLeft() {
    if (siren_->isEnabled() || screenLock_->isActive()) {
        // Recognises its own message by its opening words, so that another settings message is
        // left standing. Rewording the start of messages::nothingWillHappen requires the same
        // change here, or the warning would stay after a response is switched back on.
        if (settingsMessage_ && settingsMessage_->starts_with("Nothing will happen")) {
            assign(settingsMessage_, std::optional<std::string>(), AppProperty::settingsMessage);
        }
        return;
    }
    assign(settingsMessage_, std::optional<std::string>(messages::nothingWillHappen),
           AppProperty::settingsMessage);
}

// Computed afresh and not taken from protectionWarning_, which is empty while passcode setup is
// pending. The fallback guarantees that a refusal has a reason to show.
std::string AppModel::armRefusalReason() const {
    return ProtectionStatus(triggersInOrder()).warning().value_or(messages::nothingCanWatch);
}

// Lists the store on every call, so the count follows what is saved now, at a cost that grows with
// the number of items.
std::int64_t AppModel::savedEvidenceCount() const {
    return static_cast<std::int64_t>(evidenceStore_->allItems().size());
}

// Has to run before the process ends: quitting in the middle of an alarm would otherwise leave the
// owner's audio output as the siren set it.
void AppModel::restoreAudioBeforeTermination() {
    siren_->restoreAudioAndSilence();
}

} // namespace brelt
