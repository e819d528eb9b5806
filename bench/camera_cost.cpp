// SPDX-License-Identifier: GPL-3.0-or-later
// CPU the camera pipeline spends per second of video, at 15 accepted frames a second from 15-frames-a-second
// MJPEG files (what webcams send): decoding, grayscale conversion and stills when retained; side by side with
// the plain OpenCV pipeline doing the same work; and with the movement detector added.
// Reported as the `cpu_share` counter: CPU seconds per second of video (0.03 is 3 % of one core).
#include "camera/CapturePipeline.h"
#include "camera/VideoReader.h"
#include "vision/EgoMotionDetector.h"
#include "vision/PhaseCorrelation.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

using namespace brelt;

namespace {

constexpr double rate = 15;
constexpr int seconds = 6;

// An MJPEG file of real footage at the given size, 15 frames a second, made once per size.
std::string mjpegFile(int width, int height) {
    static std::map<std::pair<int, int>, std::string> made;
    auto key = std::make_pair(width, height);
    if (auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("brelt-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".avi"))
            .string();
    cv::VideoCapture source(std::string(BRELT_TEST_DATA) + "/motion/sam2_02_cups.mp4", cv::CAP_FFMPEG);
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), rate, cv::Size(width, height));
    cv::Mat frame, sized;
    for (int i = 0; i < int(rate) * seconds && source.read(frame); ++i) {
        cv::resize(frame, sized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        writer.write(sized);
    }
    made[key] = path;
    return path;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The transform plans are made once per process, at the first frame; that start-up cost is not per second.
void planTransformsOnce() {
    static const bool planned = [] {
        GrayscaleFrame a{320, 240, std::vector<std::uint8_t>(320 * 240, 1)};
        GrayscaleFrame b = a;
        b.pixels[5] = 9;
        PhaseCorrelation().measure(a, b);
        return true;
    }();
    (void)planned;
}

// One pass over the file as the capture thread does it, without the real-time pacing: frames as the camera
// sent them (Motion-JPEG), decoded to grey at reduced size, stills kept as the camera's bytes. With `detect`,
// the movement detector's work too.
void runPipeline(benchmark::State& state, int width, int height, bool retain, bool detect) {
    const std::string path = mjpegFile(width, height);
    planTransformsOnce();
    double cpu = 0;
    double videoSeconds = 0;
    for (auto _ : state) {
        VideoReader capture;
        capture.open(path, false, {});
        CapturePipeline pipeline(rate, 20);
        pipeline.setRetainsStills(retain);
        pipeline.beginRunning();
        EgoMotionDetector detector(0.005, 3, 5, std::make_shared<PhaseCorrelation>());
        cv::Mat frame;
        RawFrame raw;
        std::int64_t index = 0;
        const double start = cpuSeconds();
        while (capture.grab()) {
            const Timestamp at(std::chrono::duration_cast<Timestamp::duration>(
                std::chrono::duration<double>(double(index++) / rate)));
            if (!pipeline.accept(at)) {
                continue;
            }
            const auto gray = processGrabbed(capture, pipeline, raw, frame, at);
            if (gray && detect) {
                benchmark::DoNotOptimize(detector.submit(*gray));
            }
        }
        cpu += cpuSeconds() - start;
        videoSeconds += double(index) / rate;
    }
    state.counters["cpu_share"] = cpu / videoSeconds;
}

// The same work as a reasonable programmer would write it with OpenCV alone: every frame read and decoded to
// BGR, converted to grey, resized to 320 × 240, and a quality-80 JPEG made once a second when stills are
// kept.
void runPlainOpenCV(benchmark::State& state, int width, int height, bool retain) {
    const std::string path = mjpegFile(width, height);
    double cpu = 0;
    double videoSeconds = 0;
    for (auto _ : state) {
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        cv::Mat frame, grey, small;
        std::vector<uchar> jpeg;
        const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 80};
        std::int64_t index = 0;
        const double start = cpuSeconds();
        while (capture.read(frame)) {
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            cv::resize(grey, small, cv::Size(320, 240));
            benchmark::DoNotOptimize(small.data);
            if (retain && index % static_cast<std::int64_t>(rate) == 0) {
                cv::imencode(".jpg", frame, jpeg, quality);
            }
            ++index;
        }
        cpu += cpuSeconds() - start;
        videoSeconds += double(index) / rate;
    }
    state.counters["cpu_share"] = cpu / videoSeconds;
}

void BM_Camera640NoStills(benchmark::State& state) {
    runPipeline(state, 640, 480, false, false);
}
void BM_Camera640Stills(benchmark::State& state) {
    runPipeline(state, 640, 480, true, false);
}
void BM_Camera1280Stills(benchmark::State& state) {
    runPipeline(state, 1280, 720, true, false);
}
void BM_PlainOpenCV640NoStills(benchmark::State& state) {
    runPlainOpenCV(state, 640, 480, false);
}
void BM_PlainOpenCV640Stills(benchmark::State& state) {
    runPlainOpenCV(state, 640, 480, true);
}
void BM_PlainOpenCV1280Stills(benchmark::State& state) {
    runPlainOpenCV(state, 1280, 720, true);
}
void BM_CameraAndDetector640NoStills(benchmark::State& state) {
    runPipeline(state, 640, 480, false, true);
}
void BM_CameraAndDetector1280Stills(benchmark::State& state) {
    runPipeline(state, 1280, 720, true, true);
}

// Medians of five runs of three passes over six seconds of video each.
#define BRELT_CAMERA_BENCHMARK(name)                                                                         \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)
BRELT_CAMERA_BENCHMARK(BM_Camera640NoStills);
BRELT_CAMERA_BENCHMARK(BM_PlainOpenCV640NoStills);
BRELT_CAMERA_BENCHMARK(BM_Camera640Stills);
BRELT_CAMERA_BENCHMARK(BM_PlainOpenCV640Stills);
BRELT_CAMERA_BENCHMARK(BM_Camera1280Stills);
BRELT_CAMERA_BENCHMARK(BM_PlainOpenCV1280Stills);
BRELT_CAMERA_BENCHMARK(BM_CameraAndDetector640NoStills);
BRELT_CAMERA_BENCHMARK(BM_CameraAndDetector1280Stills);

} // namespace
