// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/LidSwitchTrigger.h"
#include "SensorFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace brelt::testing {
namespace {

// Takes one trigger through absence, arming, firing, stopping and restarting on a single fake
// switch, whose state carries over from step to step. A fire needs the lid to go from open to shut
// while the trigger is started, so repeated reports of a shut lid stay quiet. The order of the
// steps matters: the restart at the end relies on the lid having been left shut.
TEST(LidSwitchTrigger, FiresOncePerClosingAndOnlyFromAnOpenLid) {
    auto lid = std::make_shared<FakeLidSwitch>();
    auto trigger = std::make_shared<LidSwitchTrigger>(lid, 5);
    EXPECT_EQ(trigger->id(), TriggerID("lid"));
    EXPECT_FALSE(trigger->isAvailable()) << "no lid, no trigger";
    lid->present = true;
    EXPECT_TRUE(trigger->isAvailable());
    EXPECT_TRUE(trigger->canFireNow());
    lid->closed = true;
    EXPECT_FALSE(trigger->canFireNow()) << "a shut lid cannot be shut: open it to arm";
    lid->closed = false;

    std::vector<TriggerID> fired;
    ASSERT_TRUE(trigger->start([&](const TriggerID& id) { fired.push_back(id); }));
    lid->set(false); // a change of something else, the lid still open
    EXPECT_TRUE(fired.empty());
    lid->set(true);
    EXPECT_EQ(fired, std::vector<TriggerID>{TriggerID("lid")});
    lid->set(true); // still shut: not another closing
    lid->set(true);
    EXPECT_EQ(fired.size(), 1u);
    lid->set(false);
    lid->set(true);
    EXPECT_EQ(fired.size(), 2u) << "opened and shut again";

    trigger->stop();
    // This pair would count as a closing while started. It also leaves the lid shut for the
    // restart below.
    lid->set(false);
    lid->set(true);
    EXPECT_EQ(fired.size(), 2u) << "nothing after stop";
    EXPECT_EQ(lid->callback, nullptr);

    // Started while shut: that closing does not count, the next one does.
    fired.clear();
    ASSERT_TRUE(trigger->start([&](const TriggerID& id) { fired.push_back(id); }));
    lid->set(true);
    EXPECT_TRUE(fired.empty());
    lid->set(false);
    lid->set(true);
    EXPECT_EQ(fired.size(), 1u);
}

} // namespace
} // namespace brelt::testing
