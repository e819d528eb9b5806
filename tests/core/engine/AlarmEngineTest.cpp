// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/AlarmEngine.h"

#include "Fakes.h"
#include "ManualClock.h"
#include "Printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace brelt;
using namespace brelt::testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// Drives the alarm engine through arming, grace, firing and disarming, and checks the order of its
// effects as well as its states. A rig owns the fakes and shares them with the engine, so a test
// prepares them, builds the engine and afterwards reads their counters. A trigger's report changes
// the state at once, while responses fire and reset only when the manual clock is advanced or told
// to run what is due. Triggers and responses write to one common log, which makes their calls
// comparable in order. Tests that loop over cases build a fresh rig for each, so that no count
// carries over.
struct EngineRig {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakePasscodeStore> passcodes = std::make_shared<FakePasscodeStore>("1234");
    std::shared_ptr<FakeSleepAssertion> sleep = std::make_shared<FakeSleepAssertion>();
    std::shared_ptr<FakeTrigger> power = std::make_shared<FakeTrigger>("power", log);
    std::shared_ptr<FakeTrigger> lid = std::make_shared<FakeTrigger>("lid", log);
    std::shared_ptr<FakeResponse> siren = std::make_shared<FakeResponse>("siren", log);
    std::shared_ptr<FakeResponse> screenLock = std::make_shared<FakeResponse>("screen-lock", log);
    std::shared_ptr<FakeResponse> snapshot = std::make_shared<FakeResponse>("snapshot", log);
    std::vector<AlarmState> states;
    int firedPasses = 0;

    // Call this after replacing or marking the fakes: the engine takes the pointers as they are
    // now and drops unavailable members while it is built. The order of the lists is the order of
    // starting and firing. Both callbacks hold the rig's address, so the rig must outlive their
    // use.
    std::shared_ptr<AlarmEngine> makeEngine(bool withSleepAssertion = true) {
        auto engine =
            std::make_shared<AlarmEngine>(std::vector<std::shared_ptr<Trigger>>{power, lid},
                                          std::vector<std::shared_ptr<Response>>{siren, screenLock, snapshot},
                                          clock, passcodes, withSleepAssertion ? sleep : nullptr);
        engine->onStateChange = [this](const AlarmState& s) { states.push_back(s); };
        engine->onResponsesFired = [this] { ++firedPasses; };
        return engine;
    }
};

class AlarmEngineTest : public ::testing::Test, public EngineRig {};

TEST_F(AlarmEngineTest, ArmsInOrderHoldingSleepBeforeStartingTriggers) {
    power->grace = 10;
    auto engine = makeEngine();
    std::vector<std::string> order;
    // Replaces the rig's own callback, so `states` stays empty here. It looks at the surroundings
    // at the very moment the new state is announced.
    engine->onStateChange = [&](const AlarmState& s) {
        order.push_back(s.isArmed() ? "armed" : "other");
        order.push_back(sleep->held ? "held" : "not held");
        order.push_back(power->isStarted() ? "started" : "not started");
    };
    // Building the engine already asked the triggers for their availability; those calls are not
    // part of arming.
    log->calls.clear();
    ASSERT_TRUE(engine->arm());
    EXPECT_EQ(engine->state(), AlarmState::armed());
    // A single change is announced, with the sleep hold already taken and the trigger not yet
    // running. A trigger that reports as soon as it starts thus meets an armed engine.
    EXPECT_THAT(order, ElementsAre("armed", "held", "not started"));
    EXPECT_THAT(sleep->reasons, ElementsAre("Brelt armed"));
    EXPECT_TRUE(power->isStarted());
    EXPECT_TRUE(lid->isStarted());
    // Both triggers are questioned before either is started, so a refused arming leaves nothing to
    // stop. The grace period is read right before its trigger starts.
    EXPECT_THAT(log->calls,
                ElementsAre("power.isAvailable", "power.isEnabled", "power.canFireNow", "lid.isAvailable",
                            "lid.isEnabled", "lid.canFireNow", "power.graceSeconds", "power.start",
                            "lid.graceSeconds", "lid.start"));
    EXPECT_FALSE(engine->sleepAssertionFailed());
    EXPECT_TRUE(engine->failedTriggers().empty());
}

