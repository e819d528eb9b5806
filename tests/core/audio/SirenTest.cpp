// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/SirenOscillator.h"
#include "responses/ScreenLockResponse.h"
#include "responses/SirenResponse.h"

#include "AudioFakes.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks the siren's sound generator on plain buffers, then runs the siren response and the screen
// lock response against fakes. A render call takes an oscillator state, fills the given buffers
// and moves the state on, so passing the same state again continues the wave. In the response
// tests a rig shares one fake player, one fake output and one manual clock with the siren, so a
// test can fire, spoil the output, advance time and read the counters. The siren's repeated work
// runs only when a test advances that clock.
TEST(SirenOscillator, SweepsBetween700And1100HzOnceASecond) {
    const OscillatorState s = freshOscillator(48000);
    struct Point {
        double t, hz;
    };
    // The sweep is a triangle: 400 Hz up in the first half second, 400 Hz down in the second. At
    // 0.25 s it is halfway up, 700 + 200 = 900, and 1.5 s equals 0.5 s of the next round, 1100.
    for (const Point p : {Point{0, 700}, {0.25, 900}, {0.5, 1100}, {0.75, 900}, {1.0, 700}, {1.5, 1100}}) {
        EXPECT_NEAR(sirenFrequency(s, p.t), p.hz, 1e-9) << p.t;
    }
}

TEST(SirenOscillator, RenderRateFallsBackTo44100) {
    // NaN is tried besides zero and a negative rate because it compares false with everything, so
    // a test for "rate <= 0" alone would let it through.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(renderSampleRate(bad), 44100) << bad;
    }
    EXPECT_EQ(renderSampleRate(48000), 48000);
    EXPECT_EQ(freshOscillator(0).sampleRate, 44100);
}

TEST(SirenOscillator, PeakIsPointNineAndTheWaveStartsAtZero) {
    OscillatorState s = freshOscillator(44100);
    std::vector<float> left(44100), right(44100);
    // 44100 frames at 44100 Hz make exactly one second, a whole sweep, which is why the elapsed
    // time is compared with 1.0 below.
    const std::span<float> channels[] = {left, right};
    renderSiren(s, left.size(), channels);
    EXPECT_EQ(left[0], 0.0f);
    float peak = 0;
    for (float v : left) {
        peak = std::max(peak, std::abs(v));
    }
    // Samples need not fall exactly on a crest, so the peak may lie slightly under 0.9, but it
    // must not go over.
    EXPECT_NEAR(peak, 0.9f, 1e-4);
    EXPECT_LE(peak, 0.9f);
    EXPECT_EQ(left, right);
    EXPECT_NEAR(s.elapsed, 1.0, 1e-9);
    // The phase is kept within one turn instead of growing with the length of the sound.
    EXPECT_GE(s.phase, 0);
    EXPECT_LE(s.phase, 2 * std::numbers::pi);
}

TEST(SirenOscillator, ShortBuffersZeroFramesAndContinuity) {
    OscillatorState whole = freshOscillator(48000);
    std::vector<float> reference(1000);
    const std::span<float> one[] = {reference};
    renderSiren(whole, reference.size(), one);

    OscillatorState pieces = freshOscillator(48000);
    // The filler -2 lies outside the wave's range of ±0.9, so a sample that was not written cannot
    // pass for a rendered one.
    std::vector<float> joined(1000, -2.0f);
    const std::span<float> first[] = {std::span<float>(joined).first(300)};
    renderSiren(pieces, 300, first);
    const OscillatorState before = pieces;
    // A callback asking for zero frames must leave phase and time untouched, or the next buffer
    // would start with a jump.
    renderSiren(pieces, 0, first);
    EXPECT_EQ(pieces.phase, before.phase);
    EXPECT_EQ(pieces.elapsed, before.elapsed);
    const std::span<float> rest[] = {std::span<float>(joined).subspan(300)};
    renderSiren(pieces, 700, rest);
    // The comparison is exact, not approximate: 300 + 700 frames must go through the same steps of
    // phase and time as 1000 frames at once.
    EXPECT_EQ(joined, reference) << "two calls join without a jump";

    // A channel buffer shorter than the frame count is filled only up to its length.
    OscillatorState s = freshOscillator(48000);
    std::vector<float> full(10, -2.0f), shorter(4, -2.0f);
    // The second span covers three of the vector's four elements, so the last one stands guard
    // against a write past the span's end.
    const std::span<float> mixed[] = {full, std::span<float>(shorter).first(3)};
    renderSiren(s, 10, mixed);
    EXPECT_EQ(shorter[3], -2.0f);
    // The state advances once per frame and not once per channel, so both channels hold the same
    // value at the same index.
    EXPECT_EQ(shorter[2], full[2]);

    // Interleaved output carries the same samples on both channels.
    OscillatorState a = freshOscillator(48000);
    std::vector<float> interleaved(2000);
    renderSirenInterleaved(a, interleaved.data(), 1000, 2);
    // Frame i occupies elements 2i and 2i + 1, hence 2000 floats for 1000 frames.
    for (std::size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(interleaved[2 * i], reference[i]);
        ASSERT_EQ(interleaved[2 * i + 1], reference[i]);
    }
}

