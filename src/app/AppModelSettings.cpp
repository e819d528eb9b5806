// SPDX-License-Identifier: GPL-3.0-or-later
// The settings section's operations: switches, numbers, calibration, start at login, the evidence folder.
// All but stopCalibration, revealEvidenceFolder and dismissStartupMessage do nothing, and say nothing, unless
// the alarm is disarmed.
#include "AppMessages.h"
#include "AppModel.h"

#include "settings/Limits.h"

namespace brelt {

namespace {
using Message = std::optional<std::string>;
} // namespace

// The plain switches: the effective value (off when the capability is missing) goes to the capability and the
// preferences, and the published flag shows what the capability now does.
void AppModel::applySwitch(Capability& capability, bool on, bool& published, AppProperty property) {
    // A refused request is stored as off, not as asked: with on true and isAvailable() false,
    // setEnabled gets false, isEnabled() reads false and the preference becomes false. Both reads
    // must follow setEnabled, or the old value would be stored and published.
    capability.setEnabled(on && capability.isAvailable());
    preferences_->setEnabled(capability.isEnabled(), capability.identifier());
    assign(published, capability.isActive(), property);
}

void AppModel::setSirenEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    applySwitch(*siren_, on, sirenEnabled_, AppProperty::sirenEnabled);
    // Comes after the switch has taken effect, so the check counts the siren as it now stands.
    warnIfNoResponsesLeft();
}

void AppModel::setPowerEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    applySwitch(*powerTrigger_, on, powerEnabled_, AppProperty::powerEnabled);
    refreshProtectionWarning();
}

void AppModel::setScreenLockEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    applySwitch(*screenLock_, on, screenLockEnabled_, AppProperty::screenLockEnabled);
    // The screen lock bears on the passcode requirement as well as on the responses left, so both
    // are worked out again once the switch has taken effect.
    refreshPasscodeRequirement();
    warnIfNoResponsesLeft();
}

void AppModel::setLidEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    applySwitch(*lidTrigger_, on, lidEnabled_, AppProperty::lidEnabled);
    refreshProtectionWarning();
}

void AppModel::setArmOnLock(bool on) {
    if (settingsLocked()) {
        return;
    }
    // No capability stands behind this switch: the preference is the whole setting, and
    // armByScreenLock reads the published copy. With nothing stored, it reads as off.
    preferences_->setEnabled(on, "armOnLock");
    assign(armOnLock_, preferences_->isEnabled("armOnLock", false), AppProperty::armOnLock);
}

void AppModel::setUsbEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    applySwitch(*usbTrigger_, on, usbEnabled_, AppProperty::usbEnabled);
    refreshProtectionWarning();
}

// One row for each connected device, in the order of connectedUsbDevices_, so a row's index is
// what chooseUsbDevice expects. A choice that is not plugged in gets an extra row at the end: with
// two devices connected, its row is 2, an index chooseUsbDevice turns away.
std::vector<UsbDeviceOption> AppModel::usbDeviceOptions() const {
    std::vector<UsbDeviceOption> options;
    const auto& choice = usbTrigger_->choice();
    bool choiceConnected = false;
    for (const auto& device : connectedUsbDevices_) {
        // Only the first match is marked. With two connected devices that both match the choice,
        // the rows read chosen, then not chosen, so the list shows a single selection.
        const bool chosen = choice && !choiceConnected && choice->matches(device);
        choiceConnected = choiceConnected || chosen;
        options.push_back({usbDeviceLabel(device), chosen, true});
    }
    if (choice && !choiceConnected) {
        options.push_back({choice->absentLabel(), true, false});
    }
    return options;
}

// The name comes from the stored choice, not from the connected devices, so it is there while the
// device is unplugged. Empty means that none is chosen.
std::optional<std::string> AppModel::usbDeviceName() const {
    if (const auto& choice = usbTrigger_->choice()) {
        return choice->name();
    }
    return std::nullopt;
}