TEST_F(AlarmEngineTest, ArmingErrorsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(EngineRig&)> setup;
        AlarmEngineError expected;
    };
    const Case cases[] = {
        {"no passcode and screen lock off",
         [](EngineRig& t) {
             // A missing passcode alone is no error while the screen lock is active, so this case
             // has to take away both ways of disarming.
             t.passcodes = std::make_shared<FakePasscodeStore>();
             t.screenLock->enabled = false;
         },
         AlarmEngineError::noPasscodeSet},
        {"no passcode and screen lock unavailable",
         [](EngineRig& t) {
             t.passcodes = std::make_shared<FakePasscodeStore>();
             t.screenLock->available = false;
         },
         AlarmEngineError::noPasscodeSet},
        {"nothing enabled",
         [](EngineRig& t) {
             t.power->enabled = false;
             t.lid->enabled = false;
         },
         AlarmEngineError::noArmableTrigger},
        {"nothing can fire now",
         [](EngineRig& t) {
             // The two triggers drop out for different reasons, one unable to fire and one
             // unavailable; together they still leave nothing to arm.
             t.power->fireable = false;
             t.lid->available = false;
         },
         AlarmEngineError::noArmableTrigger},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        // The setup must run before the engine is built, because some cases put another passcode
        // store in the rig and the engine keeps the one it is given.
        c.setup(rig);
        auto engine = rig.makeEngine();
        auto result = engine->arm();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        EXPECT_EQ(engine->state(), AlarmState::disarmed()) << c.name;
        // A refusal comes before the state changes, so observers never see a short armed period,
        // unlike when the triggers fail to start.
        EXPECT_TRUE(rig.states.empty()) << c.name;
        EXPECT_EQ(rig.sleep->acquireCount, 0) << c.name;
        EXPECT_EQ(rig.power->startCount + rig.lid->startCount, 0) << c.name;
    }
}

TEST_F(AlarmEngineTest, NoPasscodeButActiveScreenLockArms) {
    passcodes = std::make_shared<FakePasscodeStore>();
    auto engine = makeEngine();
    // Unlocking the screen can disarm in place of a passcode, so the user is not locked out.
    EXPECT_TRUE(engine->arm());
    EXPECT_EQ(engine->state(), AlarmState::armed());
}

TEST_F(AlarmEngineTest, ArmingWhileArmedIsANoOpThatKeepsDiagnostics) {
    lid->failStart = true;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    states.clear();
    ASSERT_TRUE(engine->arm());
    EXPECT_TRUE(states.empty());
    // The failure from the first arming must still be readable; clearing it on the second call
    // would hide that the lid is not watched.
    EXPECT_THAT(engine->failedTriggers(), ElementsAre("lid"));
    EXPECT_EQ(power->startCount, 1);
}

TEST_F(AlarmEngineTest, PartialStartSucceedsAndNamesTheFailure) {
    power->failStart = true;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    EXPECT_EQ(engine->state(), AlarmState::armed());
    // One running trigger is enough to stay armed; the other is only named as failed.
    EXPECT_THAT(engine->failedTriggers(), ElementsAre("power"));
    EXPECT_TRUE(sleep->held);
}

TEST_F(AlarmEngineTest, NoTriggerStartedRollsBack) {
    power->failStart = true;
    lid->failStart = true;
    auto engine = makeEngine();
    auto result = engine->arm();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AlarmEngineError::noTriggerStarted);
    // The armed state is announced before the triggers start, so a failed start has to be taken
    // back with a second change.
    EXPECT_THAT(states, ElementsAre(AlarmState::armed(), AlarmState::disarmed()));
    EXPECT_EQ(sleep->acquireCount, 1);
    EXPECT_EQ(sleep->releaseCount, 1);
    EXPECT_FALSE(sleep->held);
    EXPECT_FALSE(engine->sleepAssertionFailed());
    // The names survive the rollback, so the caller can still tell which triggers failed.
    EXPECT_THAT(engine->failedTriggers(), ElementsAre("power", "lid"));
}

TEST_F(AlarmEngineTest, SleepHoldFailureIsReportedUntilNextDisarm) {
    sleep->failAcquire = true;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    // Failing to hold off sleep does not prevent arming; it only sets a flag, which the disarm
    // below clears.
    EXPECT_TRUE(engine->sleepAssertionFailed());
    EXPECT_EQ(engine->state(), AlarmState::armed());
    EXPECT_TRUE(engine->disarm("1234"));
    EXPECT_FALSE(engine->sleepAssertionFailed());
}

TEST_F(AlarmEngineTest, ArmsWithoutASleepAssertion) {
    auto engine = makeEngine(false);
    ASSERT_TRUE(engine->arm());
    // Without a sleep assertion there is nothing that could fail, so the flag must stay clear.
    EXPECT_FALSE(engine->sleepAssertionFailed());
    EXPECT_TRUE(engine->disarm("1234"));
}

