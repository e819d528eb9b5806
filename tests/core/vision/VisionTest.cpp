// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/MotionTrigger.h"
#include "vision/EgoMotionDetector.h"
#include "vision/Grayscale.h"
#include "vision/PhaseCorrelation.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>

using namespace brelt;

namespace {

TEST(Grayscale, ArithmeticAndSampling) {
    struct Case {
        std::uint8_t b, g, r;
        std::uint8_t gray;
    };
    for (const Case c : {Case{255, 255, 255, 255}, Case{0, 0, 255, 76}, Case{0, 255, 0, 149},
                         Case{255, 0, 0, 29}, Case{0, 0, 0, 0}}) {
        for (std::size_t bpp : {3u, 4u}) {
            std::vector<std::uint8_t> src(4 * 3 * bpp, 0);
            for (std::size_t i = 0; i < 12; ++i) {
                src[i * bpp] = c.b;
                src[i * bpp + 1] = c.g;
                src[i * bpp + 2] = c.r;
                if (bpp == 4) {
                    src[i * bpp + 3] = 7; // alpha plays no part
                }
            }
            GrayscaleFrame out;
            ASSERT_TRUE(convertToGrayscale(src.data(), 4, 3, 4 * bpp, bpp, out));
            EXPECT_EQ(out.width, 320);
            EXPECT_EQ(out.height, 240);
            ASSERT_EQ(out.pixels.size(), 76800u);
            EXPECT_EQ(out.pixels[0], c.gray);
            EXPECT_EQ(out.pixels[76799], c.gray);
        }
    }

    // 1280 × 720: output column 319 samples source column 1276 and row 239 samples row 717. Each source pixel
    // carries its own coordinates, so the output tells which one was taken; rows are padded to show the
    // stride.
    const std::size_t stride = 1280 * 4 + 64;
    std::vector<std::uint8_t> src(stride * 720, 0);
    for (std::size_t y = 0; y < 720; ++y) {
        for (std::size_t x = 0; x < 1280; ++x) {
            std::uint8_t* p = &src[y * stride + x * 4];
            const bool marked = (x == 1276 && y == 717);
            p[0] = p[1] = p[2] = marked ? 255 : 0;
        }
    }
    GrayscaleFrame out;
    ASSERT_TRUE(convertToGrayscale(src.data(), 1280, 720, stride, 4, out));
    EXPECT_EQ(out.pixels[239 * 320 + 319], 255);
    EXPECT_EQ(std::count(out.pixels.begin(), out.pixels.end(), 255), 1);

    EXPECT_FALSE(convertToGrayscale(src.data(), 1280, 720, 100, 4, out)) << "a stride shorter than a row";
    EXPECT_FALSE(convertToGrayscale(nullptr, 4, 4, 16, 4, out));
}

// Deterministic texture: smooth blobs plus fine noise, like a real scene.
GrayscaleFrame texture(std::int64_t w, std::int64_t h, std::uint32_t seed, std::int64_t offsetX = 0,
                       std::int64_t offsetY = 0) {
    GrayscaleFrame f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h))};
    // The pattern is defined on a larger plane so that shifted crops line up exactly.
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const double X = double(x + offsetX), Y = double(y + offsetY);
            const double v =
                110 + 60 * std::sin(X * 0.11) * std::cos(Y * 0.07) + 40 * std::sin((X + 2 * Y) * 0.23);
            const std::uint32_t h32 =
                std::uint32_t((x + offsetX) * 73856093) ^ std::uint32_t((y + offsetY) * 19349663) ^ seed;
            f.pixels[y * w + x] =
                static_cast<std::uint8_t>(std::clamp(v + double(h32 % 41) - 20, 0.0, 255.0));
        }
    }
    return f;
}

GrayscaleFrame flat(std::uint8_t v, std::int64_t w = 320, std::int64_t h = 240) {
    return GrayscaleFrame{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h), v)};
}

