// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/SystemClock.h"

#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks that SystemClock runs scheduled work from the event loop, never inside schedule itself,
// and that a handle can cancel it. The tests turn the loop with spinUntil or spinFor, without
// which no work would run.
TEST(SystemClock, ZeroDelayRunsOnALaterTurn) {
    SystemClock clock;
    int runs = 0;
    auto handle = clock.schedule(0, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    handle->cancel();
    // Cancelling after the work has run, and cancelling twice, must both be harmless.
    handle->cancel();
    spinFor(20);
    EXPECT_EQ(runs, 1);
}

TEST(SystemClock, CancelBeforeRunningPreventsTheWork) {
    SystemClock clock;
    bool ran = false;
    bool other = false;
    auto handle = clock.schedule(0.02, [&] { ran = true; });
    // This later work marks the time: once it has run, the cancelled work's 0.02 seconds are long
    // past.
    clock.schedule(0.05, [&] { other = true; });
    handle->cancel();
    ASSERT_TRUE(spinUntil([&] { return other; }));
    EXPECT_FALSE(ran);
}

TEST(SystemClock, DroppedHandleStillRunsAfterTheDelay) {
    SystemClock clock;
    bool ran = false;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 ranAfter = -1;
    // The returned handle is discarded here, so dropping it must not act as a cancel.
    clock.schedule(0.1, [&] {
        ran = true;
        ranAfter = elapsed.elapsed();
    });
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    EXPECT_GE(ranAfter, 100);
}

TEST(SystemClock, WorkMayScheduleAndCancelFromInsideWork) {
    SystemClock clock;
    std::vector<int> order;
    std::shared_ptr<ScheduledWork> self;
    // The work uses self, which is assigned only after schedule returns; running it at once would
    // dereference a null pointer.
    self = clock.schedule(0, [&] {
        order.push_back(1);
        self->cancel();
        clock.schedule(0, [&] { order.push_back(2); });
    });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SystemClock, NowIsTheWallClock) {
    SystemClock clock;
    const auto diff = clock.now() - std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(diff), std::chrono::seconds(1));
}

} // namespace
