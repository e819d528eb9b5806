// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppDependencies.h"
#include "LocationModel.h"
#include "NtfyServer.h"
#include "alerts/AlertResponse.h"
#include "alerts/NtfyTransport.h"
#include "alerts/SilenceSupport.h"
#include "alerts/WentSilentAlert.h"
#include "engine/AlarmEngine.h"
#include "evidence/SnapshotResponse.h"
#include "responses/SirenResponse.h"
#include "settings/Limits.h"
#include "triggers/LidAngleTrigger.h"
#include "triggers/LidSwitchTrigger.h"
#include "triggers/MotionTrigger.h"
#include "triggers/PowerTrigger.h"
#include "triggers/UsbTrigger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// The phone to pair with the alert topic.
enum class PairingTarget { iPhone, android };

namespace Pairing {
inline constexpr PairingTarget allCases[] = {PairingTarget::iPhone, PairingTarget::android};
std::string rawValue(PairingTarget target);
std::string label(PairingTarget target);
std::string scanOutcome(PairingTarget target);
// Exactly "iPhone" or "android"; nothing for any other text.
std::optional<PairingTarget> fromRawValue(const std::string& raw);
} // namespace Pairing

// One row of the USB device picker.
struct UsbDeviceOption {
    std::string label;
    bool chosen = false;
    // False only for the owner's choice while it is unplugged.
    bool connected = true;
    bool operator==(const UsbDeviceOption&) const = default;
};

// Every value the views show. Each write notifies the observers with the property's name.
enum class AppProperty {
    state,
    passcodeEntry,
    errorMessage,
    warningMessage,
    needsPasscodeSetup,
    hasPasscode,
    keepsAudibleWithLidClosed,
    lidHelperMessage,
    lidHelperState,
    lidHoldSeconds,
    isSirenSounding,
    graceRemaining,
    sirenEnabled,
    screenLockEnabled,
    graceSeconds,
    launchAtLogin,
    settingsMessage,
    powerEnabled,
    motionEnabled,
    snapshotEnabled,
    alertEnabled,
    alertTopic,
    startupMessage,
    lidEnabled,
    liveMotionScore,
    isCalibrating,
    protectionWarning,
    nothingEnabled,
    motionSensitivity,
    usbEnabled,
    usbDevices,
    armOnLock,
    silenceAlertEnabled,
    silenceMinutes,
    silenceNote,
    // The went-silent message was scheduled, moved or cancelled: silenceAlertStatus() changed.
    silenceAlert,
};

// The application's single model: it owns the alarm engine, every trigger and response and the services, and
// turns what they report into the owner's messages. Views read its properties, call its operations and
// re-read after every change notification. Main thread only. Create it with AppModel::make: the callbacks it
// installs hold it weakly and do nothing once it is gone.
class AppModel : public std::enable_shared_from_this<AppModel> {
    struct Token {};

public:
    using Observer = std::function<void(AppProperty)>;
    using Subscription = std::shared_ptr<void>;

    // The server that alerts go to unless the "ntfyServer" preference names another; a build setting.
    static const char* const defaultNtfyServer;

    static std::shared_ptr<AppModel> make(AppDependencies dependencies);
    explicit AppModel(Token) {}
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The observer is called after each write of a published property until the returned handle is dropped.
    [[nodiscard]] Subscription subscribe(Observer observer);

