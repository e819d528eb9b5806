// SPDX-License-Identifier: GPL-3.0-or-later
// Arming, disarming and the passcode, and the messages they leave.
#include "ModelRig.h"

namespace brelt::testing {
namespace {

// Covers arming, disarming, passcodes and camera loss by driving the model against the rig's
// fakes. A test usually sets preferences and failures first, starts the model, then acts and
// compares state, messages and the calls the fakes counted. Time moves when the test advances the
// fake clock, which makes the grace period and the camera's five-second limit exact. Two kinds of
// message are kept apart throughout: an error explains why an action was refused, while a warning
// accompanies a laptop that is armed with something missing.
TEST(ModelArming, Refusals) {
    struct Case {
        const char* name;
        std::function<void(ModelRig&)> setup;
        std::string message;
    };
    const Case cases[] = {
        {"no passcode and the screen lock off",
         [](ModelRig& r) {
             (void)r.passcodes->clear();
             // Removing the passcode is not enough for a refusal: with the screen lock on, arming
             // works without one.
             r.preferences->enabled["screen-lock"] = false;
         },
         "Set a passcode before arming."},
        {"every trigger off", [](ModelRig& r) { r.preferences->enabled["power"] = false; },
         "Nothing is watching. Turn on a trigger in Settings, or this will not catch a theft."},
        {"only the charger, on battery", [](ModelRig& r) { r.power->onAC = false; },
         "Plug the charger in to arm, or switch on another trigger in Settings."},
        {"only movement, the camera refuses",
         [](ModelRig& r) {
             // Assigning the whole map replaces earlier entries, so movement is left as the sole
             // trigger switched on here, and its camera then fails to start.
             r.preferences->enabled = {{"power", false}, {"motion", true}};
             r.camera->startFailure = FrameSourceError::accessDenied;
         },
         "Nothing could start watching. If movement detection is on, check that the camera is switched "
         "on and that no other program is using it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        // Runs before start so that the model comes up with the preferences and failures of the
        // case already in place.
        c.setup(rig);
        AppModel& m = rig.start();
        m.arm();
        EXPECT_TRUE(m.state().isDisarmed());
        EXPECT_EQ(m.errorMessage(), c.message);
        // A refusal leaves an error alone; a warning belongs to a laptop that did arm.
        EXPECT_EQ(m.warningMessage(), std::nullopt);
    }
}

// Two obstacles are present at once, no passcode and no charger. The missing passcode has to win,
// and the protection warning must not compete with it.
TEST(ModelArming, NoPasscodeAsksForOneAndHidesTheProtectionWarning) {
    ModelRig rig;
    (void)rig.passcodes->clear();
    rig.preferences->enabled["screen-lock"] = false;
    rig.power->onAC = false;
    AppModel& m = rig.start();
    // Clears the request first, so that finding it set afterwards proves that arm raised it.
    m.setNeedsPasscodeSetup(false);
    m.arm();
    EXPECT_TRUE(m.needsPasscodeSetup());
    EXPECT_EQ(m.protectionWarning(), std::nullopt);
}

// A part that fails does not stop arming while the charger is still being watched. The failures
// are joined behind one "Armed, but:" prefix, with the keep-awake sentence before the one about
// the camera.
TEST(ModelArming, ArmedButWarnings) {
    struct Case {
        const char* name;
        std::function<void(ModelRig&)> setup;
        std::optional<std::string> warning;
    };
    const std::string keepAwake = "The system refused the keep-awake request. Keep the lid open — a sleeping "
                                  "laptop cannot hear the charger being pulled.";
    const std::string motion = "The camera would not start, so movement is not being watched.";
    const std::string photographs = "The camera would not start, so no photographs will be taken. Check that "
                                    "the camera is switched on and that no other program is using it.";
    const Case cases[] = {
        {"nothing wrong", [](ModelRig&) {}, std::nullopt},
        {"movement camera refused, charger watching",
         [](ModelRig& r) {
             r.preferences->enabled["motion"] = true;
             r.camera->startFailure = FrameSourceError::accessDenied;
         },
         "Armed, but: " + motion},
        {"keep-awake refused and the photograph camera failing",
         [](ModelRig& r) {
             r.sleepAssertion->failAcquire = true;
             r.preferences->enabled["snapshot"] = true;
             r.camera->startFailure = FrameSourceError::cameraUnavailable;
         },
         "Armed, but: " + keepAwake + " " + photographs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        c.setup(rig);
        AppModel& m = rig.start();
        // Leaves an old error behind to show that a successful arm removes it.
        m.setErrorMessage("stale");
        m.arm();
        EXPECT_TRUE(m.state().isArmed());
        EXPECT_EQ(m.errorMessage(), std::nullopt);
        EXPECT_EQ(m.warningMessage(), c.warning);
        // Arming again recomputes the same messages.
        m.arm();
        EXPECT_EQ(m.warningMessage(), c.warning);
    }
}

// Movement and photographs share one camera, so having both on must not start it twice.
TEST(ModelArming, CameraRunsForPhotographsOnlyWhenMovementDoesNotRunIt) {
    struct Case {
        bool snapshot;
        bool motion;
        int startsForPhotographs;
    };
    for (const Case c : {Case{true, false, 1}, Case{true, true, 0}, Case{false, false, 0}}) {
        SCOPED_TRACE(::testing::Message() << "snapshot " << c.snapshot << " motion " << c.motion);
        ModelRig rig;
        rig.preferences->enabled = {{"snapshot", c.snapshot}, {"motion", c.motion}};
        AppModel& m = rig.start();
        rig.armOrFail();
        // The motion trigger starts the camera itself when it is on.
        EXPECT_EQ(rig.camera->starts, c.startsForPhotographs + (c.motion ? 1 : 0));
        EXPECT_EQ(rig.camera->running, c.snapshot || c.motion);
        m.setPasscodeEntry("1234");
        m.disarm();
        // Disarming releases the camera whichever feature started it.
        EXPECT_FALSE(rig.camera->running);
    }
}

TEST(ModelArming, WrongThenRightPasscode) {
    ModelRig rig;
    AppModel& m = rig.start();
    // Makes arming leave a warning, so the test can tell whether a wrong passcode wrongly clears
    // it.
    rig.sleepAssertion->failAcquire = true;
    rig.armOrFail();
    ASSERT_TRUE(m.warningMessage().has_value());
    m.setPasscodeEntry("0000");
    m.disarm();
    EXPECT_TRUE(m.state().isArmed());
    // The entry is emptied after a wrong attempt as well as a right one, so the next attempt
    // starts from nothing.
    EXPECT_EQ(m.passcodeEntry(), "");
    EXPECT_EQ(m.errorMessage(), "Wrong passcode.");
    EXPECT_TRUE(m.warningMessage().has_value()); // kept
    m.setPasscodeEntry("1234");
    m.disarm();
    EXPECT_TRUE(m.state().isDisarmed());
    EXPECT_EQ(m.passcodeEntry(), "");
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    // The warning described the armed state, so it goes when that state ends.
    EXPECT_EQ(m.warningMessage(), std::nullopt);
}

TEST(ModelArming, SetPasscodeOutcomes) {
    struct Case {
        std::string code;
        std::optional<PasscodeError> failure;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"4321", std::nullopt, std::nullopt},
        {"", std::nullopt, "Enter a passcode before saving."},
        {"4321", PasscodeError::keychain(-26002), "Could not save the passcode to your keyring. Try again."},
        {"4321", PasscodeError::cryptoFailure(1),
         "Could not save the passcode: a system random/crypto call failed. Try again."},
    };
    for (const Case& c : cases) {
        ModelRig rig;
        (void)rig.passcodes->clear();
        rig.passcodes->setFailure = c.failure;
        // With no passcode and no screen locker to fall back on, the model asks for a passcode
        // from the start, as the assertion after start requires.
        rig.locker->available = false;
        AppModel& m = rig.start();
        ASSERT_TRUE(m.needsPasscodeSetup());
        m.setErrorMessage("old");
        m.setPasscode(c.code);
        EXPECT_EQ(m.errorMessage(), c.message);
        // Success is the case without a message, so one optional drives three checks: the passcode
        // exists and setup is finished exactly when nothing had to be reported.
        EXPECT_EQ(m.hasPasscode(), !c.message);
        EXPECT_EQ(m.needsPasscodeSetup(), c.message.has_value());
    }
}

// Changing from the settings reports in the settings message, on success too, while setting the
// first passcode reports failures through the error message.
TEST(ModelArming, ChangePasscodeOutcomes) {
    struct Case {
        std::string code;
        std::optional<PasscodeError> failure;
        std::string message;
    };
    const Case cases[] = {
        {"4321", std::nullopt, "Passcode changed."},
        {"", std::nullopt, "Enter a new passcode."},
        {"4321", PasscodeError::keychain(-26002), "Could not change the passcode."},
    };
    for (const Case& c : cases) {
        ModelRig rig;
        rig.passcodes->setFailure = c.failure;
        AppModel& m = rig.start();
        m.setErrorMessage("untouched");
        m.changePasscode(c.code);
        EXPECT_EQ(m.settingsMessage(), c.message);
        // An unrelated error on the main view must survive, whatever the outcome of the change.
        EXPECT_EQ(m.errorMessage(), "untouched");
    }
}

// "Set" in the settings, without a passcode before: the passcode takes effect at once.
TEST(ModelArming, APasscodeSetFromTheSettingsTakesEffect) {
    ModelRig rig;
    (void)rig.passcodes->clear();
    AppModel& m = rig.start(); // the screen lock is on, so no passcode is needed to arm
    ASSERT_FALSE(m.hasPasscode());
    ASSERT_FALSE(m.needsPasscodeSetup());
    m.changePasscode("4321");
    EXPECT_EQ(m.settingsMessage(), "Passcode changed.");
    EXPECT_TRUE(m.hasPasscode());
    rig.armOrFail();
    // Disarming with the new code shows that it is really in use, not just reported as saved.
    m.setPasscodeEntry("4321");
    EXPECT_TRUE(m.disarm());

    // Failing to set one changes nothing.
    ModelRig failing;
    (void)failing.passcodes->clear();
    failing.passcodes->setFailure = PasscodeError::keychain(-26002);
    AppModel& f = failing.start();
    f.changePasscode("4321");
    // A failed save must not leave the model believing there is a passcode, since the owner could
    // not disarm with it.
    EXPECT_FALSE(f.hasPasscode());
}

// A second arm (a script, a shortcut) during the countdown must not restart the camera: that would lose the
// frames kept for the photographs.
TEST(ModelArming, ArmingAgainChangesNothing) {
    ModelRig rig;
    rig.preferences->enabled["snapshot"] = true;
    rig.preferences->grace = 10;
    AppModel& m = rig.start();
    rig.armOrFail();
    ASSERT_EQ(rig.camera->starts, 1);
    // Plants a frame taken before the charger is pulled. Its bytes are compared with the first
    // saved photograph at the end, which would fail if the camera had been restarted and its
    // frames dropped.
    rig.camera->kept.push_back(TimestampedStill{Bytes{0xff, 0xd8, 0xff, 0xd9}, rig.clock->now()});
    rig.power->notify(false);
    ASSERT_TRUE(m.state().isGrace());
    // Remembers how many change notices were sent, so the two extra arm calls can be shown to send
    // none.
    const auto changes = rig.changes.size();
    m.arm();
    m.arm();
    EXPECT_EQ(rig.camera->starts, 1);
    EXPECT_TRUE(m.state().isGrace());
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(rig.changes.size(), changes);
    // The full ten seconds of grace run out here, so the repeated arming neither cancelled nor
    // prolonged the countdown.
    rig.clock->advance(10);
    ASSERT_TRUE(m.state().isFiring());
    ASSERT_FALSE(rig.evidence->saved.empty());
    EXPECT_EQ(rig.evidence->saved.front().jpeg, (Bytes{0xff, 0xd8, 0xff, 0xd9})) << "the kept frame survived";
}

TEST(ModelArming, PasscodeCannotChangeWhileArmed) {
    ModelRig rig;
    AppModel& m = rig.start();
    rig.armOrFail();
    // Drops the notices caused by arming, so that an empty list afterwards means both passcode
    // calls were ignored.
    rig.changes.clear();
    m.setPasscode("9999");
    m.changePasscode("9999");
    EXPECT_TRUE(rig.changes.empty());
    // Asks the store itself, which must still accept the old passcode.
    EXPECT_TRUE(rig.passcodes->verify("1234"));
}

// The sensitivity test runs the camera at a high rate. Arming has to end the test and drop that
// rate, or it would carry over into the armed state.
TEST(ModelArming, ArmingEndsACalibration) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.startCalibration();
    ASSERT_TRUE(m.isCalibrating());
    rig.armOrFail();
    EXPECT_FALSE(m.isCalibrating());
    EXPECT_FALSE(rig.camera->highRate);
}

} // namespace
} // namespace brelt::testing

