// SPDX-License-Identifier: GPL-3.0-or-later
#include "security/AttemptLimiter.h"

#include <gtest/gtest.h>

namespace brelt {
namespace {

using namespace std::chrono_literals;

// Checks that the limiter lets one attempt run at a time and, from the fifth wrong answer in a
// row, imposes a growing pause that a right answer ends; time is passed in, so nothing waits.
TEST(AttemptLimiter, OneAtATimeThenDoublingPausesAfterFiveWrong) {
    // The index is the number of wrong answers: five give 1 second, ten give 32, and eleven would
    // give 64 but stop at 60.
    const double pauses[] = {0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 60, 60};
    for (int wrong = 0; wrong < static_cast<int>(std::size(pauses)); ++wrong) {
        EXPECT_EQ(AttemptLimiter::pauseAfter(wrong), pauses[wrong]) << wrong;
    }
    EXPECT_EQ(AttemptLimiter::pauseAfter(1000), 60);

    AttemptLimiter limiter;
    AttemptLimiter::Instant t{};
    t += 1h;
    ASSERT_TRUE(limiter.mayStart(t));
    limiter.started();
    EXPECT_FALSE(limiter.mayStart(t)) << "one in flight";
    limiter.finished(false, t);
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(limiter.mayStart(t)) << i;
        limiter.started();
        limiter.finished(false, t);
    }
    EXPECT_FALSE(limiter.mayStart(t + 999ms)) << "the fifth wrong one brings a second's pause";
    EXPECT_TRUE(limiter.mayStart(t + 1s));
    limiter.started();
    limiter.finished(false, t + 1s);
    // The sixth wrong answer came at t + 1s and costs 2 seconds, so the next attempt may start at
    // t + 3s.
    EXPECT_FALSE(limiter.mayStart(t + 2s));
    EXPECT_TRUE(limiter.mayStart(t + 3s));
    limiter.started();
    limiter.finished(true, t + 3s);
    EXPECT_EQ(limiter.wrongInARow(), 0);
    EXPECT_TRUE(limiter.mayStart(t + 3s)) << "a right one ends the pauses";
}

} // namespace
} // namespace brelt