    // Published properties.
    const AlarmState& state() const { return state_; }
    const std::string& passcodeEntry() const { return passcodeEntry_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& warningMessage() const { return warningMessage_; }
    bool needsPasscodeSetup() const { return needsPasscodeSetup_; }
    bool hasPasscode() const { return hasPasscode_; }
    bool keepsAudibleWithLidClosed() const { return keepsAudibleWithLidClosed_; }
    const std::optional<std::string>& lidHelperMessage() const { return lidHelperMessage_; }
    const std::string& lidHelperState() const { return lidHelperState_; }
    double lidHoldSeconds() const { return lidHoldSeconds_; }
    bool isSirenSounding() const { return isSirenSounding_; }
    std::optional<std::int64_t> graceRemaining() const { return graceRemaining_; }
    bool sirenEnabled() const { return sirenEnabled_; }
    bool screenLockEnabled() const { return screenLockEnabled_; }
    double graceSeconds() const { return graceSeconds_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    const std::optional<std::string>& settingsMessage() const { return settingsMessage_; }
    bool powerEnabled() const { return powerEnabled_; }
    bool motionEnabled() const { return motionEnabled_; }
    bool snapshotEnabled() const { return snapshotEnabled_; }
    bool alertEnabled() const { return alertEnabled_; }
    const std::string& alertTopic() const { return alertTopic_; }
    const std::optional<std::string>& startupMessage() const { return startupMessage_; }
    bool lidEnabled() const { return lidEnabled_; }
    std::optional<double> liveMotionScore() const { return liveMotionScore_; }
    bool isCalibrating() const { return isCalibrating_; }
    const std::optional<std::string>& protectionWarning() const { return protectionWarning_; }
    bool nothingEnabled() const { return nothingEnabled_; }
    double motionSensitivity() const { return motionSensitivity_; }
    bool usbEnabled() const { return usbEnabled_; }
    // Arm when the session's screen locks.
    bool armOnLock() const { return armOnLock_; }
    // Tell the phone if this laptop goes silent while armed (with phone alerts on).
    bool silenceAlertEnabled() const { return silenceAlertEnabled_; }
    int silenceMinutes() const { return silenceMinutes_; }
    // Why the went-silent alert cannot be kept; nothing while it can.
    const std::optional<std::string>& silenceNote() const { return silenceNote_; }
    // When the server will deliver the went-silent message if Brelt stops pushing it forward.
    std::optional<Timestamp> silenceAlertDue() const { return wentSilent_->dueAt(); }
    // The went-silent alert in a few words, for `breltctl status`.
    std::string silenceAlertStatus() const;
    // The devices to pick from: those connected now, then the owner's choice while it is unplugged.
    std::vector<UsbDeviceOption> usbDeviceOptions() const;

    // The three the views may write.
    void setPasscodeEntry(std::string entry);
    void setErrorMessage(std::optional<std::string> message);
    void setNeedsPasscodeSetup(bool needed);

    // Computed.
    bool isArmed() const { return !state_.isDisarmed(); }
    bool settingsLocked() const { return isArmed(); }
    bool isFiring() const { return state_.isFiring(); }
    bool sirenAvailable() const { return siren_->isAvailable(); }
    bool screenLockAvailable() const { return screenLock_->isAvailable(); }
    bool snapshotAvailable() const { return snapshotResponse_->isAvailable(); }
    bool lidAvailable() const { return lidTrigger_->isAvailable(); }
    // The lid trigger watches the lid switch (shut or not) rather than the hinge's angle.
    bool lidIsSwitch() const { return lidIsSwitch_; }
    bool motionAvailable() const { return motionTrigger_->isAvailable(); }
    bool usbAvailable() const { return usbTrigger_->isAvailable(); }
    // The chosen USB device in the owner's words; nothing when none is chosen.
    std::optional<std::string> usbDeviceName() const;
    double motionThreshold() const { return motionTrigger_->detector()->threshold(); }
    const std::filesystem::path& evidenceFolder() const { return evidenceStore_->directoryURL(); }
    std::int64_t savedEvidenceCount() const;
    std::string alertSubscribeURL() const;
    // The server alerts go to, and its name as the messages give it.
    const NtfyServer& ntfyServer() const { return ntfyServer_; }
    // The laptop's location in the alerts: its switch and its note, with observers of its own.
    LocationModel& location() const { return *location_; }

    // Arming, disarming and the passcode.
    void arm();
    // True when the passcode was right (the alarm is disarmed now).
    bool disarm();
    // The stored passcode's check as it is now, to be run away from the main thread (see PasscodeCheck).
    PasscodeCheck passcodeCheck() const { return passcodes_->detachedCheck(); }
    void setPasscode(const std::string& code);
    void changePasscode(const std::string& code);

    // Settings; every one but stopCalibration, revealEvidenceFolder and dismissStartupMessage does nothing
    // unless the alarm is disarmed.
    void setSirenEnabled(bool on);
    void setScreenLockEnabled(bool on);
    void setPowerEnabled(bool on);
    void setLidEnabled(bool on);
    void setMotionEnabled(bool on);
    void setUsbEnabled(bool on);
    void setArmOnLock(bool on);
    // A row of usbDeviceOptions(), or nothing to forget the choice.
    void chooseUsbDevice(std::optional<std::size_t> option);
    void setSnapshotEnabled(bool on);
    void setGraceSeconds(double seconds);
    void setMotionSensitivity(double sensitivity);
    void startCalibration();
    void stopCalibration();
    void setLaunchAtLogin(bool on);
    void revealEvidenceFolder();
    void dismissStartupMessage();
    // Something the owner must know from the start that is not the model's own finding (the entry point's).
    void addStartupMessage(const std::string& message);

    // Phone alerts and pairing.
    void setAlertEnabled(bool on);
    void setSilenceAlertEnabled(bool on);
    // One of SilenceDelay::choices; other values are ignored.
    void setSilenceMinutes(int minutes);
    void regenerateAlertTopic();
    void copyAlertTopic();
    void copyAlertLink();
    void sendTestAlert();
    std::string pairingPayload(PairingTarget target) const;

    // Keeping the siren audible with the lid closed.
    void setKeepAudibleWithLidClosed(bool on);
    void setLidHoldSeconds(double seconds);
    void refreshLidHelperState();

    // The application is about to end: silence the siren and put the audio output back.
    void restoreAudioBeforeTermination();
    // Then `done` runs once a cancellation of the went-silent message owed to the server has been answered,
    // or after a few seconds: quitting disarmed must not leave the phone to be told of a silence.
    void settleBeforeQuit(std::function<void()> done);

private:
    template <class T>
    void assign(T& field, T value, AppProperty property) {
        field = std::move(value);
        notify(property);
    }
    void notify(AppProperty property);

    void construct(const AppDependencies& dependencies);
    void installEngineCallbacks();
    void decideAlertsAtStartup();
    void startObservers();
    std::weak_ptr<AppModel> weakSelf() { return weak_from_this(); }

    // Reactions.
    void stateChanged(const AlarmState& next);
    void responsesFired();
    void updateAfterStateChange(const AlarmState& next);
    void disarmByScreenUnlock();
    void armByScreenLock();
    void updateCountdown(const AlarmState& next);
    void scheduleCountdownTick();
    void countdownTick();
    void updateLidSleepHold(const AlarmState& next);
    void updateLidSwitchHold(const AlarmState& next);
    void applySwitch(Capability& capability, bool on, bool& published, AppProperty property);
    void cameraDeliveryChanged(bool delivering);
    void usbDevicesChanged();
    void cameraStillStopped();
    // "Armed, but: " and the problems found when arming, then the camera's silence while it lasts.
    void showArmingWarnings();
    void clearArmingWarnings();
    // What follows a disarm, by passcode or by unlocking the screen.
    void afterDisarming();
    void showLidHelperState();
    void refreshPasscodeRequirement();
    void refreshProtectionWarning();
    void warnIfNoResponsesLeft();
    std::string armRefusalReason() const;
    std::vector<std::shared_ptr<Trigger>> triggersInOrder() const;
    // The camera that a successful arm starts for photographs when nothing else runs it.
    bool runsCameraForPhotographs() const { return snapshotEnabled_ && !motionEnabled_; }
    std::shared_ptr<NtfyTransport> makeTransport(const std::string& topic) const;
    // The went-silent alert: checked and kept from arming, cancelled on disarming.
    std::optional<SilenceNotice> silenceNotice() const;
    void startSilenceAlert();
    void silenceSupportKnown(SilenceSupport support);
    void stopSilenceAlert();
    // The went-silent message was scheduled, moved, withdrawn or cancelled.
    void silenceAlertChanged();
    // The local time of day, as the went-silent message gives it.
    static std::string formatSilenceTime(Timestamp at);
    void rebuildAlertTransport();

    // Published.
    AlarmState state_ = AlarmState::disarmed();
    std::string passcodeEntry_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> warningMessage_;
    bool needsPasscodeSetup_ = false;
    bool hasPasscode_ = false;
    bool keepsAudibleWithLidClosed_ = false;
    std::optional<std::string> lidHelperMessage_;
    std::string lidHelperState_;
    double lidHoldSeconds_ = 60;
    bool isSirenSounding_ = false;
    std::optional<std::int64_t> graceRemaining_;
    bool sirenEnabled_ = true;
    bool screenLockEnabled_ = true;
    double graceSeconds_ = 0;
    bool launchAtLogin_ = false;
    std::optional<std::string> settingsMessage_;
    bool powerEnabled_ = true;
    bool motionEnabled_ = false;
    bool snapshotEnabled_ = false;
    bool alertEnabled_ = false;
    std::string alertTopic_;
    std::optional<std::string> startupMessage_;
    bool lidEnabled_ = false;
    bool usbEnabled_ = false;
    bool armOnLock_ = false;
    bool silenceAlertEnabled_ = true;
    int silenceMinutes_ = SilenceDelay::defaultValue;
    std::optional<std::string> silenceNote_;
    // What the last check of the server found, while armed; nothing before it answers.
    std::optional<SilenceSupport> silenceSupport_;
    // The message is withdrawn to save the server's allowance, as last told.
    std::optional<WentSilentAlert::Saving> silenceSaving_;
    // Between the system's word that it is going to sleep and its wake.
    bool systemAsleep_ = false;
    // Armed during a sleep: the message is scheduled at the wake.
    bool silenceAwaitsWake_ = false;
    // Open for a few seconds from a firing: the screen lock it causes must not arm the alarm again once
    // disarmed. A timer, not a comparison of wall-clock times, which a clock set back would keep open.
    std::shared_ptr<ScheduledWork> ownLockWindow_;
    // Set from the firing until the responses have fired: what only refreshes the warning and the lid's holds
    // waits for the siren.
    bool firingUpdatesPending_ = false;
    std::optional<double> liveMotionScore_;
    bool isCalibrating_ = false;
    std::optional<std::string> protectionWarning_;
    bool nothingEnabled_ = false;
    double motionSensitivity_ = 0.5885919100677789;

    // Owned services and objects.
    std::shared_ptr<AlarmEngine> engine_;
    std::shared_ptr<PasscodeStoring> passcodes_;
    std::shared_ptr<SirenResponse> siren_;
    std::shared_ptr<ScreenLockResponse> screenLock_;
    std::shared_ptr<PowerTrigger> powerTrigger_;
    std::shared_ptr<MotionTrigger> motionTrigger_;
    std::shared_ptr<UsbTrigger> usbTrigger_;
    std::shared_ptr<UsbDeviceWatching> usbDevices_;
    // The devices connected, as last heard: the picker reads this on every redraw, not sysfs.
    std::vector<UsbDevice> connectedUsbDevices_;
    UsbDeviceWatching::Subscription usbSubscription_;
    std::shared_ptr<SnapshotResponse> snapshotResponse_;
    std::shared_ptr<Camera> camera_;
    std::shared_ptr<EvidenceStoring> evidenceStore_;
    std::shared_ptr<AlertResponse> alertResponse_;
    std::unique_ptr<LocationModel> location_;
    std::shared_ptr<TopicStoring> topicStore_;
    std::shared_ptr<HTTPPosting> http_;
    std::shared_ptr<WentSilentAlert> wentSilent_;
    std::shared_ptr<SilenceSupportCheck> silenceCheck_;
    std::shared_ptr<Cancellable> silenceChecking_;
    // The server could not be reached at arming: asked again each minute while armed.
    std::shared_ptr<ScheduledWork> silenceRetry_;
    std::string laptopName_;
    std::string silenceSequenceId_;
    std::shared_ptr<Pasteboarding> pasteboard_;
    std::shared_ptr<ScreenUnlockObserving> screenUnlocks_;
    std::shared_ptr<SystemSleepObserving> systemSleep_;
    std::shared_ptr<SleepDeferring> sleepDeferrer_;
    std::shared_ptr<LidSleepSuppressing> lidSleep_;
    std::shared_ptr<Trigger> lidTrigger_;
    bool lidIsSwitch_ = false;
    std::shared_ptr<LidSwitchHolding> lidSwitchHold_;
    std::shared_ptr<PreferenceStoring> preferences_;
    std::shared_ptr<ScheduledWork> countdownTask_;
    // Frames stopped coming: after this long, while movement is being watched, the owner is told.
    static constexpr double cameraSilenceSeconds = 5;
    std::shared_ptr<ScheduledWork> cameraSilence_;
    bool cameraDelivering_ = true;
    bool cameraSilenceShown_ = false;
    // What went wrong when the alarm was armed; it stays until the alarm is disarmed.
    std::vector<std::string> armingProblems_;
    // The countdown's ticks and the transports need time; the login item, folder and journal are the model's
    // own platform services.
    std::shared_ptr<AlarmClock> clock_;
    std::shared_ptr<LoginItemManaging> loginItem_;
    std::shared_ptr<FolderRevealing> folderRevealer_;
    std::shared_ptr<Journaling> journal_;
    NtfyServer ntfyServer_;
    // The "ntfyServer" preference is set but not a valid address: phone alerts stay off.
    bool ntfyServerInvalid_ = false;

    std::vector<std::weak_ptr<Observer>> observers_;
};

} // namespace brelt
