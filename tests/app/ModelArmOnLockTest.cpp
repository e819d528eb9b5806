// SPDX-License-Identifier: GPL-3.0-or-later
// Arming when the owner's screen locks.
#include "ModelRig.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

TEST(ModelArmOnLock, TheScreenLockArmsAndTheUnlockDisarms) {
    ModelRig rig;
    rig.preferences->enabled["armOnLock"] = true;
    rig.preferences->grace = 5;
    AppModel& m = rig.start();
    ASSERT_TRUE(m.armOnLock());
    rig.unlocks->lock();
    ASSERT_TRUE(m.state().isArmed());
    EXPECT_TRUE(rig.journal->contains("The screen locked: armed."));
    rig.unlocks->lock();
    EXPECT_TRUE(m.state().isArmed()) << "a second lock changes nothing";
    rig.unlocks->unlock();
    EXPECT_TRUE(m.state().isDisarmed());
}

TEST(ModelArmOnLock, OffByDefaultAndOnlyWhenDisarmed) {
    {
        ModelRig rig;
        AppModel& m = rig.start();
        EXPECT_FALSE(m.armOnLock());
        rig.unlocks->lock();
        EXPECT_TRUE(m.state().isDisarmed());
    }
    {
        // The lock that firing itself asks for: reported late, after the owner already disarmed.
        ModelRig rig;
        rig.preferences->enabled["armOnLock"] = true;
        AppModel& m = rig.start();
        rig.armOrFail();
        rig.power->notify(false);
        ASSERT_TRUE(m.state().isFiring());
        rig.unlocks->lock();
        EXPECT_TRUE(m.state().isFiring()) << "a lock while firing changes nothing";
        m.setPasscodeEntry("1234");
        ASSERT_TRUE(m.disarm());
        rig.clock->advance(2);
        rig.unlocks->lock();
        EXPECT_TRUE(m.state().isDisarmed()) << "Brelt's own lock does not arm it again";
        rig.power->notify(true);
        rig.clock->advance(60);
        // Meanwhile the network time corrects a clock that ran an hour fast: no reason to stay unarmed.
        rig.clock->setNow(addSeconds(rig.clock->now(), -3600));
        rig.unlocks->lock();
        EXPECT_TRUE(m.state().isArmed()) << "the owner's next lock does";
    }
}

TEST(ModelArmOnLock, ALockThatCannotArmLeavesAWarningAndAJournalLine) {
    ModelRig rig;
    rig.preferences->enabled["armOnLock"] = true;
    rig.power->onAC = false; // the charger is the only trigger, and it is out
    AppModel& m = rig.start();
    rig.unlocks->lock();
    EXPECT_TRUE(m.state().isDisarmed());
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    ASSERT_TRUE(m.warningMessage());
    EXPECT_TRUE(
        m.warningMessage()->starts_with("The screen locked, but Brelt could not arm: Plug the charger in"))
        << *m.warningMessage();
    EXPECT_TRUE(rig.journal->contains("The screen locked, but Brelt could not arm"));
}

TEST(ModelArmOnLock, TheSwitchIsStoredAndLockedWhileArmed) {
    ModelRig rig;
    AppModel& m = rig.start();
    m.setArmOnLock(true);
    EXPECT_TRUE(rig.preferences->enabled["armOnLock"]);
    rig.armOrFail();
    m.setArmOnLock(false);
    EXPECT_TRUE(m.armOnLock());
}

} // namespace
} // namespace brelt::testing