// A registration that reports whatever the test queues.
class ScriptedRegistration final : public TranslationRegistering {
public:
    std::optional<Translation> measure(const GrayscaleFrame&, const GrayscaleFrame&) override {
        if (answers.empty()) {
            return Translation{0, 0};
        }
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<std::optional<Translation>> answers;
};

TEST(EgoMotionScore, ArithmeticOverTheOverlapRegions) {
    const GrayscaleFrame a = texture(320, 240, 1);
    const GrayscaleFrame shifted = texture(320, 240, 1, -4, 0); // content moved right by 4

    auto identical = EgoMotionDetector::scoreFor(a, a, {2.5, 0});
    ASSERT_TRUE(identical);
    EXPECT_EQ(*identical, (MotionScore{2.5, 0, 0}));

    for (double tx : {4.0, -4.0}) {
        auto s = EgoMotionDetector::scoreFor(a, shifted, {tx, 0});
        ASSERT_TRUE(s) << tx;
        EXPECT_EQ(s->shift, 4);
        EXPECT_EQ(s->explained, 1) << "one of the two alignments leaves nothing";
        EXPECT_EQ(s->value, 4.0 / 320);
        EXPECT_GT(s->value, 0.005);
    }

    // Full width or more: both regions empty, raw and aligned are 255, nothing explained.
    auto away = EgoMotionDetector::scoreFor(a, shifted, {320, 0});
    ASSERT_TRUE(away);
    EXPECT_EQ(away->explained, 0);
    EXPECT_EQ(away->value, 0);

    // Halves round away from zero: 2.5 aligns like 3.
    auto half = EgoMotionDetector::scoreFor(a, texture(320, 240, 1, -3, 0), {2.5, 0});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->explained, 1);

    EXPECT_FALSE(EgoMotionDetector::scoreFor(a, shifted, {std::nan(""), 0}));
    EXPECT_FALSE(EgoMotionDetector::scoreFor(a, shifted, {1e300, 0}));
    EXPECT_FALSE(EgoMotionDetector::scoreFor(a, flat(0, 160, 120), {0, 0}));
    GrayscaleFrame broken = a;
    broken.pixels.pop_back();
    EXPECT_FALSE(EgoMotionDetector::scoreFor(a, broken, {0, 0}));
}

TEST(EgoMotionScore, ChangesNoTranslationExplainsScoreNothingOrLess) {
    const std::int64_t w = 320, h = 240;
    // The whole picture got brighter (a light switched on): no shift explains it.
    auto brighter = EgoMotionDetector::scoreFor(flat(100, w, h), flat(120, w, h), {3.2, 0});
    ASSERT_TRUE(brighter);
    EXPECT_DOUBLE_EQ(brighter->shift, 3.2);
    EXPECT_DOUBLE_EQ(brighter->explained, 0);
    EXPECT_DOUBLE_EQ(brighter->value, 0);

    // Stripes moved by one pixel, but the registration claims four: both alignments are worse than none.
    GrayscaleFrame stripes = flat(0, w, h), moved = flat(0, w, h);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            stripes.pixels[y * w + x] = (x / 4) % 2 ? 200 : 0;
            moved.pixels[y * w + x] = ((x + 1) / 4) % 2 ? 200 : 0;
        }
    }
    auto worse = EgoMotionDetector::scoreFor(stripes, moved, {4, 0});
    ASSERT_TRUE(worse);
    EXPECT_LT(worse->explained, 0);
    EXPECT_LT(worse->value, 0) << "never a hit for a positive threshold";
}

TEST(EgoMotionDetector, VerdictWindow) {
    auto registration = std::make_shared<ScriptedRegistration>();
    // The window on single pairs: the scripted answers are the pairs', in order (no older comparisons).
    EgoMotionDetector detector(0.005, 3, 5, registration, MotionReference{.enabled = false});
    const GrayscaleFrame a = texture(320, 240, 2);
    const GrayscaleFrame b = texture(320, 240, 2, -4, 0);
    // Alternate frames so every pair differs; a hit is a (4, 0) translation, a miss (0, 0).
    const Translation hit{4, 0}, miss{0, 0};
    registration->answers = {hit, miss, hit, miss, hit, miss};
    std::vector<bool> reports;
    for (int i = 0; i < 7; ++i) {
        reports.push_back(detector.submit(i % 2 == 0 ? a : b));
    }
    // Frame 0 primes; frames 1..5 carry hit, miss, hit, miss, hit; frame 6 a miss.
    EXPECT_EQ(reports, (std::vector<bool>{false, false, false, false, false, true, false}));
    ASSERT_TRUE(detector.lastScore());

    detector.reset();
    EXPECT_FALSE(detector.lastScore());
    registration->answers = {hit, hit, hit};
    EXPECT_FALSE(detector.submit(a)) << "no verdict yet";
    EXPECT_FALSE(detector.submit(b)) << "one verdict";
    EXPECT_FALSE(detector.submit(a));
    EXPECT_TRUE(detector.submit(b));

    // A frame of another size: no score, the window empties, the new frame is the reference.
    EXPECT_FALSE(detector.submit(flat(5, 160, 120)));
    EXPECT_FALSE(detector.lastScore());
    registration->answers = {hit, hit};
    EXPECT_FALSE(detector.submit(flat(5, 160, 120)));
    // An unscorable registration breaks the run too: with two hits in the window, a third hit after the
    // unscorable pair is not enough.
    detector.reset();
    registration->answers = {hit, hit, std::nullopt, hit};
    EXPECT_FALSE(detector.submit(a));
    EXPECT_FALSE(detector.submit(b));
    EXPECT_FALSE(detector.submit(a));
    EXPECT_FALSE(detector.submit(b)) << "unscorable";
    EXPECT_FALSE(detector.lastScore());
    EXPECT_FALSE(detector.submit(a)) << "the run started again";
}