TEST_F(AlarmEngineTest, GraceSchedulesExactlyTheTriggersPeriodAndIgnoresASecondReport) {
    power->grace = 10;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    const Timestamp t0 = clock->now();
    power->fire();
    // Grace carries an absolute deadline and the trigger that began it. Both must stay the same
    // when the lid reports as well.
    EXPECT_EQ(engine->state(), AlarmState::grace(t0 + 10s, TriggerID("power")));
    EXPECT_THAT(clock->scheduledDelays, ElementsAre(10.0));
    lid->fire();
    EXPECT_EQ(engine->state(), AlarmState::grace(t0 + 10s, TriggerID("power")));
    EXPECT_EQ(clock->scheduledDelays.size(), 1u);

    // The countdown ends at exactly 10 s: nothing at 9.999, firing after one more millisecond.
    clock->advance(9.999);
    EXPECT_TRUE(siren->fired.empty());
    clock->advance(0.001);
    EXPECT_EQ(engine->state(), AlarmState::firing(TriggerID("power")));
    ASSERT_EQ(siren->fired.size(), 1u);
    // The context holds the time of firing, t0 + 10 s, not the time of the trigger's report.
    EXPECT_EQ(siren->fired[0], (AlarmContext{TriggerID("power"), t0 + 10s}));
}

TEST_F(AlarmEngineTest, GracePeriodIsReadAtArming) {
    power->grace = 5;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    // Changing the setting while armed has no effect until the next arming, so 5 and not 30
    // seconds are scheduled.
    power->grace = 30;
    power->fire();
    EXPECT_THAT(clock->scheduledDelays, ElementsAre(5.0));
}

TEST_F(AlarmEngineTest, PasscodeDuringGraceCancelsTheCountdown) {
    power->grace = 10;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    power->fire();
    // A wrong passcode neither ends nor restarts the countdown.
    EXPECT_FALSE(engine->disarm("0000"));
    EXPECT_TRUE(engine->state().isGrace());
    EXPECT_TRUE(engine->disarm("1234"));
    EXPECT_EQ(engine->state(), AlarmState::disarmed());
    // Resets are queued by the disarm and run here; afterwards an empty queue shows that the
    // countdown was cancelled too.
    clock->runDue();
    EXPECT_EQ(clock->pendingCount(), 0u) << "the countdown's work is gone";
    for (const auto& r : {siren, screenLock, snapshot}) {
        EXPECT_TRUE(r->fired.empty());
        // Responses are reset although none has fired, because arming may have prepared them.
        EXPECT_EQ(r->resetCount, 1);
    }
    EXPECT_FALSE(power->isStarted());
    EXPECT_FALSE(sleep->held);

    // Armed again and triggered 5 s later: the old deadline (+10 s) must not end the new countdown (+15 s).
    ASSERT_TRUE(engine->arm());
    clock->advance(5);
    power->fire();
    // The clock now stands at 10.5 s, past the old deadline of 10 but before the new one of 15.
    // The next 5 s bring it to 15.5.
    clock->advance(5.5);
    EXPECT_TRUE(engine->state().isGrace());
    EXPECT_TRUE(siren->fired.empty());
    EXPECT_EQ(firedPasses, 0);
    clock->advance(5);
    EXPECT_TRUE(engine->state().isFiring());
}

TEST_F(AlarmEngineTest, StaleGraceWorkWhileArmedChangesNothing) {
    power->grace = 10;
    // Built by hand, because the rig's helper passes the plain clock. With this one the cancelled
    // countdown still comes due.
    auto engine = std::make_shared<AlarmEngine>(
        std::vector<std::shared_ptr<Trigger>>{power}, std::vector<std::shared_ptr<Response>>{siren},
        std::make_shared<CancelIgnoringClock>(clock), passcodes, sleep);
    ASSERT_TRUE(engine->arm());
    power->fire();
    ASSERT_TRUE(engine->disarm("1234"));
    ASSERT_TRUE(engine->arm());
    // The first countdown's work runs now and finds an engine that is armed again. It must
    // recognise that its grace is over and not fire.
    clock->advance(10);
    EXPECT_EQ(engine->state(), AlarmState::armed());
    EXPECT_TRUE(siren->fired.empty());
}

TEST_F(AlarmEngineTest, FiresActiveResponsesInOrderOnALaterTurn) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    // Switched off after arming: which responses take part is decided when they fire, not when the
    // engine is armed.
    screenLock->enabled = false;
    log->calls.clear();
    lid->fire();
    EXPECT_EQ(engine->state(), AlarmState::firing(TriggerID("lid")));
    EXPECT_TRUE(log->calls.empty()) << "responses must not fire inside the trigger's callback";
    // Runs the queued pass. Putting it off lets the trigger's callback return before responses do
    // their work.
    clock->runDue();
    EXPECT_THAT(log->calls, ElementsAre("siren.fire", "snapshot.fire"));
    EXPECT_EQ(firedPasses, 1);
}