namespace brelt::testing {
namespace {

TEST(ModelCamera, ACameraThatStopsWhileWatchingIsReportedAfterFiveSecondsAndClearedWhenItComesBack) {
    const std::string stopped = "Armed, but: The camera stopped, so movement is not being watched.";
    ModelRig rig;
    rig.preferences->enabled["motion"] = true;
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.camera->delivering(false);
    // Stops just short of the limit; the next 0.2 seconds bring the silence to 5.1 and past it.
    rig.clock->advance(4.9);
    EXPECT_EQ(m.warningMessage(), std::nullopt);
    rig.clock->advance(0.2);
    EXPECT_EQ(m.warningMessage(), stopped);
    // One line for the loss and, further down, a second for the recovery: the journal keeps both
    // although the warning disappears.
    ASSERT_EQ(rig.journal->lines.size(), 1u);
    rig.camera->delivering(true);
    EXPECT_EQ(m.warningMessage(), std::nullopt);
    EXPECT_EQ(rig.journal->lines.size(), 2u);

    // Back within five seconds: nothing to say.
    rig.camera->delivering(false);
    // A gap of 3 seconds is under the limit. The 10 seconds after the return would expose a timer
    // that had been left running.
    rig.clock->advance(3);
    rig.camera->delivering(true);
    rig.clock->advance(10);
    EXPECT_EQ(m.warningMessage(), std::nullopt);
}

// The camera's silence joins the warnings given at arming and leaves them as they were.
TEST(ModelCamera, ACameraSilenceDoesNotHideTheArmingWarnings) {
    const std::string keepAwake = "The system refused the keep-awake request. Keep the lid open — a sleeping "
                                  "laptop cannot hear the charger being pulled.";
    ModelRig rig;
    rig.preferences->enabled["motion"] = true;
    // Gives the arming its own warning, so the test can follow it while the camera's sentence is
    // added after it and taken away again.
    rig.sleepAssertion->failAcquire = true;
    AppModel& m = rig.start();
    rig.armOrFail();
    ASSERT_EQ(m.warningMessage(), "Armed, but: " + keepAwake);
    rig.camera->delivering(false);
    rig.clock->advance(6);
    EXPECT_EQ(m.warningMessage(),
              "Armed, but: " + keepAwake + " The camera stopped, so movement is not being watched.");
    rig.camera->delivering(true);
    // Back to the exact earlier text: recovery removes the camera's sentence and leaves the
    // keep-awake one.
    EXPECT_EQ(m.warningMessage(), "Armed, but: " + keepAwake);
}

TEST(ModelCamera, OnlyItsOwnWarningAndOnlyWhileMovementIsWatched) {
    ModelRig rig;
    rig.preferences->enabled["snapshot"] = true; // the camera runs for photographs only
    rig.sleepAssertion->failAcquire = true;
    AppModel& m = rig.start();
    rig.armOrFail();
    // Taken as a snapshot because the wording does not matter here, just that neither the silence
    // nor the return of the camera alters it.
    const auto other = m.warningMessage();
    ASSERT_TRUE(other.has_value());
    rig.camera->delivering(false);
    rig.clock->advance(6);
    EXPECT_EQ(m.warningMessage(), other) << "no movement is being watched";
    rig.camera->delivering(true);
    EXPECT_EQ(m.warningMessage(), other) << "another warning is left alone";

    // Disarmed: nothing is watched either.
    ModelRig idle;
    // Movement is switched on but the model is never armed, so six seconds of silence must pass
    // without a warning.
    idle.preferences->enabled["motion"] = true;
    AppModel& quiet = idle.start();
    idle.camera->delivering(false);
    idle.clock->advance(6);
    EXPECT_EQ(quiet.warningMessage(), std::nullopt);
}

} // namespace
} // namespace brelt::testing