TEST(EgoMotionDetector, ClampsItsCounts) {
    EgoMotionDetector zero(0.005, 0, 0, std::make_shared<ScriptedRegistration>());
    EXPECT_EQ(zero.hitsRequired(), 1);
    EXPECT_EQ(zero.window(), 1);
    EgoMotionDetector narrow(0.005, 4, 2, std::make_shared<ScriptedRegistration>());
    EXPECT_EQ(narrow.window(), 4);
    narrow.setThreshold(0.02);
    EXPECT_EQ(narrow.threshold(), 0.02);
}

// A still scene the camera can look at from any sub-pixel position: a bilinear sample of a fixed textured
// plane, under a lighting gain.
struct Scene {
    static constexpr std::int64_t w = 320, h = 240;
    explicit Scene(std::uint32_t seed)
        : plane(texture(w + 80, h + 80, seed)) {}

    GrayscaleFrame view(double x, double y, double gain = 1) const {
        GrayscaleFrame f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h))};
        const auto ix = static_cast<std::int64_t>(std::floor(x)),
                   iy = static_cast<std::int64_t>(std::floor(y));
        const double fx = x - double(ix), fy = y - double(iy);
        auto at = [&](std::int64_t px, std::int64_t py) {
            return double(plane.pixels[py * plane.width + px]);
        };
        for (std::int64_t j = 0; j < h; ++j) {
            for (std::int64_t i = 0; i < w; ++i) {
                const std::int64_t px = ix + i, py = iy + j;
                const double v = (1 - fy) * ((1 - fx) * at(px, py) + fx * at(px + 1, py)) +
                                 fy * ((1 - fx) * at(px, py + 1) + fx * at(px + 1, py + 1));
                f.pixels[j * w + i] = static_cast<std::uint8_t>(std::clamp(std::lround(v * gain), 0L, 255L));
            }
        }
        return f;
    }

    GrayscaleFrame plane;
};

// How each rule shows on frames made for it, with the real registration and the production settings: 30
// frames, two seconds of the camera at 15 a second.
TEST(EgoMotionDetector, TellsTheCameraMovingFromThingsMovingInFrontOfIt) {
    const Scene room(11), person(12);
    struct Case {
        const char* what;
        std::function<GrayscaleFrame(int)> frame;
        bool reported;
    };
    const Case cases[] = {
        {"a textured block over half the picture walks across a still background",
         [&](int i) {
             GrayscaleFrame f = room.view(40, 40);
             const GrayscaleFrame body = person.view(40, 40);
             const std::int64_t left = 10 + 5 * i; // 5 px a frame, always half the width
             for (std::int64_t y = 0; y < Scene::h; ++y) {
                 for (std::int64_t x = left; x < left + Scene::w / 2; ++x) {
                     f.pixels[y * Scene::w + x] = body.pixels[y * Scene::w + x - left + 20];
                 }
             }
             return f;
         },
         false},
        {"the whole picture drifts 0.2 px a frame", [&](int i) { return room.view(40 + 0.2 * i, 40); }, true},
        {"the whole picture drifts 0.2 px a frame, diagonally",
         [&](int i) { return room.view(40 - 0.15 * i, 40 + 0.15 * i); }, true},
        {"the exposure ramps up 2 % a frame", [&](int i) { return room.view(40, 40, 0.7 + 0.02 * i); },
         false},
        {"the light flickers from frame to frame",
         [&](int i) { return room.view(40, 40, i % 2 ? 0.8 : 1.1); }, false},
    };
    for (const Case& c : cases) {
        EgoMotionDetector detector(0.005, 3, 5, std::make_shared<PhaseCorrelation>());
        int reports = 0;
        double highest = 0;
        for (int i = 0; i < 30; ++i) {
            reports += detector.submit(c.frame(i)) ? 1 : 0;
            if (detector.lastScore()) {
                highest = std::max(highest, detector.lastScore()->value);
            }
        }
        EXPECT_EQ(reports > 0, c.reported) << c.what << ": " << reports << " frames reported";
        if (!c.reported) {
            // What is shown while calibrating stays under the threshold too.
            EXPECT_LT(highest, 0.005) << c.what;
        }
    }

    // Without the older frame, slow drift is a fraction of a pixel per pair and is never seen.
    EgoMotionDetector pairsOnly(0.005, 3, 5, std::make_shared<PhaseCorrelation>(),
                                MotionReference{.enabled = false});
    int reports = 0;
    for (int i = 0; i < 30; ++i) {
        reports += pairsOnly.submit(room.view(40 + 0.2 * i, 40)) ? 1 : 0;
    }
    EXPECT_EQ(reports, 0);

    // The block alone, scored as one pair: the translation is the block's, a hit by the arithmetic alone, and
    // the still half of the picture vetoes it.
    EgoMotionDetector single(0.005, 1, 1, std::make_shared<PhaseCorrelation>(),
                             MotionReference{.enabled = false});
    single.submit(cases[0].frame(0));
    EXPECT_FALSE(single.submit(cases[0].frame(4)));
    ASSERT_TRUE(single.lastScore());
    EXPECT_EQ(single.lastEvidence().kind, MotionEvidence::Kind::stillParts);
    EXPECT_EQ(single.lastScore()->value, 0);
}

