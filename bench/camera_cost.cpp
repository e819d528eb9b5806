// SPDX-License-Identifier: GPL-3.0-or-later
// CPU the camera pipeline spends per second of video, at 15 accepted frames a second: decoding, grayscale
// conversion and stills when retained, side by side with the plain OpenCV pipeline doing the same work.
// First from 15-frames-a-second MJPEG files as the video module plays them (with the movement detector added
// in two); then from the camera's own bytes in memory, YUYV and Motion-JPEG, which is what the V4L2 reader
// hands over, against plain OpenCV on the same bytes.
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

// The frames a camera hands over, in memory: six seconds of real footage at the size, as Motion-JPEG packets
// (quality 85, as webcams send them) or as YUYV. What V4l2Reader hands the pipeline is exactly such a buffer,
// so these measure the work after the driver, the same for both sides.
struct CameraFrames {
    std::vector<Bytes> jpeg;
    std::vector<std::vector<std::uint8_t>> yuyv;
};

std::vector<std::uint8_t> packYuyv(const cv::Mat& bgr) {
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bgr.cols * bgr.rows * 2));
    for (int y = 0; y < bgr.rows; ++y) {
        const cv::Vec3b* row = yuv.ptr<cv::Vec3b>(y);
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y * bgr.cols * 2);
        for (int x = 0; x < bgr.cols; x += 2) {
            o[x * 2] = row[x][0];
            o[x * 2 + 1] = static_cast<std::uint8_t>((row[x][1] + row[x + 1][1]) / 2);
            o[x * 2 + 2] = row[x + 1][0];
            o[x * 2 + 3] = static_cast<std::uint8_t>((row[x][2] + row[x + 1][2]) / 2);
        }
    }
    return out;
}

const CameraFrames& cameraFrames(int width, int height) {
    static std::map<std::pair<int, int>, CameraFrames> made;
    auto key = std::make_pair(width, height);
    if (auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    CameraFrames frames;
    cv::VideoCapture source(std::string(BRELT_TEST_DATA) + "/motion/sam2_02_cups.mp4", cv::CAP_FFMPEG);
    cv::Mat frame, sized;
    for (int i = 0; i < int(rate) * seconds && source.read(frame); ++i) {
        cv::resize(frame, sized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        frames.jpeg.push_back(*CapturePipeline::encodeJpeg(sized, 85));
        frames.yuyv.push_back(packYuyv(sized));
    }
    return made[key] = std::move(frames);
}

// Brelt's side: every frame through the pipeline from the camera's own bytes.
void runOwnBytes(benchmark::State& state, int width, int height, bool retain, bool yuyv) {
    const CameraFrames& frames = cameraFrames(width, height);
    const std::size_t count = yuyv ? frames.yuyv.size() : frames.jpeg.size();
    double cpu = 0;
    double videoSeconds = 0;
    for (auto _ : state) {
        CapturePipeline pipeline(rate, 20);
        pipeline.setRetainsStills(retain);
        pipeline.beginRunning();
        const double start = cpuSeconds();
        for (std::size_t i = 0; i < count; ++i) {
            const Timestamp at(std::chrono::duration_cast<Timestamp::duration>(
                std::chrono::duration<double>(double(i) / rate)));
            if (!pipeline.accept(at)) {
                continue;
            }
            const RawFrame raw = yuyv ? RawFrame{RawFrame::Format::yuyv,
                                                 width,
                                                 height,
                                                 std::size_t(width) * 2,
                                                 frames.yuyv[i].data(),
                                                 frames.yuyv[i].size()}
                                      : RawFrame{RawFrame::Format::jpeg, 0, 0, 0, frames.jpeg[i].data(),
                                                 frames.jpeg[i].size()};
            benchmark::DoNotOptimize(pipeline.process(raw, at));
        }
        cpu += cpuSeconds() - start;
        videoSeconds += double(count) / rate;
    }
    state.counters["cpu_share"] = cpu / videoSeconds;
}

// Plain OpenCV on the same bytes: each frame decoded to BGR (imdecode, or the YUYV conversion), to grey, to
// 320 × 240, and a quality-80 JPEG once a second when stills are kept.
void runPlainBytes(benchmark::State& state, int width, int height, bool retain, bool yuyv) {
    const CameraFrames& frames = cameraFrames(width, height);
    const std::size_t count = yuyv ? frames.yuyv.size() : frames.jpeg.size();
    double cpu = 0;
    double videoSeconds = 0;
    for (auto _ : state) {
        cv::Mat frame, grey, small;
        std::vector<uchar> jpeg;
        const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 80};
        const double start = cpuSeconds();
        for (std::size_t i = 0; i < count; ++i) {
            if (yuyv) {
                const cv::Mat packed(height, width, CV_8UC2,
                                     const_cast<std::uint8_t*>(frames.yuyv[i].data()));
                cv::cvtColor(packed, frame, cv::COLOR_YUV2BGR_YUYV);
            } else {
                frame = cv::imdecode(cv::Mat(1, static_cast<int>(frames.jpeg[i].size()), CV_8UC1,
                                             const_cast<std::uint8_t*>(frames.jpeg[i].data())),
                                     cv::IMREAD_COLOR);
            }
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            cv::resize(grey, small, cv::Size(320, 240));
            benchmark::DoNotOptimize(small.data);
            if (retain && i % static_cast<std::size_t>(rate) == 0) {
                cv::imencode(".jpg", frame, jpeg, quality);
            }
        }
        cpu += cpuSeconds() - start;
        videoSeconds += double(count) / rate;
    }
    state.counters["cpu_share"] = cpu / videoSeconds;
}

void BM_OwnYuyv640(benchmark::State& state) {
    runOwnBytes(state, 640, 480, false, true);
}
void BM_PlainYuyv640(benchmark::State& state) {
    runPlainBytes(state, 640, 480, false, true);
}
void BM_OwnMjpeg640(benchmark::State& state) {
    runOwnBytes(state, 640, 480, false, false);
}
void BM_PlainMjpeg640(benchmark::State& state) {
    runPlainBytes(state, 640, 480, false, false);
}
void BM_OwnYuyv1280Stills(benchmark::State& state) {
    runOwnBytes(state, 1280, 720, true, true);
}
void BM_PlainYuyv1280Stills(benchmark::State& state) {
    runPlainBytes(state, 1280, 720, true, true);
}
void BM_OwnMjpeg1280Stills(benchmark::State& state) {
    runOwnBytes(state, 1280, 720, true, false);
}
void BM_PlainMjpeg1280Stills(benchmark::State& state) {
    runPlainBytes(state, 1280, 720, true, false);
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
BRELT_CAMERA_BENCHMARK(BM_OwnYuyv640);
BRELT_CAMERA_BENCHMARK(BM_PlainYuyv640);
BRELT_CAMERA_BENCHMARK(BM_OwnMjpeg640);
BRELT_CAMERA_BENCHMARK(BM_PlainMjpeg640);
BRELT_CAMERA_BENCHMARK(BM_OwnYuyv1280Stills);
BRELT_CAMERA_BENCHMARK(BM_PlainYuyv1280Stills);
BRELT_CAMERA_BENCHMARK(BM_OwnMjpeg1280Stills);
BRELT_CAMERA_BENCHMARK(BM_PlainMjpeg1280Stills);

} // namespace
