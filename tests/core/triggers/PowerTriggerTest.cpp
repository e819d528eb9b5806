// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/PowerTrigger.h"

#include "SensorFakes.h"

#include <gtest/gtest.h>

#include <string>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Steps: 'A' = a notification reporting AC power, 'B' = one reporting battery, 's' = stop, 'S' = start,
// 'u' = unplugged while stopped (the monitor's state changes, no notification reaches the trigger).
int firesFor(bool onACAtStart, const std::string& steps) {
    auto monitor = std::make_shared<FakePowerMonitor>();
    // Set before start, because the state at that moment is what the first notification is
    // compared with.
    monitor->onAC = onACAtStart;
    auto trigger = std::make_shared<PowerTrigger>(monitor, 0);
    int fires = 0;
    // Kept in a variable so that a restart by 'S' goes on adding to the same count.
    auto onFire = [&](const TriggerID& id) {
        EXPECT_EQ(id, TriggerID("power"));
        ++fires;
    };
    trigger->start(onFire);
    for (char step : steps) {
        switch (step) {
        case 'A':
            monitor->notify(true);
            break;
        case 'B':
            monitor->notify(false);
            break;
        case 's':
            trigger->stop();
            break;
        case 'S':
            EXPECT_TRUE(trigger->start(onFire));
            break;
        case 'u':
            // Changes the field directly instead of calling notify, so the trigger can learn of it
            // only by asking at the next start.
            monitor->onAC = false;
            break;
        }
    }
    return fires;
}

TEST(PowerTrigger, FiresOncePerUnplugging) {
    struct Case {
        const char* name;
        bool onAC;
        const char* steps;
        int fires;
    };
    // A fire needs a change from AC to battery. In "BBAB" the first two reports repeat the state
    // at start, A plugs in and the last B fires, giving 1. In "suSB" the restart already finds
    // battery, so the B that follows is no change and gives 0.
    const Case cases[] = {
        {"unplug", true, "B", 1},
        {"repeated battery reports", true, "BBB", 1},
        {"unplug, plug, unplug", true, "BAB", 2},
        {"AC while on AC", true, "AAA", 0},
        {"started on battery, nothing until plugged and pulled", false, "BBAB", 1},
        {"unplugged while stopped does not fire at restart", true, "suSB", 0},
        {"stop silences", true, "sB", 0},
        {"restart on AC watches again", true, "BsASB", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firesFor(c.onAC, c.steps), c.fires) << c.name;
    }
}

TEST(PowerTrigger, ContractValues) {
    auto monitor = std::make_shared<FakePowerMonitor>();
    auto trigger = std::make_shared<PowerTrigger>(monitor, 7.5);
    EXPECT_EQ(trigger->identifier(), "power");
    EXPECT_TRUE(trigger->isAvailable());
    EXPECT_TRUE(trigger->isEnabled());
    EXPECT_EQ(trigger->graceSeconds(), 7.5);
    EXPECT_TRUE(trigger->canFireNow());
    monitor->onAC = false;
    // On battery there is no plug left to pull, so arming would be pointless until AC returns.
    EXPECT_FALSE(trigger->canFireNow());
    trigger->stop(); // never started: harmless
}

TEST(PowerTrigger, SecondStartReplacesTheCallback) {
    auto monitor = std::make_shared<FakePowerMonitor>();
    auto trigger = std::make_shared<PowerTrigger>(monitor, 0);
    int first = 0, second = 0;
    trigger->start([&](const TriggerID&) { ++first; });
    trigger->start([&](const TriggerID&) { ++second; });
    monitor->notify(false);
    // One notification, one call: the second start replaces the first callback instead of adding
    // to it.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(PowerTrigger, GoneTriggerIgnoresNotifications) {
    auto monitor = std::make_shared<FakePowerMonitor>();
    int fires = 0;
    {
        // The end of this scope drops the test's only reference to a trigger that was not stopped,
        // while the monitor lives on. Its later notification must not reach the callback; fires is
        // declared outside so that the count can still be read.
        auto trigger = std::make_shared<PowerTrigger>(monitor, 0);
        trigger->start([&](const TriggerID&) { ++fires; });
    }
    monitor->notify(false);
    EXPECT_EQ(fires, 0);
}

} // namespace
