// SPDX-License-Identifier: GPL-3.0-or-later
// The settings operations: the lock while armed, what is stored, and the messages they leave.
#include "ModelRig.h"

namespace brelt::testing {
namespace {

using Operation = std::function<void(AppModel&)>;

TEST(ModelSettings, NothingChangesWhileArmed) {
    // Each entry is one thing the owner could do in the settings. A new operation that must be
    // locked while armed belongs in this table.
    const std::pair<const char*, Operation> operations[] = {
        {"siren", [](AppModel& m) { m.setSirenEnabled(false); }},
        {"screen lock", [](AppModel& m) { m.setScreenLockEnabled(false); }},
        {"power", [](AppModel& m) { m.setPowerEnabled(false); }},
        {"lid", [](AppModel& m) { m.setLidEnabled(true); }},
        {"motion", [](AppModel& m) { m.setMotionEnabled(true); }},
        {"snapshot", [](AppModel& m) { m.setSnapshotEnabled(true); }},
        {"grace", [](AppModel& m) { m.setGraceSeconds(30); }},
        {"sensitivity", [](AppModel& m) { m.setMotionSensitivity(1); }},
        {"calibration", [](AppModel& m) { m.startCalibration(); }},
        {"login", [](AppModel& m) { m.setLaunchAtLogin(true); }},
        {"alerts", [](AppModel& m) { m.setAlertEnabled(true); }},
        {"new topic", [](AppModel& m) { m.regenerateAlertTopic(); }},
        {"helper", [](AppModel& m) { m.setKeepAudibleWithLidClosed(true); }},
        {"hold time", [](AppModel& m) { m.setLidHoldSeconds(300); }},
        {"passcode", [](AppModel& m) { m.setPasscode("5555"); }},
        {"new passcode", [](AppModel& m) { m.changePasscode("5555"); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // A fresh rig for each operation, so that one which slips through the lock cannot hide or
        // cause a failure in the next.
        ModelRig rig;
        rig.topics->topic = "abc";
        AppModel& m = rig.start();
        rig.armOrFail();
        // Arming itself reports changes and may write preferences. Clearing the list and noting
        // the write count here leaves only what the operation does.
        rig.changes.clear();
        const int writes = rig.preferences->writes;
        operation(m);
        // Runs whatever the operation may have put off, so that a delayed change is caught as well
        // as an immediate one.
        rig.clock->runDue();
        EXPECT_TRUE(rig.changes.empty());
        EXPECT_EQ(rig.preferences->writes, writes);
        // The camera switches ask for access before they store anything, and the helper and the
        // login entry act outside the preferences. Unchanged preferences alone would therefore not
        // prove that these were refused.
        EXPECT_TRUE(rig.camera->accessRequests.empty());
        EXPECT_FALSE(rig.lidSleep->pendingInstall);
        EXPECT_EQ(rig.loginItem->registers, 0);
        EXPECT_EQ(rig.topics->topic, "abc");
    }
}

TEST(ModelSettings, PlainSwitchesStoreTheEffectiveValue) {
    ModelRig rig;
    rig.lidSensor->available = false;
    AppModel& m = rig.start();
    // With no usable lid the request cannot take effect, so false is stored, not the true that was
    // asked for.
    m.setLidEnabled(true);
    EXPECT_FALSE(m.lidEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("lid"), false);
    // Power was the last trigger in effect. Switching it off leaves nothing to watch, which brings
    // up the warning; switching it on again clears it.
    m.setPowerEnabled(false);
    EXPECT_FALSE(m.powerEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("power"), false);
    EXPECT_TRUE(m.nothingEnabled());
    EXPECT_EQ(m.protectionWarning(),
              "Nothing is watching. Turn on a trigger in Settings, or this will not catch a theft.");
    m.setPowerEnabled(true);
    EXPECT_EQ(m.protectionWarning(), std::nullopt);
}

TEST(ModelSettings, NothingWillHappenComesAndGoesWithoutTouchingOtherMessages) {
    const std::string nothing =
        "Nothing will happen when the alarm fires. It will still detect the theft — it just won't react.";
    ModelRig rig;
    AppModel& m = rig.start();
    // One reaction is still left, the screen lock, so there is nothing to warn about yet. The
    // warning needs both the siren and the lock off.
    m.setSirenEnabled(false);
    EXPECT_EQ(m.settingsMessage(), std::nullopt);
    m.setScreenLockEnabled(false);
    EXPECT_EQ(m.settingsMessage(), nothing);
    m.setSirenEnabled(true);
    EXPECT_EQ(m.settingsMessage(), std::nullopt);

    m.setSirenEnabled(false);
    EXPECT_EQ(m.settingsMessage(), nothing);
    m.changePasscode("4321"); // another message replaces it
    // With the lock back on the warning no longer applies, but it was already replaced. Only the
    // warning's own text may be cleared, so the passcode message has to stay.
    m.setScreenLockEnabled(true);
    EXPECT_EQ(m.settingsMessage(), "Passcode changed.");
    // Photographs and phone alerts do not count as a reaction.
    m.setScreenLockEnabled(false);
    // Siren and lock are both off at this point. The granted camera access clears the message, and
    // switching the siren off once more brings the warning back although photographs are now on.
    m.setSnapshotEnabled(true);
    rig.camera->answerAccess(true);
    EXPECT_EQ(m.settingsMessage(), std::nullopt);
    m.setSirenEnabled(false);
    EXPECT_EQ(m.settingsMessage(), nothing);
}

TEST(ModelSettings, ScreenLockOffWithoutPasscodeAsksForOne) {
    ModelRig rig;
    (void)rig.passcodes->clear();
    AppModel& m = rig.start();
    // A missing passcode is no problem as long as the screen lock is on; setup is asked for only
    // once the lock is switched off.
    EXPECT_FALSE(m.needsPasscodeSetup());
    m.setScreenLockEnabled(false);
    EXPECT_TRUE(m.needsPasscodeSetup());
    EXPECT_EQ(rig.preferences->enabled.at("screen-lock"), false);
}

TEST(ModelSettings, GraceIsClampedAndReachesEveryTrigger) {
    ModelRig rig;
    AppModel& m = rig.start();
    // The range is 0 to 60 seconds: 90 becomes 60 and -3 becomes 0. The limited value is also the
    // one stored, so a later start does not read an impossible one.
    m.setGraceSeconds(90);
    EXPECT_EQ(m.graceSeconds(), 60);
    EXPECT_EQ(rig.preferences->grace, 60);
    m.setGraceSeconds(-3);
    EXPECT_EQ(m.graceSeconds(), 0);
    m.setGraceSeconds(7);
    // From the next arming on.
    rig.armOrFail();
    // No time passes between the trigger and the check, so the countdown still shows the full 7
    // seconds.
    rig.power->notify(false);
    ASSERT_TRUE(m.state().isGrace());
    EXPECT_EQ(m.graceRemaining(), 7);
}

TEST(ModelSettings, HoldTimeIsClamped) {
    struct Case {
        double asked;
        double shown;
    };
    // The range is 30 to 300 seconds: 10 is raised to 30, 1000 is cut to 300, and 120 passes
    // unchanged. Shown and stored values must agree.
    for (const Case c : {Case{300, 300}, Case{10, 30}, Case{1000, 300}, Case{120, 120}}) {
        ModelRig rig;
        AppModel& m = rig.start();
        m.setLidHoldSeconds(c.asked);
        EXPECT_EQ(m.lidHoldSeconds(), c.shown);
        EXPECT_EQ(rig.preferences->lidHold, c.shown);
    }
}

TEST(ModelSettings, SensitivityRoundTrip) {
    struct Case {
        double sensitivity;
        double threshold;
        double shown;
    };
    // Sensitivity runs opposite to the threshold: 1 is the most sensitive and gives the lowest
    // threshold, 0.001, while 0 gives 0.05. Asking for 2 counts as 1. The threshold is what is
    // stored, and the sensitivity shown is worked back from it, hence the tolerance.
    for (const Case c : {Case{1, 0.001, 1}, Case{0, 0.05, 0}, Case{2, 0.001, 1}}) {
        ModelRig rig;
        AppModel& m = rig.start();
        m.setMotionSensitivity(c.sensitivity);
        EXPECT_NEAR(rig.preferences->threshold, c.threshold, 1e-12);
        EXPECT_NEAR(m.motionThreshold(), c.threshold, 1e-12);
        EXPECT_NEAR(m.motionSensitivity(), c.shown, 1e-12);
    }
}

TEST(ModelSettings, Calibration) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.startCalibration();
    // A second start while calibrating is ignored; the camera must not be opened twice.
    m.startCalibration();
    EXPECT_EQ(rig.camera->starts, 1);
    EXPECT_TRUE(m.isCalibrating());
    EXPECT_TRUE(rig.camera->highRate);

    // One byte per pixel, 76800 in all, each the same gray. The two frames are identical, so the
    // test asks only that a score exists, not how high it is.
    GrayscaleFrame frame{320, 240, Bytes(320 * 240, 100)};
    rig.camera->deliver(frame);
    rig.camera->deliver(frame);
    EXPECT_TRUE(m.liveMotionScore().has_value());

    // Switching movement off ends it, as does stopping it outright.
    m.setMotionEnabled(false);
    EXPECT_FALSE(m.isCalibrating());
    EXPECT_EQ(m.liveMotionScore(), std::nullopt);
    EXPECT_FALSE(rig.camera->running);

    // When the camera cannot be opened, the model must fall back out of calibrating and say why,
    // or the panel would show a calibration that gets no frames.
    rig.camera->startFailure = FrameSourceError::accessDenied;
    m.startCalibration();
    EXPECT_FALSE(m.isCalibrating());
    EXPECT_EQ(
        m.settingsMessage(),
        "Could not open the camera. Check that it is switched on and that no other program is using it.");
}

TEST(ModelSettings, CameraSwitchesWaitForPermission) {
    ModelRig rig;
    rig.preferences->enabled["alert"] = true;
    rig.preferences->enabled["silenceAlert"] = false; // only the alarm's alert is counted here
    rig.topics->topic = "abc";
    AppModel& m = rig.start();

    // Asking is not enough to switch on: the setting stays off until the camera's answer arrives.
    // A refusal stores false and leaves a message, and a later grant clears that message.
    m.setMotionEnabled(true);
    EXPECT_FALSE(m.motionEnabled());
    rig.camera->answerAccess(false);
    EXPECT_FALSE(m.motionEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("motion"), false);
    EXPECT_EQ(m.settingsMessage(), "Brelt needs the camera for this, but this user may not open it. Add the "
                                   "user to the “video” group and "
                                   "log in again.");
    m.setMotionEnabled(true);
    rig.camera->answerAccess(true);
    EXPECT_TRUE(m.motionEnabled());
    EXPECT_EQ(m.settingsMessage(), std::nullopt);

    m.setSnapshotEnabled(true);
    rig.camera->answerAccess(false);
    EXPECT_EQ(m.settingsMessage(),
              "Brelt needs the camera to photograph a thief, but this user may not open it. "
              "Add the user to the “video” group and log in again.");
    m.setSnapshotEnabled(true);
    rig.camera->answerAccess(true);
    EXPECT_TRUE(m.snapshotEnabled());
    // The latest entry is what the camera was last told about keeping stills; it has to follow the
    // snapshot switch both ways.
    EXPECT_EQ(rig.camera->retainsStills.back(), true);

    // Photographs off: the camera stops keeping stills and alerts stop carrying photographs.
    m.setSnapshotEnabled(false);
    EXPECT_EQ(rig.camera->retainsStills.back(), false);
    EXPECT_EQ(rig.preferences->enabled.at("snapshot"), false);
    // Puts a photograph in place that could be sent. A single POST after the alarm shows that the
    // alert went out without it.
    rig.evidence->saved.push_back({});
    rig.armOrFail();
    rig.unplug();
    ASSERT_EQ(rig.http->requests.size(), 1u);
    EXPECT_EQ(rig.http->requests[0].method, "POST");
}

// A switch-off is applied at once; a switch-on still waiting for its answer applies its own result after it.
TEST(ModelSettings, SwitchOffWhileASwitchOnWaits) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.setMotionEnabled(true);
    m.setMotionEnabled(false);
    EXPECT_FALSE(m.motionEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("motion"), false);
    // This answers the switch-on from before the switch-off. The later off does not cancel the
    // waiting request, so the grant turns movement on and stores true.
    rig.camera->answerAccess(true);
    EXPECT_TRUE(m.motionEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("motion"), true);
}

TEST(ModelSettings, LaunchAtLogin) {
    struct Case {
        bool fails;
        LoginItemStatus after;
        bool shown;
        std::optional<std::string> message;
    };
    // An entry that needs approval still counts as on, with a message telling the owner what is
    // left to do. A failed change shows as off, even though the fake's status after registering is
    // set to enabled.
    const Case cases[] = {
        {false, LoginItemStatus::enabled, true, std::nullopt},
        {false, LoginItemStatus::requiresApproval, true,
         "Brelt's autostart entry is switched off in your desktop's start-up settings. Switch it on there to "
         "start Brelt at login."},
        {true, LoginItemStatus::enabled, false,
         "Could not change Brelt's autostart entry in ~/.config/autostart. Check that the folder is writable "
         "and try again."},
    };
    for (const Case& c : cases) {
        ModelRig rig;
        rig.loginItem->fails = c.fails;
        rig.loginItem->afterRegister = c.after;
        AppModel& m = rig.start();
        m.setLaunchAtLogin(true);
        EXPECT_EQ(m.launchAtLogin(), c.shown);
        EXPECT_EQ(m.settingsMessage(), c.message);
    }
    // The way back: the entry exists when the model starts, and switching it off must show at
    // once.
    ModelRig rig;
    rig.loginItem->current = LoginItemStatus::enabled;
    AppModel& m = rig.start();
    m.setLaunchAtLogin(false);
    EXPECT_FALSE(m.launchAtLogin());
}

// Copying, the test alert, ending a calibration and showing the photographs are not settings: the owner may
// need them while the alarm is armed, counting down or sounding.
TEST(ModelSettings, WorkInEveryState) {
    enum class Reach { disarmed, armed, grace, firing };
    for (Reach reach : {Reach::disarmed, Reach::armed, Reach::grace, Reach::firing}) {
        SCOPED_TRACE(static_cast<int>(reach));
        ModelRig rig;
        // With no grace the trigger fires at once; with 30 seconds the state stays in the
        // countdown for the checks below.
        rig.preferences->grace = reach == Reach::grace ? 30 : 0;
        // The went-silent alert's minute would be counted with the test alert.
        rig.preferences->enabled = {{"alert", true}, {"motion", true}, {"silenceAlert", false}};
        rig.topics->topic = "abc";
        AppModel& m = rig.start();
        // Has to come before arming, because starting a calibration is locked while armed.
        m.startCalibration();
        ASSERT_TRUE(m.isCalibrating());
        if (reach != Reach::disarmed) {
            rig.armOrFail(); // which ends the calibration itself
        }
        if (reach == Reach::grace || reach == Reach::firing) {
            rig.power->notify(false);
            rig.clock->runDue();
        }
        ASSERT_EQ(m.state().isGrace(), reach == Reach::grace);
        ASSERT_EQ(m.state().isFiring(), reach == Reach::firing);

        // Only the disarmed round still has a calibration to end. In the others the call finds
        // none and must do no harm.
        m.stopCalibration();
        EXPECT_FALSE(m.isCalibrating());
        EXPECT_EQ(m.liveMotionScore(), std::nullopt);

        m.copyAlertTopic();
        EXPECT_EQ(rig.pasteboard->written, std::vector<std::string>{"abc"});
        m.copyAlertLink();
        EXPECT_EQ(rig.pasteboard->written.back(), "https://ntfy.sh/abc");
        EXPECT_EQ(m.settingsMessage(), "Link copied. Open it in a browser on your phone.");

        // A firing alarm has already sent its own alert, so the test alert is counted as one more
        // than before, not as a total.
        const auto sent = rig.http->requests.size();
        m.sendTestAlert();
        rig.clock->runDue();
        EXPECT_EQ(rig.http->requests.size(), sent + 1);
        EXPECT_EQ(m.settingsMessage(), "Test alert sent. It should be on your phone now.");

        m.revealEvidenceFolder();
        EXPECT_EQ(rig.folders->opened, std::vector<std::filesystem::path>{rig.evidence->folder});
        EXPECT_EQ(m.state().isDisarmed(), reach == Reach::disarmed) << "none of them changes the state";
    }
}

TEST(ModelSettings, DismissStartupMessage) {
    ModelRig rig;
    rig.preferences->enabled["alert"] = true;
    // With alerts on, a topic that cannot be read leaves a message at start. Dismissing it is not
    // a setting, so it has to work while armed too.
    rig.topics->unreadable = true;
    AppModel& m = rig.start();
    ASSERT_TRUE(m.startupMessage().has_value());
    rig.armOrFail();
    m.dismissStartupMessage();
    EXPECT_EQ(m.startupMessage(), std::nullopt);
}

TEST(ModelKeepAwake, InstallAndRemove) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.setKeepAudibleWithLidClosed(true);
    // The switch shows on as soon as the install is asked for, before it has succeeded. If the
    // administrator prompt is refused, it goes back to off and the message gives the reason.
    EXPECT_TRUE(m.keepsAudibleWithLidClosed());
    EXPECT_EQ(m.lidHelperMessage(), "Waiting for your administrator password…");
    rig.lidSleep->finishInstall(LidInstallError{LidHelperError::notAuthorised(), {}});
    EXPECT_FALSE(m.keepsAudibleWithLidClosed());
    EXPECT_EQ(m.lidHelperMessage(), "Not authorised — the administrator prompt was cancelled or refused.");
    EXPECT_EQ(m.lidHelperState(), "not installed");