// The order of the members matters: they are initialised from top to bottom, and the siren and the
// context use the pointers declared above them.
struct SirenRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<SirenResponse> siren = std::make_shared<SirenResponse>(player, audio, clock);
    AlarmContext context{TriggerID("power"), clock->now()};
};

TEST(SirenResponse, FireSnapshotsForcesAndSoundsThenResetRestoresExactly) {
    SirenRig r;
    EXPECT_EQ(r.siren->identifier(), "siren");
    EXPECT_TRUE(r.siren->isAvailable());
    EXPECT_TRUE(r.siren->isEnabled());
    // A copy taken before firing, because firing changes the fake's state in place.
    const AudioOutputState before = r.audio->state;
    r.siren->fire(r.context);
    EXPECT_TRUE(r.siren->isSounding());
    EXPECT_TRUE(r.player->playing);
    EXPECT_EQ(r.audio->state.volume, 1.0f);
    r.siren->fire(r.context);
    // A second snapshot would record the volume already forced to 1.0, and the reset would then
    // restore that instead of the user's setting.
    EXPECT_EQ(r.audio->reads, 1) << "a second firing keeps the first snapshot";
    r.siren->reset();
    EXPECT_FALSE(r.siren->isSounding());
    EXPECT_FALSE(r.player->playing);
    ASSERT_EQ(r.audio->restored.size(), 1u);
    EXPECT_EQ(r.audio->restored[0], before);
    r.siren->reset();
    EXPECT_EQ(r.audio->restored.size(), 1u) << "nothing left to restore";
}

// The sound comes before the round trips to the sound server that the snapshot and the forcing take.
TEST(SirenResponse, PreparedAtArmingItSoundsBeforeTheOutputIsReadAndForced) {
    SirenRig r;
    // Starting from -1 makes the test fail if the start hook never runs; zeros would look like the
    // expected result.
    std::pair<int, int> outputCallsAtStart{-1, -1};
    // The hook runs while the player is being started and notes how many reads and forcings the
    // output has seen by then.
    r.player->onStart = [&] { outputCallsAtStart = {r.audio->reads, r.audio->forces}; };
    r.siren->prepare();
    EXPECT_EQ(r.player->prepares, 1);
    EXPECT_FALSE(r.player->playing) << "prepared is silent";
    r.siren->fire(r.context);
    EXPECT_EQ(outputCallsAtStart, std::make_pair(0, 0));
    EXPECT_EQ(r.audio->reads, 1);
    EXPECT_EQ(r.audio->forces, 1);
    EXPECT_TRUE(r.siren->isSounding());
}

TEST(SirenResponse, ResetWithoutFireOnlyStopsThePlayer) {
    SirenRig r;
    r.siren->reset();
    // The player is stopped even without a firing, but with no snapshot taken there is nothing to
    // put back and no reason to read the output.
    EXPECT_EQ(r.player->stops, 1);
    EXPECT_TRUE(r.audio->restored.empty());
    EXPECT_EQ(r.audio->reads, 0);
}