// What firing needs is readied while armed, so that the siren sounds without setting up first.
TEST_F(AlarmEngineTest, ArmingPreparesTheActiveResponsesOnceTheTriggersRun) {
    screenLock->enabled = false;
    {
        power->failStart = lid->failStart = true;
        auto engine = makeEngine();
        ASSERT_FALSE(engine->arm());
        // Preparation follows the start of the triggers, so when none starts it is not reached.
        EXPECT_EQ(siren->prepareCount, 0) << "an arming rolled back prepares nothing";
        power->failStart = lid->failStart = false;
    }
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    EXPECT_EQ(siren->prepareCount, 1);
    EXPECT_EQ(snapshot->prepareCount, 1);
    // A response that is switched off is not prepared.
    EXPECT_EQ(screenLock->prepareCount, 0);
    ASSERT_TRUE(engine->arm());
    EXPECT_EQ(siren->prepareCount, 1) << "arming while armed changes nothing";
    engine->disarm("1234");
    clock->runDue();
    EXPECT_EQ(siren->resetCount, 1) << "the reset undoes the preparation";
}

TEST_F(AlarmEngineTest, NoActiveResponseStillReportsThePass) {
    siren->enabled = snapshot->enabled = false;
    screenLock->available = false;
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    power->fire();
    clock->runDue();
    // The callback reports a finished pass, not a response, so an empty pass counts as well.
    EXPECT_EQ(firedPasses, 1);
}

TEST_F(AlarmEngineTest, DisarmBeforeTheFiringTaskRunsFiresNothing) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    power->fire();
    // The disarm comes between the report and the queued pass. The pass must look at the state
    // again when it runs, or the siren would sound on a disarmed engine.
    ASSERT_TRUE(engine->disarm("1234"));
    clock->runDue();
    EXPECT_TRUE(siren->fired.empty());
    EXPECT_EQ(firedPasses, 0);
    EXPECT_EQ(siren->resetCount, 1);
}

// The passcode record is held from arming to disarming (another program cannot swap it meanwhile), and let go
// when arming comes to nothing.
TEST_F(AlarmEngineTest, ThePasscodeRecordIsKeptFromArmingToDisarming) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->arm());
    // The list records each request to keep (true) or let go (false) in order, so it also shows
    // that firing adds none.
    EXPECT_THAT(passcodes->kept, ElementsAre(true));
    power->fire();
    ASSERT_TRUE(engine->disarm("1234"));
    EXPECT_THAT(passcodes->kept, ElementsAre(true, false));

    power->failStart = true;
    lid->failStart = true;
    ASSERT_FALSE(engine->arm());
    // The failed arming adds its own pair: kept on the way in, let go in the rollback.
    EXPECT_THAT(passcodes->kept, ElementsAre(true, false, true, false));
}

TEST_F(AlarmEngineTest, DisarmResetsEveryResponseAndStopsEveryTrigger) {
    // Members that are switched off are included on purpose: they may have been on when the engine
    // was armed, so disarming must not skip them.
    snapshot->enabled = false;
    lid->enabled = false;
    auto engine = makeEngine();
    // A correct passcode on a disarmed engine still performs the whole disarm.
    ASSERT_TRUE(engine->disarm("1234"));
    EXPECT_EQ(power->stopCount, 1);
    EXPECT_EQ(lid->stopCount, 1);
    EXPECT_EQ(sleep->releaseCount, 1);
    // The state was disarmed already, so there is no change to announce.
    EXPECT_TRUE(states.empty());
    log->calls.clear();
    clock->runDue();
    // Triggers were stopped and the sleep hold released within the call itself; only the resets
    // wait for the clock.
    EXPECT_THAT(log->calls, ElementsAre("siren.reset", "screen-lock.reset", "snapshot.reset"));
}

