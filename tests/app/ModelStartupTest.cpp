// SPDX-License-Identifier: GPL-3.0-or-later
// What the model shows right after start-up, and how it follows the engine and the session.
#include "ModelRig.h"

#include "alerts/NtfyTransport.h"

namespace brelt::testing {
namespace {

TEST(ModelStartup, DefaultsWithNothingStored) {
    ModelRig rig;
    AppModel& m = rig.start();

    EXPECT_TRUE(m.state().isDisarmed());
    EXPECT_TRUE(m.sirenEnabled());
    EXPECT_TRUE(m.screenLockEnabled());
    EXPECT_TRUE(m.powerEnabled());
    EXPECT_FALSE(m.motionEnabled());
    EXPECT_FALSE(m.lidEnabled());
    EXPECT_FALSE(m.snapshotEnabled());
    EXPECT_FALSE(m.alertEnabled());
    EXPECT_EQ(m.alertTopic(), "");
    EXPECT_EQ(m.graceSeconds(), 0);
    EXPECT_EQ(m.lidHoldSeconds(), 60);
    EXPECT_DOUBLE_EQ(m.motionSensitivity(), 0.5885919100677789);
    EXPECT_DOUBLE_EQ(m.motionThreshold(), 0.005);
    EXPECT_EQ(m.startupMessage(), std::nullopt);
    EXPECT_EQ(m.settingsMessage(), std::nullopt);
    EXPECT_EQ(m.protectionWarning(), std::nullopt);
    EXPECT_FALSE(m.nothingEnabled());
    EXPECT_TRUE(m.hasPasscode());
    EXPECT_FALSE(m.needsPasscodeSetup());
    EXPECT_FALSE(m.keepsAudibleWithLidClosed());
    EXPECT_EQ(m.lidHelperState(), "");
    EXPECT_FALSE(m.launchAtLogin());
    EXPECT_EQ(m.graceRemaining(), std::nullopt);
    EXPECT_EQ(m.alertSubscribeURL(), "");
    EXPECT_EQ(rig.camera->retainsStills, std::vector<bool>{false});
    // Nothing is written at start.
    EXPECT_EQ(rig.preferences->writes, 0);
    // The observers are running.
    EXPECT_TRUE(rig.unlocks->onUnlock && rig.deferrer->shouldDefer && rig.systemSleep->onWillSleep);
}

TEST(ModelStartup, StoredSwitchesAndNumbersAndUnavailableCapabilities) {
    ModelRig rig;
    rig.preferences->enabled = {{"siren", false}, {"motion", true}, {"lid", true}, {"snapshot", true}};
    rig.preferences->grace = 12;
    rig.preferences->lidHold = 120;
    rig.preferences->threshold = 0.001;
    rig.lidSensor->available = false;
    AppModel& m = rig.start();

    EXPECT_FALSE(m.sirenEnabled());
    EXPECT_TRUE(m.motionEnabled());
    EXPECT_TRUE(m.snapshotEnabled());
    // No hinge sensor: off, and its preference is not even read.
    EXPECT_FALSE(m.lidEnabled());
    EXPECT_EQ(rig.preferences->enabledReads.count("lid"), 0u);
    EXPECT_EQ(m.graceSeconds(), 12);
    EXPECT_EQ(m.lidHoldSeconds(), 120);
    EXPECT_EQ(m.motionSensitivity(), 1);
    EXPECT_EQ(rig.camera->retainsStills, std::vector<bool>{true});
}

// Step order matters: the protection warning is worked out before the passcode requirement is refreshed, so
// at start it goes by "is there a passcode" alone.
TEST(ModelStartup, PasscodeRequirement) {
    struct Case {
        const char* name;
        bool passcode;
        bool lockAvailable;
        bool lockOn;
        bool onAC;
        bool needsSetup;
        bool warningShown;
    };
    const Case cases[] = {
        {"passcode, on battery", true, true, true, false, false, true},
        {"no passcode, lock on", false, true, true, true, false, false},
        {"no passcode, lock on, on battery", false, true, true, false, false, false},
        {"no passcode, lock unavailable, on battery", false, false, true, false, true, false},
        {"no passcode, lock switched off", false, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        if (!c.passcode) {
            (void)rig.passcodes->clear();
        }
        rig.locker->available = c.lockAvailable;
        rig.preferences->enabled["screen-lock"] = c.lockOn;
        rig.power->onAC = c.onAC;
        AppModel& m = rig.start();
        EXPECT_EQ(m.hasPasscode(), c.passcode);
        EXPECT_EQ(m.needsPasscodeSetup(), c.needsSetup);
        EXPECT_EQ(m.protectionWarning().has_value(), c.warningShown);
    }
}

TEST(ModelStartup, PhoneAlertDecisions) {
    enum class Stored { topic, none, locked };
    struct Case {
        const char* name;
        bool preference;
        Stored stored;
        bool failMint;
        bool enabled;
        const char* topic;
        std::optional<std::string> message;
        bool preferenceAfter;
    };
    const Case cases[] = {
        {"on, topic stored", true, Stored::topic, false, true, "abc", std::nullopt, true},
        {"on, keyring locked", true, Stored::locked, false, false, "",
         "Phone alerts are paused: the alert link could not be read. Your existing link is intact — switch "
         "alerts off and on once you are logged in.",
         true},
        {"on, no topic", true, Stored::none, false, true, "minted1",
         "Your alert link was missing, so a new one was created. Re-subscribe on your phone.", true},
        {"on, no topic, mint fails", true, Stored::none, true, false, "",
         "Phone alerts are off: a new alert link could not be created.", false},
        {"off, topic stored", false, Stored::topic, false, false, "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.preferences->enabled["alert"] = c.preference;
        rig.topics->topic = c.stored == Stored::none ? std::nullopt : std::optional<std::string>("abc");
        rig.topics->unreadable = c.stored == Stored::locked;
        rig.topics->failCreate = c.failMint;
        AppModel& m = rig.start();
        EXPECT_EQ(m.alertEnabled(), c.enabled);
        EXPECT_EQ(m.alertTopic(), c.topic);
        EXPECT_EQ(m.startupMessage(), c.message);
        EXPECT_EQ(rig.preferences->enabled["alert"], c.preferenceAfter);
        if (c.stored == Stored::locked) {
            EXPECT_EQ(rig.topics->topic, "abc"); // nothing replaced the unreadable link
        }
        if (c.enabled) {
            // The alarm's alert goes to the topic shown.
            m.sendTestAlert();
            rig.clock->runDue();
            ASSERT_FALSE(rig.http->requests.empty());
            EXPECT_EQ(rig.http->requests.back().url, std::string("https://ntfy.sh/") + c.topic);
        }
    }
}

TEST(ModelStartup, LoginItemStatus) {
    struct Case {
        LoginItemStatus status;
        bool shown;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {LoginItemStatus::enabled, true, std::nullopt},
        {LoginItemStatus::requiresApproval, true,
         "Brelt's autostart entry is switched off in your desktop's start-up settings. Switch it on there to "
         "start Brelt at login."},
        {LoginItemStatus::notRegistered, false, std::nullopt},
        {LoginItemStatus::notFound, false, std::nullopt},
    };
    for (const Case& c : cases) {
        ModelRig rig;
        rig.loginItem->current = c.status;
        AppModel& m = rig.start();
        EXPECT_EQ(m.launchAtLogin(), c.shown);
        EXPECT_EQ(m.settingsMessage(), c.message);
    }
}

TEST(ModelStartup, TheKeepAwakeSwitchShowsWhetherTheHelperIsInPlace) {
    ModelRig rig;
    rig.lidSleep->available = true;
    EXPECT_TRUE(rig.start().keepsAudibleWithLidClosed());
}

TEST(ModelStartup, NtfyServerPreference) {
    struct Case {
        std::string value;
        std::string base;
        std::string android;
        std::string host;
    };
    const Case cases[] = {
        {"", "https://ntfy.sh", "ntfy://ntfy.sh/t0p1c", "ntfy.sh"},
        {"https://push.example.org", "https://push.example.org", "ntfy://push.example.org/t0p1c",
         "push.example.org"},
        {"https://push.example.org/", "https://push.example.org", "ntfy://push.example.org/t0p1c",
         "push.example.org"},
        {"HTTP://10.0.0.5:8080", "http://10.0.0.5:8080", "ntfy://10.0.0.5:8080/t0p1c?secure=false",
         "10.0.0.5:8080"},
        {"http://[::1]:2586", "http://[::1]:2586", "ntfy://[::1]:2586/t0p1c?secure=false", "[::1]:2586"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ModelRig rig;
        if (!c.value.empty()) {
            rig.preferences->texts["ntfyServer"] = c.value;
        }
        rig.preferences->enabled["alert"] = true;
        rig.topics->topic = "t0p1c";
        AppModel& m = rig.start();
        EXPECT_TRUE(m.alertEnabled());
        EXPECT_EQ(m.startupMessage(), std::nullopt);
        EXPECT_EQ(m.alertSubscribeURL(), c.base + "/t0p1c");
        EXPECT_EQ(m.pairingPayload(PairingTarget::iPhone), c.base + "/t0p1c");
        EXPECT_EQ(m.pairingPayload(PairingTarget::android), c.android);
        m.copyAlertTopic();
        EXPECT_EQ(m.settingsMessage(),
                  "Topic copied. In the ntfy app tap +, leave the server as " + c.host + ", and paste it.");
        rig.http->answers.push_back(AlertTransportError::network());
        m.sendTestAlert();
        rig.clock->runDue();
        ASSERT_EQ(rig.http->requests.size(), 1u);
        EXPECT_EQ(rig.http->requests[0].url, c.base + "/t0p1c");
        EXPECT_EQ(m.settingsMessage(), "Could not reach " + c.host + ". Check the network and try again.");
        EXPECT_TRUE(rig.journal->lines.empty());
    }
}

// A server set by hand that is not a valid address: phone alerts stay off rather than going to the public
// server, and the owner is told. The journal line never carries the value: a URL may hold a password.
TEST(ModelStartup, AnInvalidNtfyServerKeepsPhoneAlertsOff) {
    const std::string off =
        "Phone alerts are off: the ntfy server in the preferences is not a valid address.";
    for (const char* value :
         {"https://user:secret@push.example.org", "https://push.example.org/ntfy",
          "https://push.example.org?x=1", "https://push.example.org#x", "ftp://push.example.org",
          "push.example.org", "https://", "https://push.example.org:0", "https://push.example.org:99999",
          "https://push..example.org"}) {
        SCOPED_TRACE(value);
        ModelRig rig;
        rig.preferences->texts["ntfyServer"] = value;
        rig.preferences->enabled["alert"] = true;
        rig.topics->topic = "t0p1c";
        AppModel& m = rig.start();
        EXPECT_FALSE(m.alertEnabled());
        EXPECT_EQ(m.startupMessage(), off);
        EXPECT_TRUE(rig.preferences->enabled.at("alert")) << "the owner's switch stays as it was";
        m.setAlertEnabled(true);
        EXPECT_FALSE(m.alertEnabled());
        EXPECT_EQ(m.settingsMessage(), off);
        // Nothing is sent anywhere, not even when the alarm fires.
        m.sendTestAlert();
        rig.armOrFail();
        rig.unplug();
        rig.clock->advance(10);
        EXPECT_TRUE(rig.http->requests.empty());
        ASSERT_EQ(rig.journal->lines.size(), 1u);
        EXPECT_EQ(rig.journal->lines[0].find("secret"), std::string::npos);
        EXPECT_EQ(rig.journal->lines[0].find("push"), std::string::npos);
    }
}

TEST(ModelStartup, PairingTargets) {
    EXPECT_EQ(Pairing::fromRawValue("android"), PairingTarget::android);
    EXPECT_EQ(Pairing::fromRawValue("iPhone"), PairingTarget::iPhone);
    EXPECT_EQ(Pairing::fromRawValue("Android"), std::nullopt);
    EXPECT_EQ(Pairing::fromRawValue("iphone"), std::nullopt);
    EXPECT_EQ(Pairing::label(PairingTarget::android), "Android");
    ModelRig rig;
    AppModel& m = rig.start();
    EXPECT_EQ(m.pairingPayload(PairingTarget::iPhone), "");
    EXPECT_EQ(m.pairingPayload(PairingTarget::android), "");
}

TEST(ModelReactions, SessionUnlockDisarmsAndStopsThePhotographCamera) {
    ModelRig rig;
    rig.preferences->enabled["snapshot"] = true;
    AppModel& m = rig.start();
    rig.armOrFail();
    EXPECT_TRUE(rig.camera->running);
    m.setPasscodeEntry("12");
    m.setErrorMessage("Wrong passcode.");
    rig.unlocks->unlock();
    EXPECT_TRUE(m.state().isDisarmed());
    EXPECT_FALSE(rig.camera->running);
    EXPECT_EQ(m.passcodeEntry(), "");
    EXPECT_EQ(m.errorMessage(), std::nullopt);

    // Disarmed already: nothing changes.
    rig.changes.clear();
    rig.unlocks->unlock();
    EXPECT_TRUE(rig.changes.empty());
}

TEST(ModelReactions, UnlockWithTheScreenLockOffDoesNotDisarm) {
    ModelRig rig;
    rig.preferences->enabled["screen-lock"] = false;
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.unlocks->unlock();
    EXPECT_TRUE(m.state().isArmed());
}

TEST(ModelReactions, SirenIndicatorFollowsTheFiringPass) {
    ModelRig rig;
    AppModel& m = rig.start();
    rig.armOrFail();
    rig.unplug();
    EXPECT_TRUE(m.isFiring());
    EXPECT_TRUE(m.isSirenSounding());
    EXPECT_EQ(rig.locker->locks, 1);
    m.setPasscodeEntry("1234");
    m.disarm();
    EXPECT_FALSE(m.isSirenSounding());
    rig.clock->runDue();
    EXPECT_EQ(rig.audio->restored.size(), 1u);

    // A player that cannot start: the indicator says so.
    rig.player->startFails = true;
    rig.power->notify(true);
    rig.armOrFail();
    rig.unplug();
    EXPECT_TRUE(m.isFiring());
    EXPECT_FALSE(m.isSirenSounding());
}

TEST(ModelReactions, SleepWhileFiringSendsTheNoticeAndWakeFiresAgain) {
    ModelRig rig;
    rig.preferences->enabled["alert"] = true;
    rig.preferences->enabled["silenceAlert"] = false; // only the sleep notice is counted here
    rig.topics->topic = "abc";
    AppModel& m = rig.start();
    EXPECT_FALSE(rig.deferrer->shouldDefer());
    rig.armOrFail();
    // Armed, not firing: no notice, no deferral.
    rig.systemSleep->onWillSleep();
    rig.clock->runDue();
    EXPECT_TRUE(rig.http->requests.empty());
    EXPECT_FALSE(rig.deferrer->shouldDefer());

    rig.unplug();
    rig.clock->runDue();
    ASSERT_EQ(rig.http->requests.size(), 1u); // the alarm's alert
    EXPECT_TRUE(rig.deferrer->shouldDefer());
    rig.systemSleep->onWillSleep();
    rig.clock->runDue();
    ASSERT_EQ(rig.http->requests.size(), 2u);
    const auto& body = *rig.http->requests[1].body;
    EXPECT_EQ(std::string(body.begin(), body.end()), AlertResponse::sleepNoticeBody);

    rig.systemSleep->onDidWake();
    rig.clock->runDue();
    EXPECT_EQ(rig.locker->locks, 2);
    EXPECT_TRUE(m.isFiring());
}

TEST(ModelReactions, CountdownFromTenToNone) {
    ModelRig rig;
    rig.preferences->grace = 10;
    AppModel& m = rig.start();
    rig.armOrFail();
    std::vector<std::optional<std::int64_t>> shown;
    auto watch = m.subscribe([&](AppProperty p) {
        if (p == AppProperty::graceRemaining) {
            shown.push_back(m.graceRemaining());
        }
    });
    rig.power->notify(false);
    EXPECT_EQ(m.graceRemaining(), 10);
    rig.clock->advance(10.5);
    EXPECT_TRUE(m.isFiring());
    const std::vector<std::optional<std::int64_t>> expected = {10, 9, 8, 7, 6, 5,
                                                               4,  3, 2, 1, 0, std::nullopt};
    EXPECT_EQ(shown, expected);
}

// The countdown reads the state after every tick, so it ends even when its cancel comes too late.
TEST(ModelReactions, CountdownFollowsTheStateNotItsStart) {
    ModelRig rig;
    rig.preferences->grace = 10;
    auto deps = rig.dependencies();
    deps.clock = std::make_shared<CancelIgnoringClock>(rig.clock);
    rig.model = AppModel::make(deps);
    AppModel& m = *rig.model;
    rig.armOrFail();
    rig.power->notify(false);
    rig.clock->advance(2);
    m.setPasscodeEntry("1234");
    m.disarm();
    EXPECT_EQ(m.graceRemaining(), std::nullopt);
    int writes = 0;
    auto watch = m.subscribe([&](AppProperty p) { writes += p == AppProperty::graceRemaining; });
    rig.clock->advance(20);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(m.graceRemaining(), std::nullopt);
    EXPECT_TRUE(m.state().isDisarmed());
}

TEST(ModelReactions, KeepAwakeHoldOnFiringAndReleaseOnEveryOtherChange) {
    ModelRig rig;
    rig.lidSleep->available = true;
    rig.preferences->lidHold = 120;
    rig.preferences->grace = 5;
    AppModel& m = rig.start();
    rig.armOrFail();
    EXPECT_EQ(rig.lidSleep->releases, 1);
    rig.power->notify(false); // grace
    EXPECT_EQ(rig.lidSleep->releases, 2);
    EXPECT_TRUE(rig.lidSleep->holds.empty());
    rig.clock->advance(5);
    EXPECT_EQ(rig.lidSleep->holds, std::vector<double>{120});
    // Wake re-fires the responses without a state change: no new hold.
    rig.systemSleep->onDidWake();
    rig.clock->runDue();
    EXPECT_EQ(rig.lidSleep->holds.size(), 1u);
    m.setPasscodeEntry("1234");
    m.disarm();
    EXPECT_EQ(rig.lidSleep->releases, 3);
}

TEST(ModelReactions, FiringWithoutTheHelperOnlyReleases) {
    ModelRig rig;
    rig.start();
    rig.armOrFail();
    rig.unplug();
    EXPECT_TRUE(rig.lidSleep->holds.empty());
    EXPECT_EQ(rig.lidSleep->releases, 2); // on arming and on firing
}

TEST(ModelReactions, EveryPublishedWriteNotifiesUntilTheHandleIsDropped) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.setErrorMessage("x");
    m.setPasscodeEntry("y");
    m.setNeedsPasscodeSetup(true);
    EXPECT_EQ(rig.changes, (std::vector<AppProperty>{AppProperty::errorMessage, AppProperty::passcodeEntry,
                                                     AppProperty::needsPasscodeSetup}));
    rig.subscription.reset();
    m.setErrorMessage(std::nullopt);
    EXPECT_EQ(rig.changes.size(), 3u);
}

// Work that was under way when the model went away finds nothing and does nothing.
TEST(ModelReactions, PendingCallbacksAfterTheModelIsGone) {
    ModelRig rig;
    rig.preferences->grace = 10;
    rig.preferences->enabled["alert"] = true;
    rig.topics->topic = "abc";
    rig.http->delay = 1;
    AppModel& m = rig.start();
    m.setMotionEnabled(true);
    m.setSnapshotEnabled(true);
    m.setKeepAudibleWithLidClosed(true);
    m.sendTestAlert();
    rig.armOrFail();
    rig.power->notify(false);
    std::weak_ptr<AppModel> weak = rig.model;
    rig.subscription.reset();
    rig.model.reset();
    EXPECT_TRUE(weak.expired());

    rig.camera->answerAccess(true);
    rig.camera->answerAccess(true);
    rig.lidSleep->finishInstall(std::nullopt);
    rig.unlocks->unlock();
    rig.systemSleep->onWillSleep();
    rig.systemSleep->onDidWake();
    EXPECT_FALSE(rig.deferrer->shouldDefer());
    rig.clock->advance(30);
    EXPECT_EQ(rig.preferences->enabled.count("motion"), 0u);
}

} // namespace
} // namespace brelt::testing