    m.setKeepAudibleWithLidClosed(true);
    // No error means the install succeeded: the waiting message goes away and the state becomes
    // enabled.
    rig.lidSleep->finishInstall(std::nullopt);
    EXPECT_TRUE(m.keepsAudibleWithLidClosed());
    EXPECT_EQ(m.lidHelperMessage(), std::nullopt);
    EXPECT_EQ(m.lidHelperState(), "enabled");

    m.setKeepAudibleWithLidClosed(false);
    EXPECT_EQ(rig.lidSleep->uninstalls, 1);
    EXPECT_FALSE(m.keepsAudibleWithLidClosed());
    EXPECT_EQ(m.lidHelperState(), "not installed");
}

// The helper answers from its last check at once, and the model shows the fresh answer when it comes.
TEST(ModelKeepAwake, TheHelpersFreshAnswerShowsWhenItArrives) {
    ModelRig rig;
    AppModel& m = rig.start();
    EXPECT_FALSE(m.keepsAudibleWithLidClosed());
    rig.lidSleep->available = true; // installed meanwhile, say by a package
    rig.lidSleep->checked();
    EXPECT_TRUE(m.keepsAudibleWithLidClosed()) << "the check started with the model";
    rig.lidSleep->available = false;
    m.refreshLidHelperState();
    EXPECT_EQ(m.lidHelperState(), "not installed");
    // Changing the fake alone must not show. The model keeps what it read at the refresh and takes
    // the new answer when checked() reports that the check has ended.
    rig.lidSleep->available = true;
    EXPECT_EQ(m.lidHelperState(), "not installed") << "until the check ends";
    rig.lidSleep->checked();
    EXPECT_EQ(m.lidHelperState(), "enabled");
    EXPECT_TRUE(m.keepsAudibleWithLidClosed());
}

TEST(ModelKeepAwake, AFailedInstallShowsTheErrorsOwnText) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.setKeepAudibleWithLidClosed(true);
    // Unlike a refused prompt, which has a fixed text, this error carries a detail that must reach
    // the owner word for word.
    rig.lidSleep->finishInstall(LidInstallError{LidHelperError::installFailed("visudo said no"), {}});
    EXPECT_EQ(m.lidHelperMessage(), "The helper could not be installed: visudo said no");
    EXPECT_FALSE(m.keepsAudibleWithLidClosed());
}

} // namespace
} // namespace brelt::testing
