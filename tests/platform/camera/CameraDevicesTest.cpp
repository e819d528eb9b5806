// SPDX-License-Identifier: GPL-3.0-or-later
// The camera on real laptops: which node, failures that heal, a stop that does not wait, and the cheap paths
// that must give what the plain ones give.
#include "camera/CameraFrameSource.h"
#include "camera/CameraNodes.h"
#include "camera/CapturePipeline.h"
#include "camera/V4l2Reader.h"
#include "vision/Grayscale.h"

#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <future>
#include <thread>

using namespace brelt;
using namespace brelt::testing;

namespace {

const std::string clips = BRELT_TEST_DATA "/motion";

TEST(CameraChoice, TheNodeAPersonMeans) {
    const CameraNode rgb{"/dev/video0", "uvcvideo", true, {"MJPG", "YUYV"}};
    const CameraNode ir{"/dev/video2", "uvcvideo", true, {"GREY", "Y10"}};
    const CameraNode meta{"/dev/video1", "uvcvideo", false, {}};
    const CameraNode ipu6{"/dev/video0", "isys", true, {"BA10", "YUYV"}};
    const CameraNode loopback{"/dev/video0", "v4l2 loopback", true, {"YUYV"}};
    struct Case {
        const char* name;
        std::vector<CameraNode> nodes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"infrared first, colour after",
         {ir, meta, {"/dev/video4", "uvcvideo", true, {"YUYV"}}},
         "/dev/video4"},
        {"colour and its metadata node, then infrared", {rgb, meta, ir}, "/dev/video0"},
        {"an IPU6 laptop: raw nodes only", {ipu6, {"/dev/video1", "isys", true, {"BA10"}}}, std::nullopt},
        {"a virtual camera listed first",
         {loopback, {"/dev/video5", "uvcvideo", true, {"NV12"}}},
         "/dev/video5"},
        {"metadata nodes alone", {meta, meta}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseCamera(c.nodes), c.expected) << c.name;
    }
    EXPECT_TRUE(isColourFormat("MJPG"));
    EXPECT_FALSE(isColourFormat("Y16"));
    // This machine has no camera: listing finds nothing and says so without failing.
    EXPECT_EQ(chooseCamera(listCameraNodes()), std::nullopt);
}

// A short Motion-JPEG file, as a camera would send it.
std::string countingClip(const QString& path, int frames) {
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(640, 480));
    for (int i = 0; i < frames; ++i) {
        writer.write(cv::Mat(480, 640, CV_8UC3, cv::Scalar(20 + i * 4, 20 + i * 4, 20 + i * 4)));
    }
    return path.toStdString();
}

TEST(CameraFailures, ADeviceThatGoesAndComesBackIsReopenedAndSaysSo) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("camera.avi"));
    countingClip(path, 15); // half a second
    CameraFrameSource source(path.toStdString(), 15, 20, nullptr, nullptr, 0.3);
    std::vector<bool> reports;
    int frames = 0;
    source.setOnDeliveryChange([&](bool delivering) { reports.push_back(delivering); });
    ASSERT_TRUE(source.start([&](const GrayscaleFrame&) { ++frames; }));
    ASSERT_TRUE(spinUntil([&] { return source.finished(); }, 5000));
    // Gone, as an unplugged camera is: the reopening fails until it is back.
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".away")));
    ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }, 3000));
    EXPECT_EQ(reports, std::vector<bool>{false});
    spinFor(1000);
    const int before = frames;
    EXPECT_EQ(reports, std::vector<bool>{false}) << "said once";
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".away"), path));
    ASSERT_TRUE(spinUntil([&] { return frames > before + 2; }, 5000)) << "frames resume by themselves";
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
    source.stop();
    const int stopped = frames;
    spinFor(400);
    EXPECT_EQ(frames, stopped);
}

// A camera whose reads block for most of a second, as OpenCV's do when a camera delivers nothing.
class StuckReader final : public FrameReader {
public:
    bool open(const std::string&, bool, const Request&) override { return true; }
    double fileFramesPerSecond() override { return 0; }
    void requestFramesPerSecond(double) override {}
    bool grab() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        return false;
    }
    Retrieved retrieve(RawFrame&, cv::Mat&) override { return Retrieved::none; }
};

TEST(CameraFailures, StopReturnsWithinASecondWhileAReadBlocks) {
    CameraFrameSource source("/dev/null", 15, 20, nullptr, [] { return std::make_unique<StuckReader>(); });
    bool stoppedReported = false;
    source.setOnDeliveryChange([&](bool delivering) { stoppedReported = stoppedReported || !delivering; });
    ASSERT_TRUE(source.start([](const GrayscaleFrame&) {}));
    ASSERT_TRUE(spinUntil([&] { return stoppedReported; }, 3000)) << "a read that gives nothing is a failure";
    spinFor(1500); // waiting to reopen, then reading again
    QElapsedTimer timer;
    timer.start();
    source.stop();
    EXPECT_LT(timer.elapsed(), 1200);
}

