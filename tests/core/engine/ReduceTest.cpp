// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/AlarmState.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace brelt;
using namespace std::chrono_literals;

namespace {

// Checks reduce, which takes a state, an event and the current time and returns the next state,
// and the equality of states and events that those checks rest on. The time is a fixed constant
// passed in, so expected deadlines are exact sums. A table pairs the four states with arming,
// disarming, triggers and expiry, and the tests after it take up unusual grace periods, early
// expiry and payload comparison.
const Timestamp now = Timestamp(1'700'000'000s);
// Seven seconds differs from the ten that trig10 asks for, so a running countdown cannot be
// mistaken for a newly started one.
const Timestamp u = now + 7s;
const TriggerID power("power");
const TriggerID lid("lid");

struct Row {
    const char* name;
    AlarmState from;
    AlarmEvent event;
    AlarmState expected;
};

TEST(Reduce, TransitionTable) {
    const AlarmState disarmed = AlarmState::disarmed();
    const AlarmState armed = AlarmState::armed();
    // The running countdown and the firing state belong to power while the trigger events carry
    // lid, so the rows reveal which of the two triggers survives a second one.
    const AlarmState grace = AlarmState::grace(u, power);
    const AlarmState firing = AlarmState::firing(power);
    const AlarmEvent arm = AlarmEvent::arm();
    const AlarmEvent disarm = AlarmEvent::disarm();
    const AlarmEvent expired = AlarmEvent::graceExpired();
    const AlarmEvent trig10 = AlarmEvent::triggered(lid, 10);
    const AlarmEvent trig0 = AlarmEvent::triggered(lid, 0);

    const Row rows[] = {
        {"disarmed+arm", disarmed, arm, armed},
        {"disarmed+disarm", disarmed, disarm, disarmed},
        {"disarmed+triggered", disarmed, trig10, disarmed},
        {"disarmed+expired", disarmed, expired, disarmed},
        {"armed+arm", armed, arm, armed},
        {"armed+disarm", armed, disarm, disarmed},
        {"armed+triggered grace", armed, trig10, AlarmState::grace(now + 10s, lid)},
        {"armed+triggered at once", armed, trig0, AlarmState::firing(lid)},
        {"armed+expired", armed, expired, armed},
        {"grace+arm", grace, arm, grace},
        {"grace+disarm", grace, disarm, disarmed},
        {"grace+triggered keeps first", grace, trig0, grace},
        {"grace+expired fires with first trigger", grace, expired, firing},
        {"firing+arm", firing, arm, firing},
        {"firing+disarm", firing, disarm, disarmed},
        {"firing+triggered", firing, trig0, firing},
        {"firing+expired", firing, expired, firing},
    };
    // The checks do not stop at a failure, so one run reports every broken row by its name.
    for (const Row& row : rows) {
        EXPECT_EQ(reduce(row.from, row.event, now), row.expected) << row.name;
    }
}

TEST(Reduce, GraceDeadlineKeepsFractionsAndNonPositiveGraceFiresAtOnce) {
    const AlarmState armed = AlarmState::armed();
    EXPECT_EQ(reduce(armed, AlarmEvent::triggered(TriggerID("motion"), 2.5), now),
              AlarmState::grace(now + 2500ms, TriggerID("motion")));
    EXPECT_EQ(reduce(armed, AlarmEvent::triggered(lid, 0.001), now), AlarmState::grace(now + 1ms, lid));
    // NaN is false in every ordered comparison, so a plain test for g <= 0 would miss it; here it
    // must fire at once like zero and the negatives.
    for (double g : {0.0, -5.0, -0.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(reduce(armed, AlarmEvent::triggered(lid, g), now), AlarmState::firing(lid)) << g;
    }
    // An absurd period saturates rather than wrapping into the past.
    const auto far = reduce(armed, AlarmEvent::triggered(lid, std::numeric_limits<double>::infinity()), now);
    // Has to be an ASSERT, because asGrace() is dereferenced on the next line.
    ASSERT_TRUE(far.isGrace());
    EXPECT_GT(far.asGrace()->until, now);
}

// The time passed in is an hour and seven seconds before u, yet expiry still leads to firing with
// the trigger kept.
TEST(Reduce, ExpiryIgnoresTheDeadline) {
    // The scheduled work decides when the countdown is over, even if the clock reads earlier.
    EXPECT_EQ(reduce(AlarmState::grace(u, power), AlarmEvent::graceExpired(), now - 1h),
              AlarmState::firing(power));
}

TEST(AlarmStateEquality, ComparesCaseAndPayload) {
    EXPECT_NE(AlarmState::grace(u, power), AlarmState::grace(u + 1ms, power));
    EXPECT_NE(AlarmState::grace(u, power), AlarmState::grace(u, lid));
    // The second ID is built afresh from the same text, so equality goes by content and not by
    // identity.
    EXPECT_EQ(AlarmState::grace(u, power), AlarmState::grace(u, TriggerID("power")));
    EXPECT_NE(AlarmState::firing(power), AlarmState::firing(lid));
    EXPECT_NE(AlarmState::armed(), AlarmState::disarmed());
    EXPECT_EQ(AlarmEvent::triggered(power, 1), AlarmEvent::triggered(power, 1));
    EXPECT_NE(AlarmEvent::triggered(power, 1), AlarmEvent::triggered(power, 2));
    EXPECT_NE(AlarmEvent::arm(), AlarmEvent::disarm());
    EXPECT_EQ(power.description(), "power");
}

} // namespace
