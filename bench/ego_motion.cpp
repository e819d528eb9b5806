// SPDX-License-Identifier: GPL-3.0-or-later
// The movement detector's cost per frame on real 320 × 240 frames: the production path (submit, reusing the
// previous frame's spectra, a motion field and a fit against the frame before and usually one against an
// older frame), the pair score, the fit alone, and OpenCV's phaseCorrelate on the same pairs for comparison:
// the detector is meant to stay at least four times cheaper per frame than that single global correlation.
#include "vision/EgoMotionDetector.h"
#include "vision/Grayscale.h"
#include "vision/PhaseCorrelation.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <string>
#include <vector>

using namespace brelt;

namespace {

const std::vector<GrayscaleFrame>& frames() {
    static const std::vector<GrayscaleFrame> loaded = [] {
        std::vector<GrayscaleFrame> out;
        cv::VideoCapture capture(std::string(BRELT_TEST_DATA) + "/motion/sam2_03_blocks.mp4", cv::CAP_FFMPEG);
        cv::Mat frame;
        while (out.size() < 60 && capture.read(frame)) {
            GrayscaleFrame gray;
            if (convertToGrayscale(frame.data, frame.cols, frame.rows, frame.step[0], frame.elemSize(),
                                   gray)) {
                out.push_back(std::move(gray));
            }
        }
        if (out.size() < 2) {
            std::abort();
        }
        return out;
    }();
    return loaded;
}

void BM_Submit(benchmark::State& state) {
    const auto& f = frames();
    EgoMotionDetector detector(0.005, 3, 5, std::make_shared<PhaseCorrelation>());
    // Two frames before timing: the first primes the detector, the second makes the transform plans.
    detector.submit(f[0]);
    detector.submit(f[1]);
    std::size_t i = 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.submit(f[i]));
        i = (i + 1) % f.size();
    }
}
BENCHMARK(BM_Submit)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScorePair(benchmark::State& state) {
    const auto& f = frames();
    EgoMotionDetector detector(0.005, 3, 5, std::make_shared<PhaseCorrelation>());
    benchmark::DoNotOptimize(detector.score(f[0], f[1])); // makes the transform plans before timing
    std::size_t i = 1;
    for (auto _ : state) {
        const std::size_t j = (i + 1) % f.size();
        benchmark::DoNotOptimize(detector.score(f[i], f[j]));
        i = j;
    }
}
BENCHMARK(BM_ScorePair)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FitCameraMotion(benchmark::State& state) {
    const auto& f = frames();
    PhaseCorrelation measuring;
    std::vector<MotionField> fields;
    for (std::size_t i = 1; i < f.size(); ++i) {
        fields.push_back(*measuring.measure(f[i - 1], f[i]));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fitCameraMotion(fields[i]));
        i = (i + 1) % fields.size();
    }
}
BENCHMARK(BM_FitCameraMotion)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CvPhaseCorrelate(benchmark::State& state) {
    const auto& f = frames();
    std::vector<cv::Mat> mats;
    for (const auto& g : f) {
        cv::Mat m(int(g.height), int(g.width), CV_8UC1, const_cast<std::uint8_t*>(g.pixels.data()));
        cv::Mat floats;
        m.convertTo(floats, CV_32F);
        mats.push_back(floats);
    }
    cv::Mat window;
    cv::createHanningWindow(window, mats[0].size(), CV_32F);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t j = (i + 1) % mats.size();
        benchmark::DoNotOptimize(cv::phaseCorrelate(mats[i], mats[j], window));
        i = j;
    }
}
BENCHMARK(BM_CvPhaseCorrelate)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