// A camera whose opening hangs (a driver waking up after resume, a camera held by another program that lets
// go late): start() must answer without it, and stop() must not wait for it beyond its own second.
class HangingReader final : public FrameReader {
public:
    explicit HangingReader(std::shared_future<void> release,
                           std::shared_ptr<std::atomic<int>> closed = nullptr)
        : release_(std::move(release))
        , closed_(std::move(closed)) {}
    ~HangingReader() override {
        if (closed_) {
            ++*closed_;
        }
    }
    bool open(const std::string&, bool, const Request&) override {
        release_.wait();
        return false;
    }
    double fileFramesPerSecond() override { return 0; }
    void requestFramesPerSecond(double) override {}
    bool grab() override { return false; }
    Retrieved retrieve(RawFrame&, cv::Mat&) override { return Retrieved::none; }

private:
    std::shared_future<void> release_;
    std::shared_ptr<std::atomic<int>> closed_;
};

TEST(CameraFailures, StartingACaptureNodeDoesNotWaitForItToOpen) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CameraFrameSource source("/dev/null", 15, 20, nullptr,
                             [released] { return std::make_unique<HangingReader>(released); });
    bool stoppedReported = false;
    source.setOnDeliveryChange([&](bool delivering) { stoppedReported = stoppedReported || !delivering; });
    ASSERT_TRUE(source.start([](const GrayscaleFrame&) {})) << "answered while the open still hangs";
    release.set_value();
    EXPECT_TRUE(spinUntil([&] { return stoppedReported; }, 3000)) << "an open that fails is reported";
    source.stop();
}

// A USB camera's ioctls can each take seconds to time out: disarming, the siren and the bus run on the main
// thread, which must not wait for them. The thread that is opening is let go, and ends by itself.
TEST(CameraFailures, StoppingDoesNotWaitForAnOpenThatHangs) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto closed = std::make_shared<std::atomic<int>>(0);
    QElapsedTimer timer;
    {
        CameraFrameSource source("/dev/null", 15, 20, nullptr, [released, closed] {
            return std::make_unique<HangingReader>(released, closed);
        });
        ASSERT_TRUE(source.start([](const GrayscaleFrame&) {}));
        spinFor(200); // the capture thread is in its open
        timer.start();
        source.stop();
        EXPECT_LT(timer.elapsed(), 100) << "stop() waited for the device";
        ASSERT_TRUE(source.start([](const GrayscaleFrame&) {})) << "started again while the old open hangs";
        spinFor(200);
        timer.restart();
    }
    EXPECT_LT(timer.elapsed(), 100) << "the destructor waited for the device";
    release.set_value();
    // Both threads end once their opens return, and close what they opened; the sanitizer build would see
    // either of them touch the source that is gone.
    EXPECT_TRUE(spinUntil([&] { return closed->load() == 2; }, 3000));
}

// Real footage at 1280 × 720.
cv::Mat realFrame() {
    cv::VideoCapture clip(clips + "/sam2_02_cups.mp4", cv::CAP_FFMPEG);
    cv::Mat frame, scaled;
    clip.read(frame);
    cv::resize(frame, scaled, cv::Size(1280, 720));
    return scaled;
}

// BT.601 limited range, as webcams send YUYV: two pixels share one U and one V.
std::vector<std::uint8_t> toYuyv(const cv::Mat& bgr) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bgr.cols * bgr.rows * 2));
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; x += 2) {
            int u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x + k);
                const double b = p[0], g = p[1], r = p[2];
                out[static_cast<std::size_t>((y * bgr.cols + x + k) * 2)] =
                    cv::saturate_cast<std::uint8_t>(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256);
                u += cv::saturate_cast<std::uint8_t>(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256);
                v += cv::saturate_cast<std::uint8_t>(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256);
            }
            out[static_cast<std::size_t>((y * bgr.cols + x) * 2 + 1)] = static_cast<std::uint8_t>(u / 2);
            out[static_cast<std::size_t>((y * bgr.cols + x) * 2 + 3)] = static_cast<std::uint8_t>(v / 2);
        }
    }
    return out;
}

int largestDifference(const GrayscaleFrame& a, const GrayscaleFrame& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    }
    return worst;
}

double meanDifference(const GrayscaleFrame& a, const GrayscaleFrame& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    }
    return sum / static_cast<double>(a.pixels.size());
}