TEST(PhaseCorrelation, MeasuresWholeAndFractionalShiftsOfATexture) {
    PhaseCorrelation registration;
    const GrayscaleFrame base = texture(320, 240, 3);
    struct Case {
        std::int64_t ox, oy;
    };
    for (const Case c : {Case{-4, 0}, Case{4, 0}, Case{0, -7}, Case{-3, 5}, Case{12, -9}}) {
        const GrayscaleFrame moved = texture(320, 240, 3, c.ox, c.oy);
        const auto t = registration.measure(base, moved);
        ASSERT_TRUE(t);
        // Content moves opposite to the crop offset.
        EXPECT_NEAR(t->tx, double(-c.ox), 0.25) << c.ox << "," << c.oy;
        EXPECT_NEAR(t->ty, double(-c.oy), 0.25) << c.ox << "," << c.oy;
    }
    // The cached spectrum of the last frame serves as the next previous without changing the answer.
    const GrayscaleFrame f1 = texture(320, 240, 4), f2 = texture(320, 240, 4, -2, 0),
                         f3 = texture(320, 240, 4, -5, 0);
    PhaseCorrelation chained, fresh;
    ASSERT_TRUE(chained.measure(f1, f2));
    const auto viaCache = chained.measure(f2, f3);
    const auto direct = fresh.measure(f2, f3);
    ASSERT_TRUE(viaCache && direct);
    EXPECT_FLOAT_EQ(viaCache->tx, direct->tx);
    EXPECT_NEAR(viaCache->tx, 3, 0.25);
    EXPECT_FALSE(registration.measure(base, flat(1, 160, 120)));
}

class FakeFrameSource final : public FrameSourcing {
public:
    bool isAvailable() const override { return available; }
    void setHighRate(bool high) override { highRate = high; }
    void setRetainsStills(bool) override {}
    void requestAccess(std::function<void(bool)> completion) override { completion(true); }
    void setOnDeliveryChange(OnDeliveryChange) override {}
    Expected<void, FrameSourceError> start(OnFrame cb) override {
        ++starts;
        if (failure) {
            return unexpected(*failure);
        }
        onFrame = std::move(cb);
        return {};
    }
    void stop() override {
        ++stops;
        onFrame = nullptr;
    }
    void deliver(const GrayscaleFrame& f) {
        if (onFrame) {
            onFrame(f);
        }
    }
    bool available = true, highRate = false;
    std::optional<FrameSourceError> failure;
    int starts = 0, stops = 0;
    OnFrame onFrame;
};

struct MotionRig {
    std::shared_ptr<FakeFrameSource> source = std::make_shared<FakeFrameSource>();
    std::shared_ptr<ScriptedRegistration> registration = std::make_shared<ScriptedRegistration>();
    std::shared_ptr<EgoMotionDetector> detector =
        std::make_shared<EgoMotionDetector>(0.005, 1, 1, registration, MotionReference{.enabled = false});
    std::shared_ptr<MotionTrigger> trigger = std::make_shared<MotionTrigger>(source, detector, 3);
    GrayscaleFrame a = texture(320, 240, 5), b = texture(320, 240, 5, -4, 0);
};

