// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The model's messages to the owner, word for word.
namespace brelt::messages {

// Start-up and phone alerts.
inline constexpr const char* alertsPaused =
    "Phone alerts are paused: the alert link could not be read. Your existing link is intact — switch alerts "
    "off and on once you are logged in.";
// Shown at start-up when alerts are switched on, no topic is stored and a fresh one could be made.
// The phone still follows the old topic, so without the request to re-subscribe the owner would
// wait for alerts that never reach it.
inline constexpr const char* alertLinkRecreated =
    "Your alert link was missing, so a new one was created. Re-subscribe on your phone.";
// The failing side of the same case. decideAlertsAtStartup also stores the alert preference as off
// when it sets this, so the text must not promise another attempt.
inline constexpr const char* alertLinkNotCreated =
    "Phone alerts are off: a new alert link could not be created.";
// Set while the login item reports requiresApproval. The model shows launch at login as on in that
// state, so this text is what tells the owner why Brelt still does not start. Adjacent literals
// join without a separator, so the space before each closing quote has to stay.
inline constexpr const char* approveLoginItem =
    "Brelt's autostart entry is switched off in your desktop's "
    "start-up settings. Switch it on there to start Brelt at login.";
inline constexpr const char* privateLinkNotCreated =
    "Could not create a private alert link. Try again, or check that your keyring is unlocked.";
inline constexpr const char* oldLinkNotRemoved =
    "Could not remove the old link, so a new one was not created. The old link is still active — try again.";
inline constexpr const char* newTopicCreated =
    "New topic created. Pair your phone again; the old topic no longer receives alerts from this laptop.";
// The counterpart of oldLinkNotRemoved. There the old link survived and alerts go on; here it is
// already out of use and nothing has replaced it, so the two must not be swapped.
inline constexpr const char* newLinkNotCreated =
    "Could not create a new link. The old one is no longer in use, so alerts are off until this succeeds.";
inline constexpr const char* linkCopied = "Link copied. Open it in a browser on your phone.";
inline constexpr const char* testAlertSent = "Test alert sent. It should be on your phone now.";
// Takes precedence over the link messages at start-up: with an invalid server the model returns
// before it looks at the stored topic.
inline constexpr const char* ntfyServerInvalid =
    "Phone alerts are off: the ntfy server in the preferences is not a valid address.";
// Reaches the model through addStartupMessage, and only when another program owns the bus name. A
// claim that merely failed is reported on stderr and not with this text.
inline constexpr const char* busNameTaken =
    "Another program holds Brelt's name on the session bus, so `breltctl` "
    "and shortcuts cannot reach Brelt.";
// The version is plain text and not taken from any check in the code, so it has to be kept in step
// by hand.
inline constexpr const char* silenceUnsupported = "Your ntfy server cannot replace scheduled messages (ntfy "
                                                  "2.16 or later can); Brelt cannot warn you if this "
                                                  "laptop goes silent.";
// The hour is written out and not formatted from a constant. Changing how long the went-silent
// alert waits after a refusal means changing this sentence too.
inline constexpr const char* silenceRateLimited =
    "The ntfy server refuses more messages from this network today, so Brelt is not keeping the went-silent "
    "alert; it asks again in an hour, and what is left goes to the alarm's own alerts.";
inline constexpr const char* noAlertLinkYet =
    "There is no alert link yet. Switch phone alerts off and on again to create one.";

// Settings.
inline constexpr const char* nothingWillHappen =
    "Nothing will happen when the alarm fires. It will still detect the theft — it just won't react.";
// Logging in again is part of the remedy: a running session keeps the groups it was given at
// login, so adding the user to the group alone changes nothing yet.
inline constexpr const char* motionNeedsCamera =
    "Brelt needs the camera for this, but this user may not open it. "
    "Add the user to the “video” group and log in again.";
inline constexpr const char* photographsNeedCamera =
    "Brelt needs the camera to photograph a thief, but this "
    "user may not open it. Add the user to the “video” group "
    "and log in again.";
inline constexpr const char* calibrationCameraFailed =
    "Could not open the camera. Check that it is switched on and that no other program is using it.";
inline constexpr const char* loginItemFailed =
    "Could not change Brelt's autostart entry in ~/.config/autostart. Check that the folder is writable "
    "and try again.";

// Arming, disarming and the passcode.
inline constexpr const char* nothingCanWatch = "Nothing can currently watch for a theft.";
inline constexpr const char* setPasscodeFirst = "Set a passcode before arming.";
// Differs from nothingCanWatch, which the model uses when it finds no other reason to refuse
// arming. This one is about watching that was attempted and did not start.
inline constexpr const char* nothingStarted = "Nothing could start watching. If movement detection is on, "
                                              "check that the camera is switched on and that no other "
                                              "program is using it.";
inline constexpr const char* couldNotArm = "Could not arm.";
// An opening, not a whole message: it ends in a colon and a space so that the reason can be
// appended directly. lockDidNotArm is built the same way, while couldNotArm stands alone.
inline constexpr const char* armedBut = "Armed, but: ";
inline constexpr const char* lockDidNotArm = "The screen locked, but Brelt could not arm: ";
inline constexpr const char* keepAwakeRefused =
    "The system refused the keep-awake request. Keep the lid open — "
    "a sleeping laptop cannot hear the charger being pulled.";
inline constexpr const char* motionCameraFailed =
    "The camera would not start, so movement is not being watched.";
inline constexpr const char* photographCameraFailed =
    "The camera would not start, so no photographs will be taken. Check that the camera is switched on and "
    "that no other program is using it.";
inline constexpr const char* cameraStopped = "The camera stopped, so movement is not being watched.";
inline constexpr const char* wrongPasscode = "Wrong passcode.";
// Kept apart from passcodeKeyringFailed because the owner can act on a locked keyring, but can
// only try again after a failed random or crypto call.
inline constexpr const char* passcodeCryptoFailed =
    "Could not save the passcode: a system random/crypto call failed. Try again.";
inline constexpr const char* passcodeKeyringFailed =
    "Could not save the passcode to your keyring. Try again.";
inline constexpr const char* passcodeEmpty = "Enter a passcode before saving.";
inline constexpr const char* passcodeChanged = "Passcode changed.";
inline constexpr const char* enterNewPasscode = "Enter a new passcode.";
inline constexpr const char* passcodeNotChanged = "Could not change the passcode.";

// Keeping the siren audible.
inline constexpr const char* waitingForAdministrator = "Waiting for your administrator password…";

// Every message above, for checks that must see them all.
inline constexpr const char* all[] = {
    alertsPaused,
    alertLinkRecreated,
    alertLinkNotCreated,
    approveLoginItem,
    privateLinkNotCreated,
    oldLinkNotRemoved,
    newTopicCreated,
    newLinkNotCreated,
    linkCopied,
    testAlertSent,
    noAlertLinkYet,
    busNameTaken,
    ntfyServerInvalid,
    nothingWillHappen,
    motionNeedsCamera,
    photographsNeedCamera,
    calibrationCameraFailed,
    loginItemFailed,
    nothingCanWatch,
    setPasscodeFirst,
    nothingStarted,
    couldNotArm,
    armedBut,
    lockDidNotArm,
    keepAwakeRefused,
    motionCameraFailed,
    photographCameraFailed,
    cameraStopped,
    wrongPasscode,
    passcodeCryptoFailed,
    passcodeKeyringFailed,
    passcodeEmpty,
    passcodeChanged,
    enterNewPasscode,
    passcodeNotChanged,
    waitingForAdministrator,
};

} // namespace brelt::messages