void AppModel::chooseUsbDevice(std::optional<std::size_t> option) {
    if (settingsLocked()) {
        return;
    }
    // No option leaves this empty, which clears the choice in both the trigger and the preferences
    // below.
    std::optional<UsbDeviceChoice> choice;
    if (option) {
        if (*option >= connectedUsbDevices_.size()) {
            // The unplugged choice's own row, or a row that no longer exists: the choice stays.
            return;
        }
        choice = UsbDeviceChoice::of(connectedUsbDevices_[*option]);
    }
    usbTrigger_->setChoice(choice);
    preferences_->setUsbDevice(choice);
    // The rows are computed by usbDeviceOptions on request, not kept in a published field, so
    // there is nothing to assign and listeners are told directly.
    notify(AppProperty::usbDevices);
    refreshProtectionWarning();
}

void AppModel::usbDevicesChanged() {
    connectedUsbDevices_ = usbDevices_->connectedDevices();
    notify(AppProperty::usbDevices);
    // While armed, a device coming or going updates the list but leaves the protection warning as
    // it stands.
    if (!isArmed()) {
        refreshProtectionWarning();
    }
}

// Switching on waits for the answer about camera access: until it comes, the trigger, the
// preference and the published flag keep their old values. Switching off takes effect at once.
void AppModel::setMotionEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    if (on) {
        // The answer may come after the model is gone; a weak pointer lets it be dropped then,
        // without keeping the model alive.
        std::weak_ptr<AppModel> weak = weakSelf();
        motionTrigger_->requestAccess([weak](bool granted) {
            auto model = weak.lock();
            if (!model) {
                return;
            }
            // Not checked against the state again: the owner asked while disarmed.
            auto& trigger = *model->motionTrigger_;
            // Permission alone is not enough. Granted but with no camera available, value is
            // false: the trigger goes off, off is stored, and the owner is told that movement
            // needs the camera. Success clears any older settings message.
            const bool value = granted && trigger.isAvailable();
            trigger.setEnabled(value);
            model->preferences_->setEnabled(value, "motion");
            model->assign(model->motionEnabled_, trigger.isActive(), AppProperty::motionEnabled);
            model->refreshProtectionWarning();
            model->assign(model->settingsMessage_, value ? Message() : Message(messages::motionNeedsCamera),
                          AppProperty::settingsMessage);
        });
        return;
    }
    motionTrigger_->setEnabled(false);
    preferences_->setEnabled(false, "motion");
    assign(motionEnabled_, false, AppProperty::motionEnabled);
    refreshProtectionWarning();
    // A calibration measures through the same trigger, so it ends with it. Does nothing when none
    // is running.
    stopCalibration();
}

void AppModel::setSnapshotEnabled(bool on) {
    if (settingsLocked()) {
        return;
    }
    if (on) {
        std::weak_ptr<AppModel> weak = weakSelf();
        camera_->requestAccess([weak](bool granted) {
            auto model = weak.lock();
            if (!model) {
                return;
            }
            auto& snapshot = *model->snapshotResponse_;
            const bool value = granted && snapshot.isAvailable();
            snapshot.setEnabled(value);
            model->preferences_->setEnabled(value, "snapshot");
            model->assign(model->snapshotEnabled_, snapshot.isActive(), AppProperty::snapshotEnabled);
            // The camera's stills and the photographs in alerts follow the snapshot switch, on
            // this path and on the one that switches off. Changing one without the others would
            // leave, for example, stills retained with snapshots off.
            model->camera_->setRetainsStills(value);
            model->alertResponse_->setIncludesPhotographs(value);
            model->assign(model->settingsMessage_,
                          value ? Message() : Message(messages::photographsNeedCamera),
                          AppProperty::settingsMessage);
        });
        return;
    }
    snapshotResponse_->setEnabled(false);
    preferences_->setEnabled(false, "snapshot");
    assign(snapshotEnabled_, false, AppProperty::snapshotEnabled);
    camera_->setRetainsStills(false);
    alertResponse_->setIncludesPhotographs(false);
}