TEST(MotionTrigger, FiresOnEveryFrameTheDetectorReportsAndCalibrationScores) {
    MotionRig r;
    EXPECT_EQ(r.trigger->identifier(), "motion");
    EXPECT_FALSE(r.trigger->isEnabled());
    EXPECT_TRUE(r.trigger->canFireNow());
    int fires = 0;
    ASSERT_TRUE(r.trigger->start([&](const TriggerID& id) {
        EXPECT_EQ(id, TriggerID("motion"));
        ++fires;
    }));
    r.registration->answers = {Translation{4, 0}, Translation{4, 0}};
    r.source->deliver(r.a);
    r.source->deliver(r.b);
    r.source->deliver(r.a);
    EXPECT_EQ(fires, 2) << "no latch";

    // Calibration is refused while armed, and the trigger stays armed.
    auto refused = r.trigger->startCalibration([](const MotionScore&) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<MotionTriggerError>(refused.error()), MotionTriggerError::armed);
    EXPECT_TRUE(r.trigger->isStarted());
    r.registration->answers = {Translation{4, 0}};
    r.source->deliver(r.b);
    EXPECT_EQ(fires, 3);

    r.trigger->stop();
    std::vector<MotionScore> scores;
    ASSERT_TRUE(r.trigger->startCalibration([&](const MotionScore& s) { scores.push_back(s); }));
    EXPECT_TRUE(r.source->highRate);
    r.source->deliver(r.a);
    EXPECT_TRUE(scores.empty()) << "the first frame only primes";
    r.registration->answers = {Translation{4, 0}};
    r.source->deliver(r.b);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].value, 4.0 / 320);
    EXPECT_EQ(fires, 3) << "calibration never fires";

    // Arming during calibration ends it first.
    const int stopsBefore = r.source->stops;
    ASSERT_TRUE(r.trigger->start([&](const TriggerID&) { ++fires; }));
    EXPECT_FALSE(r.trigger->isCalibrating());
    EXPECT_FALSE(r.source->highRate);
    EXPECT_GT(r.source->stops, stopsBefore);
    r.source->deliver(r.a);
    EXPECT_EQ(scores.size(), 1u);
    EXPECT_FALSE(r.detector->lastScore()) << "detector reset";
}

TEST(MotionTrigger, ASourceFailureLeavesTheCallbackStored) {
    MotionRig r;
    r.source->failure = FrameSourceError::accessDenied;
    auto started = r.trigger->startWatching([](const TriggerID&) {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), FrameSourceError::accessDenied);
    EXPECT_TRUE(r.trigger->isStarted());
    auto calibration = r.trigger->startCalibration([](const MotionScore&) {});
    ASSERT_FALSE(calibration);
    EXPECT_EQ(std::get<MotionTriggerError>(calibration.error()), MotionTriggerError::armed);
    r.trigger->stop();
    calibration = r.trigger->startCalibration([](const MotionScore&) {});
    ASSERT_FALSE(calibration);
    EXPECT_EQ(std::get<FrameSourceError>(calibration.error()), FrameSourceError::accessDenied);
    EXPECT_TRUE(r.trigger->isCalibrating()) << "stays set until stopCalibration";
    EXPECT_TRUE(r.source->highRate);

    r.source->available = false;
    EXPECT_TRUE(r.trigger->isAvailable()) << "read once, at construction";
}

} // namespace

namespace {

// FFTW's measured plans are kept, so that a later start plans at once instead of measuring for half a second.
TEST(PhaseCorrelation, KeepsWhatItLearntAboutPlanning) {
    brelt::testing::TempFolder cache;
    const auto wisdom = cache.path() / "brelt" / "fftw-wisdom";
    const GrayscaleFrame base = texture(320, 240, 3);
    const GrayscaleFrame moved = texture(320, 240, 3, -4, 0);
    PhaseCorrelation first(wisdom);
    ASSERT_TRUE(first.measure(base, moved));
    ASSERT_TRUE(std::filesystem::exists(wisdom));
    EXPECT_GT(std::filesystem::file_size(wisdom), 0u);
    PhaseCorrelation later(wisdom);
    const auto t = later.measure(base, moved);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->tx, 4, 0.25);
}

} // namespace