Timestamp at(double seconds) {
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::duration<double>(seconds)));
}

TEST(CameraCheapPaths, StillsMadeLaterAreTheStillsMadeAtOnce) {
    const cv::Mat picture = realFrame();
    const Bytes cameraJpeg = *CapturePipeline::encodeJpeg(picture, 90);
    const std::vector<std::uint8_t> yuyv = toYuyv(picture);
    const RawFrame fromJpeg{RawFrame::Format::jpeg, 0, 0, 0, cameraJpeg.data(), cameraJpeg.size()};
    const RawFrame fromYuyv{RawFrame::Format::yuyv, 1280, 720, 1280 * 2, yuyv.data(), yuyv.size()};
    for (const RawFrame& raw : {fromJpeg, fromYuyv}) {
        // What decoding at once to BGR gave: libjpeg-turbo's fast BGR decode, or OpenCV's YUYV conversion.
        cv::Mat eager;
        ASSERT_TRUE(CapturePipeline::decodeToBgr(raw, eager));
        const Bytes expected = *CapturePipeline::encodeJpeg(eager);

        CapturePipeline pipeline(15, 20);
        pipeline.setRetainsStills(true);
        pipeline.beginRunning();
        ASSERT_TRUE(pipeline.process(raw, at(10)));
        EXPECT_EQ(pipeline.captureStill(), expected);
        const auto ring = pipeline.bufferedStills();
        ASSERT_EQ(ring.size(), 1u);
        EXPECT_EQ(ring[0].jpeg, expected);
        EXPECT_EQ(pipeline.bufferedStills(), ring) << "made once, read twice";
    }
}

// The cheap grey paths against converting the full picture from BGR: measured on real footage.
TEST(CameraCheapPaths, GreyFromTheCamerasOwnBytesMatchesTheFullConversion) {
    const cv::Mat picture = realFrame();
    CapturePipeline pipeline(15, 20);
    pipeline.beginRunning();

    // YUYV: the Y plane as it is, against YUYV → BGR → grey.
    const std::vector<std::uint8_t> yuyv = toYuyv(picture);
    const RawFrame fromYuyv{RawFrame::Format::yuyv, 1280, 720, 1280 * 2, yuyv.data(), yuyv.size()};
    cv::Mat bgr;
    ASSERT_TRUE(CapturePipeline::decodeToBgr(fromYuyv, bgr));
    GrayscaleFrame full;
    ASSERT_TRUE(convertToGrayscale(bgr.data, bgr.cols, bgr.rows, bgr.step[0], 3, full));
    const auto yPlane = pipeline.process(fromYuyv, at(1));
    ASSERT_TRUE(yPlane);
    const int yuyvWorst = largestDifference(*yPlane, full);
    std::cout << "YUYV Y plane against the BGR route: largest " << yuyvWorst << ", mean "
              << meanDifference(*yPlane, full) << " grey levels\n";

    // NV12: the same Y plane, then the chroma.
    std::vector<std::uint8_t> nv12(1280 * 720 * 3 / 2, 128);
    for (std::size_t i = 0; i < 1280 * 720; ++i) {
        nv12[i] = yuyv[i * 2];
    }
    const auto nv12Grey =
        pipeline.process(RawFrame{RawFrame::Format::nv12, 1280, 720, 1280, nv12.data(), nv12.size()}, at(2));
    ASSERT_TRUE(nv12Grey);
    EXPECT_EQ(nv12Grey->pixels, yPlane->pixels) << "the same positions of the same plane";

    // Motion-JPEG: decoded straight to grey at half size, against the full BGR decode.
    const Bytes jpeg = *CapturePipeline::encodeJpeg(picture, 90);
    const RawFrame fromJpeg{RawFrame::Format::jpeg, 0, 0, 0, jpeg.data(), jpeg.size()};
    ASSERT_TRUE(CapturePipeline::decodeToBgr(fromJpeg, bgr));
    ASSERT_TRUE(convertToGrayscale(bgr.data, bgr.cols, bgr.rows, bgr.step[0], 3, full));
    const auto small = pipeline.process(fromJpeg, at(3));
    ASSERT_TRUE(small);
    std::cout << "Motion-JPEG at half size against the BGR route: largest " << largestDifference(*small, full)
              << ", mean " << meanDifference(*small, full) << " grey levels\n";
    EXPECT_LE(yuyvWorst, 3);
    // Decoding at half size averages what the full decode samples: close on the whole, apart at sharp edges.
    EXPECT_LT(meanDifference(*small, full), 6.0);
}

