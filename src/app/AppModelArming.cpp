// SPDX-License-Identifier: GPL-3.0-or-later
// Arming, disarming with the passcode, and setting the passcode.
#include "AppMessages.h"
#include "AppModel.h"

#include <algorithm>

namespace brelt {

namespace {
using Message = std::optional<std::string>;
} // namespace

void AppModel::arm() {
    // Arming again would restart the camera and lose the frames kept for the photographs.
    if (!state_.isDisarmed()) {
        return;
    }
    stopCalibration();
    // The engine decides whether arming succeeds; everything below only turns its answer into
    // messages and starts what the engine does not run itself.
    const auto armed = engine_->arm();
    if (!armed) {
        switch (armed.error()) {
        case AlarmEngineError::noPasscodeSet:
            // Besides the message, this refusal raises the flag that asks for a passcode to be set
            // up.
            assign(needsPasscodeSetup_, true, AppProperty::needsPasscodeSetup);
            refreshProtectionWarning();
            assign(errorMessage_, Message(messages::setPasscodeFirst), AppProperty::errorMessage);
            break;
        case AlarmEngineError::noArmableTrigger:
            assign(errorMessage_, Message(armRefusalReason()), AppProperty::errorMessage);
            break;
        case AlarmEngineError::noTriggerStarted:
            assign(errorMessage_, Message(messages::nothingStarted), AppProperty::errorMessage);
            break;
        }
        // A refused arm leaves the alarm disarmed, so no "armed, but" warning may remain on show.
        clearArmingWarnings();
        return;
    }

    // The engine starts its triggers after it reports the armed state: only now is it known which run.
    updateLidSwitchHold(state_);
    // A camera that fails to start does not undo the arming: the alarm stays armed and the failure
    // becomes one of the warnings below.
    bool cameraFailed = false;
    if (runsCameraForPhotographs()) {
        // Nothing else runs the camera, so start it just to keep stills for the photographs.
        cameraFailed = !camera_->start([](const GrayscaleFrame&) {});
    }
    assign(errorMessage_, Message(), AppProperty::errorMessage);

    // The list is rebuilt for each arming and then kept, because showArmingWarnings composes the
    // whole text again whenever the camera's silence changes.
    armingProblems_.clear();
    cameraSilenceShown_ = false;
    if (engine_->sleepAssertionFailed()) {
        armingProblems_.emplace_back(messages::keepAwakeRefused);
    }
    const auto& failed = engine_->failedTriggers();
    // Triggers are found by their identifier. Only "motion" has a warning of its own here; another
    // failed trigger in the list adds no text.
    if (std::find(failed.begin(), failed.end(), "motion") != failed.end()) {
        armingProblems_.emplace_back(messages::motionCameraFailed);
    }
    if (cameraFailed) {
        armingProblems_.emplace_back(messages::photographCameraFailed);
    }
    showArmingWarnings();
}

void AppModel::showArmingWarnings() {
    std::string problems;
    const auto add = [&problems](const std::string& problem) {
        // Problems are joined by single spaces, with none before the first: "A." and "B." become
        // "A. B." after the opening words. With no problems the warning is cleared instead of
        // showing the opening words alone.
        problems += problems.empty() ? problem : " " + problem;
    };
    for (const std::string& problem : armingProblems_) {
        add(problem);
    }
    if (cameraSilenceShown_) {
        add(messages::cameraStopped);
    }
    assign(warningMessage_, problems.empty() ? Message() : Message(messages::armedBut + problems),
           AppProperty::warningMessage);
}

bool AppModel::disarm() {
    // The engine checks the typed entry. A wrong one is wiped so that the next attempt starts
    // empty, and the warnings stay because the alarm is still armed.
    if (!engine_->disarm(passcodeEntry_)) {
        assign(passcodeEntry_, std::string(), AppProperty::passcodeEntry);
        assign(errorMessage_, Message(messages::wrongPasscode), AppProperty::errorMessage);
        return false;
    }
    afterDisarming();
    return true;
}

void AppModel::afterDisarming() {
    // The settings behind this test are locked while armed, so it gives the same answer as it did
    // in arm(), and a camera started there is stopped here. With motion enabled, the camera is not
    // this method's to stop.
    if (runsCameraForPhotographs()) {
        camera_->stop();
    }
    assign(passcodeEntry_, std::string(), AppProperty::passcodeEntry);
    assign(errorMessage_, Message(), AppProperty::errorMessage);
    clearArmingWarnings();
}

void AppModel::clearArmingWarnings() {
    armingProblems_.clear();
    cameraSilenceShown_ = false;
    assign(warningMessage_, Message(), AppProperty::warningMessage);
}

void AppModel::setPasscode(const std::string& code) {
    if (!state_.isDisarmed()) {
        return;
    }
    const auto stored = passcodes_->setPasscode(code);
    if (stored) {
        refreshPasscodeRequirement();
        refreshProtectionWarning();
        assign(errorMessage_, Message(), AppProperty::errorMessage);
        return;
    }
    // Each kind of error must set the text: a new kind without a case would leave it null, and a
    // string cannot be built from a null pointer.
    const char* text = nullptr;
    switch (stored.error().kind) {
    case PasscodeError::Kind::cryptoFailure:
        text = messages::passcodeCryptoFailed;
        break;
    case PasscodeError::Kind::keychain:
        text = messages::passcodeKeyringFailed;
        break;
    case PasscodeError::Kind::empty:
        text = messages::passcodeEmpty;
        break;
    }
    assign(errorMessage_, Message(text), AppProperty::errorMessage);
}

// This differs from setPasscode in where it reports: both success and failure go to the settings
// message, and the error message is left alone.
void AppModel::changePasscode(const std::string& code) {
    if (!state_.isDisarmed()) {
        return;
    }
    const auto stored = passcodes_->setPasscode(code);
    const char* text = messages::passcodeChanged;
    if (stored) {
        // The disarm panel, the section's title and Quit follow the passcode the owner now has.
        refreshPasscodeRequirement();
        refreshProtectionWarning();
    } else {
        // An empty code asks the owner to enter one; the other failures share a single text saying
        // that the passcode was not changed.
        text = stored.error().kind == PasscodeError::Kind::empty ? messages::enterNewPasscode
                                                                 : messages::passcodeNotChanged;
    }
    assign(settingsMessage_, Message(text), AppProperty::settingsMessage);
}

} // namespace brelt
