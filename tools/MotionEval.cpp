// SPDX-License-Identifier: GPL-3.0-or-later
#include "MotionEval.h"

#include "camera/CapturePipeline.h"
#include "vision/EgoMotionDetector.h"
#include "vision/PhaseCorrelation.h"

#include "camera/VideoReader.h"

namespace brelt {

namespace {

// Times count from the clock's zero, not from the present, so a run depends on the frame times
// alone. The cast is needed because fractional seconds don't convert implicitly to a clock's whole
// ticks.
Timestamp timestampAt(double seconds) {
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::duration<double>(seconds)));
}

// The detector with the options' settings.
EgoMotionDetector detectorFor(const MotionEvalOptions& options) {
    // Each call builds a new detector with its own correlator, so one evaluation's history can't
    // leak into the next.
    return EgoMotionDetector(options.threshold, options.hitsRequired, options.window,
                             std::make_shared<PhaseCorrelation>());
}

// The file's frame rate, or 30 when it does not say a believable one.
double sourceRateOf(VideoReader& capture) {
    const double rate = capture.fileFramesPerSecond();
    // Both bounds are exclusive, and a NaN fails the comparisons too, so 0, 1000 and NaN all give
    // 30. The result is therefore safe to divide by.
    return rate > 0 && rate < 1000 ? rate : 30;
}

// The detector's verdict on one frame, with where it came from.
MotionEvalFrame verdictOn(EgoMotionDetector& detector, const GrayscaleFrame& gray, std::size_t video,
                          std::int64_t index, double seconds) {
    MotionEvalFrame result;
    result.video = video;
    result.sourceIndex = index;
    result.seconds = seconds;
    result.motion = detector.submit(gray);
    // Read after submit, so that the score belongs to this frame. While the detector has no score,
    // `score` and `why` keep their defaults.
    if (detector.lastScore()) {
        result.score = detector.lastScore()->value;
        result.why = detector.lastEvidence();
    }
    return result;
}

} // namespace

std::optional<std::vector<MotionEvalFrame>> evaluateMotion(const std::string& video,
                                                           const MotionEvalOptions& options,
                                                           const MotionEvalTransform& transform) {
    return evaluateMotion(std::vector<std::string>{video}, options, transform);
}

std::optional<std::vector<MotionEvalFrame>> evaluateMotion(const std::vector<std::string>& videos,
                                                           const MotionEvalOptions& options,
                                                           const MotionEvalTransform& transform) {
    // One pipeline and one detector serve the whole list, so their state carries over from one
    // video to the next, and time must keep rising across the joins.
    CapturePipeline pipeline(options.rate, options.rate);
    pipeline.beginRunning();
    EgoMotionDetector detector = detectorFor(options);
    std::vector<MotionEvalFrame> frames;
    cv::Mat frame;
    RawFrame raw;
    std::int64_t accepted = 0;
    double start = 0; // when the current video begins, in seconds since the first began
    for (std::size_t v = 0; v < videos.size(); ++v) {
        VideoReader capture;
        // One video that won't open discards the results of those before it: the caller gets
        // nothing, not a partial list.
        if (!capture.open(videos[v], false, {})) {
            return std::nullopt;
        }
        const double sourceRate = sourceRateOf(capture);
        std::int64_t index = 0;
        // The index advances on every `continue` as well, so skipped frames still take up their
        // time.
        for (; capture.grab(); ++index) {
            // The source frame's own time, as if a camera delivered it.
            const double seconds = start + double(index) / sourceRate;
            const Timestamp at = timestampAt(seconds);
            // Asked before the picture is decoded, so frames the rate drops cost only a grab.
            if (!pipeline.accept(at)) {
                continue;
            }
            std::optional<GrayscaleFrame> gray;
            if (transform) {
                // The picture itself is changed: decode it whole.
                if (!capture.retrieve(frame)) {
                    continue;
                }
                cv::Mat input = transform(frame, accepted);
                gray = pipeline.process(input, at);
            } else {
                // As the camera does it: from the frame's own bytes where it can.
                gray = processGrabbed(capture, pipeline, raw, frame, at);
            }
            // Counts frames that got this far, even if no gray picture came of them. The transform
            // thus sees 0, 1, 2… without gaps, whatever the source index.
            ++accepted;
            if (!gray) {
                continue;
            }
            frames.push_back(verdictOn(detector, *gray, v, index, seconds));
            // Zero means no limit. The limit counts verdicts over all the videos together, not
            // source frames.
            if (options.maximumFrames != 0 && frames.size() >= options.maximumFrames) {
                return frames;
            }
        }
        // The index now equals the number of frames grabbed: 90 frames at 30 a second move the
        // next video's start on by 3 seconds.
        start += double(index) / sourceRate;
    }
    return frames;
}

std::optional<std::vector<cv::Mat>> readFrames(const std::string& video, double rate, double longest) {
    VideoReader capture;
    if (!capture.open(video, false, {})) {
        return std::nullopt;
    }
    const double sourceRate = sourceRateOf(capture);
    CapturePipeline pipeline(rate, rate);
    pipeline.beginRunning();
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    for (std::int64_t index = 0; capture.grab(); ++index) {
        const double seconds = double(index) / sourceRate;
        // The end is exclusive: at 30 frames a second and a `longest` of 2, frame 59 may be kept
        // and frame 60 ends the loop.
        if (seconds >= longest) {
            break;
        }
        const Timestamp at = timestampAt(seconds);
        if (pipeline.accept(at) && capture.retrieve(frame)) {
            // A cv::Mat copy shares its pixels and `frame` is reused for the next picture, so each
            // kept frame needs its own.
            frames.push_back(frame.clone());
        }
    }
    return frames;
}

std::vector<MotionEvalFrame> evaluateFrames(const std::vector<cv::Mat>& frames,
                                            const MotionEvalOptions& options) {
    CapturePipeline pipeline(options.rate, options.rate);
    pipeline.beginRunning();
    EgoMotionDetector detector = detectorFor(options);
    std::vector<MotionEvalFrame> results;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The frames are taken as already spaced at the options' rate, so none is put to `accept`:
        // at 15 a second, frame 30 is at 2 seconds. The rate must not be zero.
        const double seconds = double(i) / options.rate;
        const Timestamp at = timestampAt(seconds);
        cv::Mat frame = frames[i]; // shares the pixels: nothing keeps stills here
        const auto gray = pipeline.process(frame, at);
        if (!gray) {
            continue;
        }
        // The index is the place in the input, so frames without a gray picture leave gaps in the
        // results.
        results.push_back(verdictOn(detector, *gray, 0, std::int64_t(i), seconds));
        if (options.maximumFrames != 0 && results.size() >= options.maximumFrames) {
            break;
        }
    }
    return results;
}

} // namespace brelt
