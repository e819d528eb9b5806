// SPDX-License-Identifier: GPL-3.0-or-later
#include "triggers/MotionTrigger.h"
#include "vision/EgoMotionDetector.h"
#include "vision/Grayscale.h"
#include "vision/MotionField.h"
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

struct Translation {
    double tx = 0;
    double ty = 0;
};

// A uniform field of the shift given, as the real measurement gives for a camera that pans.
MotionField uniformField(Translation t, double confidence = 0.5) {
    MotionField field{320, 240, 8, 6, {}};
    for (std::int64_t r = 0; r < 6; ++r) {
        for (std::int64_t c = 0; c < 8; ++c) {
            field.tiles.push_back({32.0 + 36.0 * double(c), 32.0 + 35.2 * double(r), t.tx, t.ty, confidence});
        }
    }
    return field;
}

// A measurement that reports whatever the test queues: a uniform field of each shift.
class ScriptedRegistration final : public MotionFieldMeasuring {
public:
    std::optional<MotionField> measure(const GrayscaleFrame&, const GrayscaleFrame&) override {
        if (answers.empty()) {
            return uniformField({0, 0});
        }
        auto a = answers.front();
        answers.pop_front();
        return a ? std::optional<MotionField>(uniformField(*a)) : std::nullopt;
    }
    std::deque<std::optional<Translation>> answers;
};

// Fields made from a known camera motion (or none), with parts that move on their own, no texture, or
// nearer things moving further; what the fit makes of each, and the verdict at the default threshold.
TEST(CameraMotionFit, FindsTheCameraInTheField) {
    using Kind = MotionEvidence::Kind;
    struct Case {
        const char* what;
        Similarity truth;                                     // the camera's motion
        std::function<void(std::size_t, TileMotion&)> change; // what else happens to each part
        Kind verdict;
        double size; // the fit's mean motion, pixels; below 0: the camera's own
    };
    auto none = [](std::size_t, TileMotion&) {};
    auto column = [](std::size_t i) { return std::int64_t(i) % 8; };
    auto row = [](std::size_t i) { return std::int64_t(i) / 8; };
    const Case cases[] = {
        {"a pan by 3 px", {1, 0, 3, 0}, none, Kind::cameraMoved, 3},
        {"a slow tilt by 1.2 px, diagonal", {1, 0, -0.8, 0.9}, none, Kind::belowThreshold, 1.2},
        {"a turn of 1.5 degrees about the lens's axis",
         {std::cos(0.026), std::sin(0.026), 0, 0},
         none,
         Kind::cameraMoved,
         -1},
        {"a forward carry: a 3 % zoom out of a point left of the centre",
         {1.03, 0, 1.5, 0},
         none,
         Kind::cameraMoved,
         -1},
        {"a sideways carry: nearer parts (the lower half) move twice as far",
         {1, 0, 2.5, 0},
         [&](std::size_t i, TileMotion& t) {
             if (row(i) >= 3) {
                 t.dx *= 2;
             }
         },
         Kind::cameraMoved,
         -1},
        {"a pan with a third of the parts measured wrong",
         {1, 0, 0, 3},
         [&](std::size_t i, TileMotion& t) {
             if (i % 3 == 0) {
                 t.dx = double(i % 7) - 3;
                 t.dy = -double(i % 5);
             }
         },
         Kind::cameraMoved,
         3},
        {"a pan over a blank wall: five parts with texture",
         {1, 0, 4, 0},
         [&](std::size_t i, TileMotion& t) { t.confidence = i % 10 == 0 ? 0.6 : 0; },
         Kind::tooFewParts,
         4},
        {"a still camera, a person crossing the middle third",
         {},
         [&](std::size_t i, TileMotion& t) {
             if (column(i) >= 3 && column(i) <= 5) {
                 t.dx = 5;
             }
         },
         Kind::belowThreshold,
         0},
        {"a still camera, a person covering the right two thirds and leaning back",
         {},
         [&](std::size_t i, TileMotion& t) {
             if (column(i) >= 2) {
                 t.dx = -2.5 + 0.1 * double(column(i));
                 t.dy = 0.4;
             }
         },
         Kind::stillParts,
         2.3},
        {"a still camera, a hand over all but the left column and the top row",
         {},
         [&](std::size_t i, TileMotion& t) {
             if (column(i) >= 1 && row(i) >= 1) {
                 t.dx = 4;
                 t.dy = 2;
             }
         },
         Kind::stillParts,
         4.5},
    };
    for (const Case& c : cases) {
        MotionField field = uniformField({0, 0}, 0.5);
        for (std::size_t i = 0; i < field.tiles.size(); ++i) {
            TileMotion& t = field.tiles[i];
            c.truth.displacement(t.x - 160, t.y - 120, t.dx, t.dy);
            c.change(i, t);
        }
        const CameraMotionFit fit = fitCameraMotion(field);
        const auto [score, evidence] = EgoMotionDetector::judge(fit, 320, 0.005);
        EXPECT_EQ(evidence.kind, c.verdict)
            << c.what << ": explained " << fit.explained << "/" << fit.confident << ", moving " << fit.moving
            << ", still apart " << fit.stillApart << ", sides " << fit.sides << ", size " << fit.size;
        double own = 0;
        for (const TileMotion& t : field.tiles) {
            double dx = 0, dy = 0;
            c.truth.displacement(t.x - 160, t.y - 120, dx, dy);
            own += std::hypot(dx, dy) / double(field.tiles.size());
        }
        EXPECT_NEAR(fit.size, c.size < 0 ? own : c.size, 0.5) << c.what;
        EXPECT_EQ(score.value > 0.005, c.verdict == Kind::cameraMoved) << c.what;
    }

    // The fit recovers the model itself, not only its size.
    MotionField turned = uniformField({0, 0});
    const Similarity truth{1.02 * std::cos(0.03), 1.02 * std::sin(0.03), -1, 2};
    for (TileMotion& t : turned.tiles) {
        truth.displacement(t.x - 160, t.y - 120, t.dx, t.dy);
    }
    const CameraMotionFit fit = fitCameraMotion(turned);
    EXPECT_NEAR(fit.model.scale(), 1.02, 1e-6);
    EXPECT_NEAR(fit.model.degrees(), 0.03 * 180 / 3.141592653589793, 1e-4);
    EXPECT_NEAR(fit.model.tx, -1, 1e-6);
    EXPECT_NEAR(fit.model.ty, 2, 1e-6);
    EXPECT_EQ(fit.explained, 48);
    EXPECT_EQ(fit.sides, 4);

    // Nothing to fit: no parts, or a field whose grid does not match its parts.
    EXPECT_EQ(fitCameraMotion(MotionField{}), CameraMotionFit{});
    MotionField broken = uniformField({3, 0});
    broken.tiles.pop_back();
    EXPECT_EQ(fitCameraMotion(broken).confident, 0);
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

    // The block alone, scored as one pair: the still background is the majority, so the fitted camera motion
    // is none, and the block's parts are left unexplained.
    EgoMotionDetector single(0.005, 1, 1, std::make_shared<PhaseCorrelation>(),
                             MotionReference{.enabled = false});
    single.submit(cases[0].frame(0));
    EXPECT_FALSE(single.submit(cases[0].frame(4)));
    ASSERT_TRUE(single.lastScore());
    EXPECT_EQ(single.lastEvidence().kind, MotionEvidence::Kind::belowThreshold);
    EXPECT_LT(single.lastScore()->shift, 0.2);
    EXPECT_LT(single.lastEvidence().fit.explained, single.lastEvidence().fit.confident - 10);
}