TEST_F(AlarmEngineTest, DisarmByScreenUnlockInEachState) {
    struct Case {
        const char* name;
        bool screenLockActive;
        std::function<void(AlarmEngine&, FakeTrigger&)> reach;
        bool expected;
    };
    // The helpers return void because a fatal assertion needs that. It leaves only the helper, not
    // the test.
    auto toArmed = [](AlarmEngine& e, FakeTrigger&) { ASSERT_TRUE(e.arm()); };
    auto toGrace = [](AlarmEngine& e, FakeTrigger& t) {
        // Grace must be set before arming, since it is read then.
        t.grace = 5;
        ASSERT_TRUE(e.arm());
        t.fire();
        ASSERT_TRUE(e.state().isGrace());
    };
    auto toFiring = [](AlarmEngine& e, FakeTrigger& t) {
        ASSERT_TRUE(e.arm());
        t.fire();
        ASSERT_TRUE(e.state().isFiring());
    };
    auto stayDisarmed = [](AlarmEngine&, FakeTrigger&) {};
    const Case cases[] = {
        {"disarmed", true, stayDisarmed, false},
        {"armed", true, toArmed, true},
        {"grace", true, toGrace, true},
        {"firing", true, toFiring, true},
        {"armed, no lock", false, toArmed, false},
        {"grace, no lock", false, toGrace, false},
        {"firing, no lock", false, toFiring, false},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        // Unlocking proves who is there only if the alarm's own screen lock is active. Otherwise
        // the call returns false and the state stays as it was.
        rig.screenLock->enabled = c.screenLockActive;
        auto engine = rig.makeEngine();
        c.reach(*engine, *rig.power);
        const AlarmState before = engine->state();
        EXPECT_EQ(engine->disarmByScreenUnlock(), c.expected) << c.name;
        EXPECT_EQ(engine->state(), c.expected ? AlarmState::disarmed() : before) << c.name;
    }
}

TEST_F(AlarmEngineTest, ResumeAfterWakeRefiresOnlyWhileFiring) {
    power->grace = 5;
    auto engine = makeEngine();
    engine->resumeAfterWake();
    ASSERT_TRUE(engine->arm());
    engine->resumeAfterWake();
    power->fire();
    engine->resumeAfterWake();
    // Waking up was reported while disarmed, armed and in grace. None of these may have queued a
    // firing or cut the countdown short.
    clock->runDue();
    EXPECT_TRUE(siren->fired.empty());
    EXPECT_EQ(firedPasses, 0);

    clock->advance(5);
    ASSERT_EQ(siren->fired.size(), 1u);
    clock->advance(100);
    engine->resumeAfterWake();
    clock->runDue();
    ASSERT_EQ(siren->fired.size(), 2u);
    EXPECT_EQ(siren->fired[1].trigger, TriggerID("power"));
    // The repeated firing names the original trigger but carries the time of waking, 100 s after
    // the first.
    EXPECT_EQ(siren->fired[1].firedAt, clock->now());
    EXPECT_EQ(firedPasses, 2);
}

TEST_F(AlarmEngineTest, UnavailableMembersAreDroppedAtConstruction) {
    lid->available = false;
    siren->available = false;
    auto engine = makeEngine();
    // Coming back later does not help: the engine sorted its members when it was built and does
    // not ask again for those it dropped.
    lid->available = true;
    siren->available = true;
    ASSERT_TRUE(engine->arm());
    EXPECT_FALSE(lid->isStarted());
    power->fire();
    clock->runDue();
    EXPECT_TRUE(siren->fired.empty());
    ASSERT_TRUE(engine->disarm("1234"));
    // The dropped lid is not even stopped, although a disarm stops triggers that are merely
    // switched off.
    EXPECT_EQ(lid->stopCount, 0);
}

TEST_F(AlarmEngineTest, CallbacksDoNothingOnceTheEngineIsGone) {
    power->grace = 3;
    {
        // This variable holds the only lasting reference, so the engine is destroyed at the end of
        // the block with a countdown still pending and the trigger's callback still set.
        auto engine = makeEngine();
        ASSERT_TRUE(engine->arm());
        power->fire();
    }
    clock->advance(10);
    power->fire();
    EXPECT_TRUE(siren->fired.empty());
}

TEST_F(AlarmEngineTest, DisarmDuringAPassSkipsTheRemainingResponses) {
    auto engine = makeEngine();
    // The siren is first in the list, so its callback disarms while two responses are still to
    // come. The pass must check the state between responses.
    siren->onFire = [&](const AlarmContext&) { engine->disarm("1234"); };
    ASSERT_TRUE(engine->arm());
    power->fire();
    clock->runDue();
    EXPECT_EQ(siren->fired.size(), 1u);
    EXPECT_TRUE(screenLock->fired.empty());
    EXPECT_TRUE(snapshot->fired.empty());
    // The resets queued in the middle of the pass run within the same call, after it.
    EXPECT_EQ(snapshot->resetCount, 1);
    // The callback refers to the local `engine`, which is about to go, while the siren belongs to
    // the rig and outlives it.
    siren->onFire = nullptr;
}

} // namespace
