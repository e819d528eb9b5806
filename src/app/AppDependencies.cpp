// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppDependencies.h"

#include "audio/PulseAudioOutputControl.h"
#include "audio/PulseAudioSirenPlayer.h"
#include "camera/CameraFrameSource.h"
#include "common/MachineName.h"
#include "common/SystemClock.h"
#include "common/XdgPaths.h"
#include "desktop/DesktopFolderRevealer.h"
#include "desktop/SystemJournal.h"
#include "desktop/SystemPasteboard.h"
#include "desktop/XdgAutostartLoginItem.h"
#include "keepawake/LogindLidSleepSuppressor.h"
#include "keepawake/SudoersLidSleepSuppressor.h"
#include "location/GeoClueLocation.h"
#include "location/NetworkManagerWifi.h"
#include "net/QtNetworkHTTPClient.h"
#include "power/IIOLidAngleSensor.h"
#include "power/UPowerLidSwitch.h"
#include "power/UPowerPowerSourceMonitor.h"
#include "secrets/SecretServicePasscodeStore.h"
#include "secrets/SecretServiceTopicStore.h"
#include "session/LogindLidSwitch.h"
#include "session/LogindScreenLocker.h"
#include "session/LogindSleepAssertion.h"
#include "session/LogindSleepWatchers.h"
#include "settings/JsonFilePreferences.h"
#include "usb/SystemdUsbDeviceWatcher.h"

namespace brelt {

AppDependencies AppDependencies::production() {
    auto preferences = std::make_shared<JsonFilePreferences>();
    auto clock = std::make_shared<SystemClock>();
    // Empty: the first colour camera. A path of a capture node, or a video file played as the camera.
    const std::string cameraDevice = preferences->text("cameraDevice").value_or(std::string());
    AppDependencies d;
    d.passcodes = std::make_shared<SecretServicePasscodeStore>("com.tavrinel.brelt", "disarm-passcode");
    d.preferences = preferences;
    d.topicStore = std::make_shared<SecretServiceTopicStore>("com.tavrinel.brelt");
    d.camera = std::make_shared<CameraFrameSource>(cameraDevice, 15, 20);
    // The hinge sensor where there is one (a few convertibles); else the lid switch every laptop has.
    d.useLid(std::make_shared<IIOLidAngleSensor>(clock), std::make_shared<UPowerLidSwitch>());
    d.lidSwitchHold = std::make_shared<LogindLidSwitch>();
    d.powerMonitor = std::make_shared<UPowerPowerSourceMonitor>();
    d.usbDevices = std::make_shared<SystemdUsbDeviceWatcher>();
    d.audio = std::make_shared<PulseAudioOutputControl>();
    d.siren = std::make_shared<PulseAudioSirenPlayer>();
    d.screenLocker = std::make_shared<LogindScreenLocker>();
    d.sleepAssertion = std::make_shared<LogindSleepAssertion>();
    d.evidence = std::make_shared<FileEvidenceStore>(std::nullopt, 40);
    d.http = std::make_shared<QtNetworkHTTPClient>(15);
    d.clock = clock;
    d.pasteboard = std::make_shared<SystemPasteboard>();
    d.screenUnlocks = std::make_shared<LogindScreenUnlockObserver>();
    d.systemSleep = std::make_shared<LogindSleepObserver>();
    d.sleepDeferrer = std::make_shared<LogindSleepDeferrer>();
    // Where logind handles the lid, its inhibitor keeps the siren audible; elsewhere the sudoers helper.
    d.lidSleep = std::make_shared<LogindLidSleepSuppressor>(preferences,
                                                            std::make_shared<SudoersLidSleepSuppressor>());
    d.loginItem = std::make_shared<XdgAutostartLoginItem>();
    d.folderRevealer = std::make_shared<DesktopFolderRevealer>();
    d.journal = std::make_shared<SystemJournal>();
    // GeoClue's configuration and the desktop's agent allow or refuse Brelt by its desktop id.
    d.location = std::make_shared<GeoClueLocation>(QStringLiteral("com.tavrinel.Brelt"));
    d.wifi = std::make_shared<NetworkManagerWifi>();
    d.laptopName = brelt::laptopName();
    // Without a machine ID every laptop of the owner's shares one message; it still works for one laptop.
    d.silenceSequenceId = "brelt-silent-" + appMachineId().value_or("laptop");
    d.cacheFolder = xdgDirectory("XDG_CACHE_HOME", ".cache") / "brelt";
    return d;
}

} // namespace brelt