// The confident parts' mean shift.
Translation meanShift(const MotionField& field, int& confident) {
    Translation sum;
    confident = 0;
    for (const TileMotion& t : field.tiles) {
        if (t.confidence >= leastTileConfidence) {
            sum.tx += t.dx;
            sum.ty += t.dy;
            ++confident;
        }
    }
    return confident ? Translation{sum.tx / confident, sum.ty / confident} : Translation{};
}

TEST(PhaseCorrelation, MeasuresEveryPartsShiftOfATexture) {
    PhaseCorrelation registration;
    const GrayscaleFrame base = texture(320, 240, 3);
    struct Case {
        std::int64_t ox, oy;
    };
    for (const Case c : {Case{-4, 0}, Case{4, 0}, Case{0, -7}, Case{-3, 5}, Case{12, -9}, Case{0, 0}}) {
        const GrayscaleFrame moved = texture(320, 240, 3, c.ox, c.oy);
        const auto field = registration.measure(base, moved);
        ASSERT_TRUE(field);
        ASSERT_EQ(field->tiles.size(), 48u);
        int confident = 0;
        for (const TileMotion& t : field->tiles) {
            if (t.confidence < leastTileConfidence) {
                continue;
            }
            ++confident;
            // Content moves opposite to the crop offset.
            EXPECT_NEAR(t.dx, double(-c.ox), 0.5) << c.ox << "," << c.oy << " at " << t.x << "," << t.y;
            EXPECT_NEAR(t.dy, double(-c.oy), 0.5) << c.ox << "," << c.oy << " at " << t.x << "," << t.y;
        }
        EXPECT_GE(confident, 44) << c.ox << "," << c.oy;
        // The parts cover the picture out to its edges.
        EXPECT_LE(field->tiles.front().x, 40);
        EXPECT_GE(field->tiles.back().x, 280);
        EXPECT_GE(field->tiles.back().y, 200);
    }
    // A blank picture has nothing to measure: no part is confident, whatever its peak.
    const auto blank = registration.measure(flat(90), flat(90));
    ASSERT_TRUE(blank);
    for (const TileMotion& t : blank->tiles) {
        EXPECT_EQ(t.confidence, 0);
    }
    // The cached spectra of the last frame serve as the next pair's first without changing the answer.
    const GrayscaleFrame f1 = texture(320, 240, 4), f2 = texture(320, 240, 4, -2, 0),
                         f3 = texture(320, 240, 4, -5, 0);
    PhaseCorrelation chained, fresh;
    ASSERT_TRUE(chained.measure(f1, f2));
    const auto viaCache = chained.measure(f2, f3);
    const auto direct = fresh.measure(f2, f3);
    ASSERT_TRUE(viaCache && direct);
    EXPECT_EQ(viaCache->tiles, direct->tiles);
    int confident = 0;
    EXPECT_NEAR(meanShift(*viaCache, confident).tx, 3, 0.25);
    EXPECT_FALSE(registration.measure(base, flat(1, 160, 120))) << "sizes differ";
    EXPECT_FALSE(registration.measure(flat(1, 60, 60), flat(1, 60, 60))) << "too small for a part";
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
    EXPECT_NEAR(scores[0].value, 4.0 / 320, 1e-9);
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
    const auto field = later.measure(base, moved);
    ASSERT_TRUE(field);
    int confident = 0;
    EXPECT_NEAR(meanShift(*field, confident).tx, 4, 0.25);
}

} // namespace