void AppModel::setGraceSeconds(double seconds) {
    if (settingsLocked()) {
        return;
    }
    preferences_->setGraceSeconds(seconds);
    // Read back, so that the triggers and the published number get the value the preferences hold,
    // even where it differs from the one asked for.
    const double stored = preferences_->graceSeconds();
    for (const auto& trigger : triggersInOrder()) {
        trigger->setGraceSeconds(stored);
    }
    assign(graceSeconds_, stored, AppProperty::graceSeconds);
}

void AppModel::setMotionSensitivity(double sensitivity) {
    if (settingsLocked()) {
        return;
    }
    // The owner sets a sensitivity, but the preferences and the detector work with a threshold.
    // The stored threshold is converted back for display, so the slider shows what the detector
    // uses.
    preferences_->setMotionThreshold(MotionSensitivity::threshold(sensitivity));
    const double stored = preferences_->motionThreshold();
    motionTrigger_->detector()->setThreshold(stored);
    assign(motionSensitivity_, MotionSensitivity::sensitivity(stored), AppProperty::motionSensitivity);
}

void AppModel::startCalibration() {
    if (settingsLocked()) {
        return;
    }
    if (!motionTrigger_->isAvailable() || isCalibrating_) {
        return;
    }
    std::weak_ptr<AppModel> weak = weakSelf();
    // Each score replaces the last one in liveMotionScore_; no history is kept.
    const auto started = motionTrigger_->startCalibration([weak](const MotionScore& score) {
        if (auto model = weak.lock()) {
            model->assign(model->liveMotionScore_, std::optional<double>(score.value),
                          AppProperty::liveMotionScore);
        }
    });
    if (started) {
        // Set only after a successful start. After a failure the flag stays false, so
        // stopCalibration has nothing to stop and another try is allowed.
        assign(isCalibrating_, true, AppProperty::isCalibrating);
        assign(settingsMessage_, Message(), AppProperty::settingsMessage);
    } else {
        assign(settingsMessage_, Message(messages::calibrationCameraFailed), AppProperty::settingsMessage);
    }
}

void AppModel::stopCalibration() {
    if (!isCalibrating_) {
        return;
    }
    motionTrigger_->stopCalibration();
    assign(isCalibrating_, false, AppProperty::isCalibrating);
    // Emptied, not set to zero: a zero would read as a measured score.
    assign(liveMotionScore_, std::optional<double>(), AppProperty::liveMotionScore);
}

void AppModel::setLaunchAtLogin(bool on) {
    if (settingsLocked()) {
        return;
    }
    const auto changed = on ? loginItem_->registerItem() : loginItem_->unregisterItem();
    // Asked after the change whether or not it succeeded, so the switch shows the state the system
    // reports, not the wish. An item awaiting approval counts as on: the switch stays on and the
    // message asks for the approval. A failed call takes precedence over that message.
    const LoginItemStatus status = loginItem_->status();
    assign(launchAtLogin_, status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval,
           AppProperty::launchAtLogin);
    Message message;
    if (!changed) {
        message = messages::loginItemFailed;
    } else if (status == LoginItemStatus::requiresApproval) {
        message = messages::approveLoginItem;
    }
    assign(settingsMessage_, message, AppProperty::settingsMessage);
}

void AppModel::revealEvidenceFolder() {
    folderRevealer_->open(evidenceStore_->directoryURL());
}

void AppModel::dismissStartupMessage() {
    assign(startupMessage_, Message(), AppProperty::startupMessage);
}

void AppModel::addStartupMessage(const std::string& message) {
    // Startup messages are joined by a space, not replaced: "A." followed by "B." reads "A. B.".
    // Dismissing clears them all at once.
    assign(startupMessage_, Message(startupMessage_ ? *startupMessage_ + " " + message : message),
           AppProperty::startupMessage);
}

} // namespace brelt