// What a driver may hand over: frames cut short, a Motion-JPEG frame broken off or garbled. None is read past
// its end (the sanitizer build would see it), none gives a picture, and the next good frame still does.
TEST(CameraBadFrames, ShortAndCorruptFramesGiveNothingAndHarmNothing) {
    const cv::Mat picture = realFrame();
    CapturePipeline pipeline(15, 20);
    pipeline.beginRunning();
    // Photographs on: every frame is also kept, and turned into a still, on the capture thread.
    pipeline.setRetainsStills(true);
    const std::vector<std::uint8_t> yuyv = toYuyv(picture);
    const Bytes jpeg = *CapturePipeline::encodeJpeg(picture, 80);
    Bytes garbled = jpeg;
    for (std::size_t i = garbled.size() / 3; i < garbled.size(); i += 7) {
        garbled[i] ^= 0x5a;
    }
    // A header that claims 65500 × 65500: 12.9 GB to decode into, had it been believed.
    Bytes huge = jpeg;
    for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = huge[i + 7] = 0xFF;
            huge[i + 6] = huge[i + 8] = 0xDC;
            break;
        }
    }
    const std::vector<std::uint8_t> nv12(1280 * 720 * 3 / 2, 128);
    const std::pair<const char*, RawFrame> bad[] = {
        {"YUYV cut in half", {RawFrame::Format::yuyv, 1280, 720, 1280 * 2, yuyv.data(), yuyv.size() / 2}},
        {"YUYV rows shorter than the width",
         {RawFrame::Format::yuyv, 1280, 720, 1280, yuyv.data(), yuyv.size()}},
        {"NV12 without its chroma", {RawFrame::Format::nv12, 1280, 720, 1280, yuyv.data(), 1280 * 720}},
        {"JPEG broken off", {RawFrame::Format::jpeg, 0, 0, 0, jpeg.data(), 600}},
        {"JPEG of nothing", {RawFrame::Format::jpeg, 0, 0, 0, jpeg.data(), 0}},
        {"JPEG larger than agreed", {RawFrame::Format::jpeg, 1280, 720, 0, huge.data(), huge.size()}},
        {"JPEG larger than any camera", {RawFrame::Format::jpeg, 0, 0, 0, huge.data(), huge.size()}},
        {"JPEG of another size than agreed", {RawFrame::Format::jpeg, 640, 480, 0, jpeg.data(), jpeg.size()}},
        // OpenCV throws on these: on the capture thread that would end the application.
        {"NV12 of an odd width", {RawFrame::Format::nv12, 1279, 720, 1280, nv12.data(), nv12.size()}},
        {"NV12 of an odd height", {RawFrame::Format::nv12, 1280, 719, 1280, nv12.data(), nv12.size()}},
        {"YUYV of an odd width", {RawFrame::Format::yuyv, 1279, 720, 1280 * 2, yuyv.data(), yuyv.size()}},
    };
    double t = 1;
    for (const auto& [what, frame] : bad) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(pipeline.process(frame, at(t++))) << what;
        EXPECT_LT(timer.elapsed(), 200) << what << ": refused before any work";
        cv::Mat bgr;
        EXPECT_FALSE(CapturePipeline::decodeToBgr(frame, bgr)) << what;
    }
    // A garbled body still decodes in libjpeg-turbo's forgiving way or not at all; either way nothing breaks.
    (void)pipeline.process(RawFrame{RawFrame::Format::jpeg, 0, 0, 0, garbled.data(), garbled.size()},
                           at(t++));
    EXPECT_TRUE(
        pipeline.process(RawFrame{RawFrame::Format::jpeg, 0, 0, 0, jpeg.data(), jpeg.size()}, at(t++)));
    EXPECT_TRUE(pipeline.process(
        RawFrame{RawFrame::Format::jpeg, picture.cols, picture.rows, 0, jpeg.data(), jpeg.size()}, at(t++)))
        << "the agreed size";
}

// Nodes that are not cameras: refused at once, by the reader and by the camera, never waited for.
TEST(CameraBadDevices, NodesThatAreNotCaptureDevicesAreRefusedAtOnce) {
    V4l2Reader reader;
    EXPECT_FALSE(reader.open("/dev/null", true, {640, 480, 15}));
    EXPECT_FALSE(reader.open("/dev/nonexistent-video", true, {640, 480, 15}));
    EXPECT_FALSE(reader.open(clips + "/sam2_02_cups.mp4", false, {640, 480, 15})) << "files are not its job";
    EXPECT_FALSE(reader.grab());

    CameraFrameSource notACamera("/dev/null", 15, 20);
    QElapsedTimer timer;
    timer.start();
    const auto started = notACamera.start([](const GrayscaleFrame&) {});
    EXPECT_LT(timer.elapsed(), 100);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), FrameSourceError::cameraUnavailable);
}

} // namespace