TEST(SirenResponse, NotSoundingWhenForcingOrStartingFailsAndTheHoldKeepsTrying) {
    // Round 0 makes the forcing fail, round 1 the start of the player.
    for (int failing = 0; failing < 2; ++failing) {
        SirenRig r;
        r.audio->forceFails = failing == 0;
        r.player->startFails = failing == 1;
        r.siren->fire(r.context);
        EXPECT_FALSE(r.siren->isSounding()) << failing;
        r.audio->forceFails = false;
        r.player->startFails = false;
        r.clock->advance(1.0);
        // One attempt at firing and one at the tick make two, in both rounds, so a failure of one
        // half does not keep the other from being tried.
        EXPECT_EQ(r.audio->forces, 2);
        EXPECT_EQ(r.player->starts, 2);
        EXPECT_FALSE(r.siren->isSounding()) << "only the next fire tells again";
    }
}

TEST(SirenResponse, HoldReforcesEverySecondUntilReset) {
    SirenRig r;
    r.siren->fire(r.context);
    r.audio->state.volume = 0.1f;
    r.audio->state.muted = true;
    r.player->playing = false; // the stream died
    // 0.999 s and then 0.001 s bracket the tick: nothing may happen before the full second.
    r.clock->advance(0.999);
    EXPECT_EQ(r.audio->forces, 1);
    r.clock->advance(0.001);
    EXPECT_EQ(r.audio->state.volume, 1.0f);
    EXPECT_FALSE(r.audio->state.muted);
    EXPECT_TRUE(r.player->playing);
    r.clock->advance(3);
    // One forcing at firing, one at 1 s and three more in the next three seconds make five.
    EXPECT_EQ(r.audio->forces, 5);
    r.siren->reset();
    r.clock->advance(10);
    EXPECT_EQ(r.audio->forces, 5);
    // The reset has to take the tick off the clock, not merely leave it there to do nothing.
    EXPECT_EQ(r.clock->pendingCount(), 0u);
}

TEST(SirenResponse, ATickAlreadyRunningAfterResetDoesNotReschedule) {
    SirenRig r;
    // This clock goes on to run work after it was cancelled, as when a tick has already begun
    // while the reset comes in. The siren must then notice by itself that it was reset.
    auto siren =
        std::make_shared<SirenResponse>(r.player, r.audio, std::make_shared<CancelIgnoringClock>(r.clock));
    siren->fire(r.context);
    siren->reset();
    r.clock->advance(5);
    EXPECT_EQ(r.audio->forces, 1);
    EXPECT_EQ(r.clock->pendingCount(), 0u);
}

TEST(SirenResponse, DestroyedWhileATickIsPending) {
    SirenRig r;
    r.siren->fire(r.context);
    // This resets the shared pointer, not the response: the rig gives up its siren while the tick
    // is still queued. The tick must not touch the destroyed object or keep it alive, so the count
    // stays at the one forcing from the firing.
    r.siren.reset();
    r.clock->advance(2);
    EXPECT_EQ(r.audio->forces, 1);
}

// Counts a call to lock() even while marked unavailable, so a count that stands still shows that
// the response did not call it.
class FakeLocker final : public ScreenLocking {
public:
    bool isAvailable() const override { return available; }
    void lock() override { ++locks; }
    bool available = true;
    int locks = 0;
};

TEST(ScreenLockResponse, LocksOnEveryFireAndNeverUnlocks) {
    auto locker = std::make_shared<FakeLocker>();
    ScreenLockResponse response(locker);
    EXPECT_EQ(response.identifier(), "screen-lock");
    const AlarmContext context{TriggerID("lid"), Timestamp()};
    response.fire(context);
    response.fire(context);
    response.reset();
    EXPECT_EQ(locker->locks, 2);
    locker->available = false;
    EXPECT_FALSE(response.isAvailable());
    response.fire(context);
    // The response asks for availability at firing time as well, so the third firing adds nothing
    // to the two before.
    EXPECT_EQ(locker->locks, 2);
}

} // namespace
