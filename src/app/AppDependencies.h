// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "alerts/TopicStore.h"
#include "audio/AudioOutput.h"
#include "desktop/Desktop.h"
#include "engine/AlarmClock.h"
#include "engine/PasscodeStoring.h"
#include "engine/SleepPreventing.h"
#include "evidence/EvidenceStore.h"
#include "location/Location.h"
#include "responses/ScreenLockResponse.h"
#include "security/LidSleep.h"
#include "security/SleepAndUnlock.h"
#include "settings/PreferenceStoring.h"
#include "triggers/LidAngleSensing.h"
#include "triggers/LidSwitchSensing.h"
#include "triggers/PowerSourceMonitoring.h"
#include "triggers/UsbDevices.h"
#include "vision/FrameSource.h"

#include <memory>

namespace brelt {

// Every operating-system service the application uses, made in one place and handed to the model.
struct AppDependencies {
    std::shared_ptr<PasscodeStoring> passcodes;
    std::shared_ptr<PreferenceStoring> preferences;
    std::shared_ptr<TopicStoring> topicStore;
    std::shared_ptr<Camera> camera; // the frame source and the still camera: one device
    std::shared_ptr<LidAngleSensing> lidSensor;
    // The lid switch, for the lid trigger where there is no hinge sensor; empty: the hinge sensor is the
    // lid's.
    std::shared_ptr<LidSwitchSensing> lidSwitch;
    // Keeps a shut lid from suspending the laptop while the lid trigger watches it; may be empty.
    std::shared_ptr<LidSwitchHolding> lidSwitchHold;
    std::shared_ptr<PowerSourceMonitoring> powerMonitor;
    std::shared_ptr<UsbDeviceWatching> usbDevices;
    std::shared_ptr<AudioOutputControlling> audio;
    std::shared_ptr<SirenPlaying> siren;
    std::shared_ptr<ScreenLocking> screenLocker;
    std::shared_ptr<SleepPreventing> sleepAssertion;
    std::shared_ptr<EvidenceStoring> evidence;
    std::shared_ptr<HTTPPosting> http;
    std::shared_ptr<AlarmClock> clock;
    std::shared_ptr<Pasteboarding> pasteboard;
    std::shared_ptr<ScreenUnlockObserving> screenUnlocks;
    std::shared_ptr<SystemSleepObserving> systemSleep;
    std::shared_ptr<SleepDeferring> sleepDeferrer;
    std::shared_ptr<LidSleepSuppressing> lidSleep;
    std::shared_ptr<LoginItemManaging> loginItem;
    std::shared_ptr<FolderRevealing> folderRevealer;
    std::shared_ptr<Journaling> journal;
    // Where the laptop is, and the Wi-Fi network it is on, for the alerts; either may be empty.
    std::shared_ptr<LocationProviding> location;
    std::shared_ptr<NetworkNaming> wifi;
    // This laptop's name in the went-silent message, and that message's sequence ID on the topic: the
    // laptop's own, so that two laptops on one topic keep a message each.
    std::string laptopName = "this laptop";
    std::string silenceSequenceId = "brelt-silent";
    // Where the application may keep what it can always compute again (the movement detector's FFT plans);
    // empty: nothing is kept.
    std::filesystem::path cacheFolder;

    // The lid's source: the hinge sensor where there is one, else the lid switch (which may report no lid).
    void useLid(std::shared_ptr<LidAngleSensing> hinge, std::shared_ptr<LidSwitchSensing> theSwitch) {
        lidSwitch = hinge->isAvailable() ? nullptr : std::move(theSwitch);
        lidSensor = std::move(hinge);
    }

    // The Linux services, new objects on every call. Needs Qt's application object and its main loop.
    static AppDependencies production();
};

} // namespace brelt
