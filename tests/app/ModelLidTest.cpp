// SPDX-License-Identifier: GPL-3.0-or-later
// The lid trigger on laptops without a hinge sensor, and a shut lid that does not put an armed laptop to
// sleep.
#include "ModelRig.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

TEST(ModelLid, TheSourceIsTheHingeWhereThereIsOneElseTheSwitch) {
    struct Case {
        const char* name;
        bool hinge;
        bool lid;
        bool available;
        bool isSwitch;
    };
    const Case cases[] = {
        {"a hinge sensor", true, true, true, false},
        {"no hinge sensor, a lid", false, true, true, true},
        {"neither", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.lidSensor->available = c.hinge;
        rig.lidSwitch->present = c.lid;
        rig.preferences->enabled["lid"] = true;
        AppModel& m = rig.start();
        EXPECT_EQ(m.lidAvailable(), c.available);
        EXPECT_EQ(m.lidIsSwitch(), c.isSwitch);
        EXPECT_EQ(m.lidEnabled(), c.available) << "unavailable is off";
    }
}

// A laptop with a lid switch, the lid trigger on, on battery: the lid is the only trigger.
struct LidRig : ModelRig {
    LidRig() {
        lidSensor->available = false;
        lidSwitch->present = true;
        preferences->enabled = {{"power", false}, {"lid", true}};
        power->onAC = false;
    }
};

TEST(ModelLid, AShutLidFiresTheAlarmAndIsHeldWhileWatched) {
    LidRig rig;
    rig.preferences->grace = 5;
    AppModel& m = rig.start();
    EXPECT_FALSE(rig.lidSwitchHold->held);
    rig.armOrFail();
    EXPECT_TRUE(rig.lidSwitchHold->held) << "logind must not suspend on the closing the trigger watches for";
    EXPECT_EQ(rig.lidSwitchHold->holds, std::vector<std::string>{"Brelt armed"});
    rig.lidSwitch->set(true);
    ASSERT_TRUE(m.state().isGrace());
    EXPECT_TRUE(rig.lidSwitchHold->held) << "held through the countdown";
    m.setPasscodeEntry("1234");
    ASSERT_TRUE(m.disarm());
    EXPECT_FALSE(rig.lidSwitchHold->held);
    EXPECT_EQ(rig.lidSwitchHold->releases, std::vector<bool>{true})
        << "disarmed with the lid shut: it may sleep";

    // A shut lid cannot be shut: arming is refused with the hint to open it.
    m.arm();
    EXPECT_TRUE(m.state().isDisarmed());
    EXPECT_EQ(m.errorMessage(), "Open the lid further to arm, or switch on another trigger in Settings.");
    EXPECT_FALSE(rig.lidSwitchHold->held);
}

TEST(ModelLid, NoHoldWithoutTheLidTrigger) {
    LidRig rig;
    rig.preferences->enabled = {{"power", true}, {"lid", false}};
    rig.power->onAC = true;
    rig.start();
    rig.armOrFail();
    EXPECT_TRUE(rig.lidSwitchHold->holds.empty());
}

TEST(ModelLid, WhileFiringTheLidFollowsTheKeepAwakeSetting) {
    for (const bool keepAwake : {false, true}) {
        SCOPED_TRACE(keepAwake);
        LidRig rig;
        rig.lidSleep->available = keepAwake;
        AppModel& m = rig.start();
        rig.armOrFail();
        rig.lidSwitch->set(true);
        rig.clock->runDue();
        ASSERT_TRUE(m.state().isFiring());
        EXPECT_FALSE(rig.lidSwitchHold->held) << "the watch is over";
        // Kept awake: the keep-awake hold has the lid now, so nothing may ask to suspend; else the laptop
        // sleeps as it did without Brelt.
        EXPECT_EQ(rig.lidSwitchHold->releases, std::vector<bool>{!keepAwake});
        EXPECT_EQ(rig.lidSleep->holds.size(), keepAwake ? 1u : 0u);
    }
}

// The siren is the first thing at the firing: what only updates the lid's holds and the panel's warning asks
// the services, and comes after it.
TEST(ModelLid, TheSirenStartsBeforeTheLidIsLetGo) {
    LidRig rig;
    AppModel& m = rig.start();
    rig.armOrFail();
    bool heldAtSiren = false;
    rig.player->onStart = [&] { heldAtSiren = rig.lidSwitchHold->held; };
    rig.lidSwitch->set(true);
    ASSERT_TRUE(m.state().isFiring());
    rig.clock->runDue();
    EXPECT_EQ(rig.player->starts, 1);
    EXPECT_TRUE(heldAtSiren) << "the lid's block is still held when the siren starts";
    EXPECT_FALSE(rig.lidSwitchHold->held) << "and let go right after";
    EXPECT_EQ(rig.lidSwitchHold->releases, std::vector<bool>{true});
}

} // namespace
} // namespace brelt::testing
