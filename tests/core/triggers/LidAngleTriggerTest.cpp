// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/LidAngleTrigger.h"

#include "SensorFakes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Drives the lid angle trigger through a fake sensor: current is what it reads when asked, and
// deliver hands later readings to the callback that start registered. With a drop of 30, the
// trigger arms from 60 upwards and fires on readings at least 30 below its baseline. The baseline
// is the angle at start or, if that read failed, the first later reading of 60 or more.
constexpr double none = -1; // a failed read in the tables below

// The exact comparison works because the tables use the constant itself and not a computed value.
std::optional<double> reading(double v) {
    return v == none ? std::nullopt : std::optional<double>(v);
}

TEST(LidAngleTrigger, CanFireNowNeedsTheMinimumArmingAngle) {
    struct Case {
        bool available;
        double angle;
        bool expected;
    };
    // 60 is just enough and 59 is not. A failed read blocks arming, and so does an unavailable
    // sensor even when its angle would do.
    const Case cases[] = {
        {true, 59, false}, {true, 60, true}, {true, 120, true}, {true, none, false}, {false, 120, false}};
    for (const Case& c : cases) {
        auto sensor = std::make_shared<FakeLidSensor>();
        sensor->available = c.available;
        sensor->current = reading(c.angle);
        auto trigger = std::make_shared<LidAngleTrigger>(sensor, 30, 0);
        EXPECT_EQ(trigger->minimumArmingAngle(), 60);
        EXPECT_EQ(trigger->canFireNow(), c.expected) << c.angle;
        EXPECT_EQ(trigger->isAvailable(), c.available);
    }
}

TEST(LidAngleTrigger, FiresOnEveryReadingFarEnoughBelowTheBaseline) {
    struct Case {
        const char* name;
        double atStart;
        std::vector<double> readings;
        // Needs one entry per reading, because the loop below indexes it by the reading's
        // position.
        std::vector<bool> fires; // per reading
    };
    // In the fourth row 40 and 59 are too low to become the baseline and 60 does; 31 is then 29
    // below and stays quiet, 30 is 30 below and fires. In the third, a baseline raised to 130
    // would make 95 fire.
    const Case cases[] = {
        {"exactly 30 below fires", 110, {80}, {true}},
        {"29 below does not", 110, {81}, {false}},
        {"opening wider does not raise the baseline", 110, {130, 95, 80}, {false, false, true}},
        {"unreadable at start: low readings ignored, first 60+ is the baseline",
         none,
         {40, none, 59, 60, 31, 30},
         {false, false, false, false, false, true}},
        {"no latch: held closed fires on every reading", 110, {70, 70, 70}, {true, true, true}},
        {"failed reads are skipped", 110, {none, 80}, {false, true}},
    };
    for (const Case& c : cases) {
        auto sensor = std::make_shared<FakeLidSensor>();
        sensor->current = reading(c.atStart);
        auto trigger = std::make_shared<LidAngleTrigger>(sensor, 30, 0);
        int fires = 0;
        ASSERT_TRUE(trigger->start([&](const TriggerID& id) {
            EXPECT_EQ(id, TriggerID("lid"));
            ++fires;
        }));
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            // Counting the difference judges each reading alone, so a missing fire cannot be made
            // up for by an extra one later.
            const int before = fires;
            sensor->deliver(reading(c.readings[i]));
            EXPECT_EQ(fires - before, c.fires[i] ? 1 : 0) << c.name << ", reading #" << i;
        }
    }
}

TEST(LidAngleTrigger, RestartTakesAFreshBaseline) {
    auto sensor = std::make_shared<FakeLidSensor>();
    sensor->current = 110;
    auto trigger = std::make_shared<LidAngleTrigger>(sensor, 30, 0);
    int fires = 0;
    trigger->start([&](const TriggerID&) { ++fires; });
    trigger->stop();
    EXPECT_FALSE(sensor->callback);
    sensor->current = 90;
    trigger->start([&](const TriggerID&) { ++fires; });
    // Against the old baseline of 110 this would fire; against the fresh 90 it is only 10 below.
    // The 60 that follows is exactly 30 below.
    sensor->deliver(80);
    EXPECT_EQ(fires, 0);
    sensor->deliver(60);
    EXPECT_EQ(fires, 1);
}

TEST(LidAngleTrigger, StartsSwitchedOff) {
    auto trigger = std::make_shared<LidAngleTrigger>(std::make_shared<FakeLidSensor>(), 30, 4);
    EXPECT_FALSE(trigger->isEnabled());
    EXPECT_EQ(trigger->identifier(), "lid");
    EXPECT_EQ(trigger->graceSeconds(), 4);
}

} // namespace
