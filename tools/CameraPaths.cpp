// SPDX-License-Identifier: GPL-3.0-or-later
#include "CameraPaths.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brelt {

namespace {

constexpr int viewWidth = 320;
constexpr int viewHeight = 240;
const cv::Size canvas(384, 288);

// 0 to 1 over `span` seconds, starting and ending gently.
double ease(double seconds, double span) {
    const double x = std::clamp(seconds / span, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// The hand's tremor: a few pixels of slow wobble that never repeats exactly.
double tremor(double seconds, double phase) {
    return 0.6 * std::sin(2 * std::numbers::pi * 1.3 * seconds + phase) +
           0.4 * std::sin(2 * std::numbers::pi * 2.9 * seconds + 2 * phase);
}

CameraPath::Pose liftAndTilt(double s) {
    // Raised off the desk and tipped back a little in a second and a half: the picture drops by a tenth of
    // its height and turns by 2 degrees.
    const double e = ease(s, 1.5);
    return {1.5 * e + tremor(s, 0.3), 24 * e + tremor(s, 1.1), 2 * e, 1 - 0.03 * e};
}

CameraPath::Pose slowPan(double s) {
    // 3 px a second once under way (0.2 px a frame at 15 frames a second, a hundredth of the width a second):
    // slower than a hand usually moves.
    const double x = s <= 0.3 ? 5 * s * s : 3 * (s - 0.15);
    return {x, 0.2 * tremor(s, 0.7), 0, 1};
}

CameraPath::Pose turn(double s) {
    // The laptop turned on the desk by a hand at one corner: the view turns by 8 degrees in a second and a
    // half and slides a little.
    const double e = ease(s, 1.5);
    return {-8 * e, 2 * e, -8 * e, 1};
}

CameraPath::Pose forwardCarry(double s) {
    // Walked slowly straight ahead: the picture grows out of a point left of and above the centre, by 8 % a
    // second once under way, and bobs with each step.
    const double scale = 1 + 0.08 * s * ease(s, 0.5);
    const double fx = -40, fy = -20; // the focus of expansion, from the centre
    const double bob = 1.5 * std::sin(2 * std::numbers::pi * 1.8 * s);
    return {fx * (1 - scale), fy * (1 - scale) + bob, 0, scale};
}

} // namespace

cv::Mat cameraView(const cv::Mat& frame, const CameraPath* path, double seconds, double exposure) {
    cv::Mat scaled;
    cv::resize(frame, scaled, canvas, 0, 0, cv::INTER_AREA);
    const cv::Point2d sourceCentre(canvas.width / 2.0, canvas.height / 2.0);
    const cv::Point2d viewCentre(viewWidth / 2.0, viewHeight / 2.0);
    const int steps = path && exposure > 0 ? 4 : 1;
    cv::Mat sum(viewHeight, viewWidth, CV_32FC3, cv::Scalar::all(0));
    for (int k = 0; k < steps; ++k) {
        const double at = seconds + exposure * double(k) / double(steps);
        const CameraPath::Pose p = path && at > 0 ? path->pose(at) : CameraPath::Pose{};
        // View pixel q shows content at u = M⁻¹(q − centre): R(−θ)·(q − centre − t) / scale.
        const double r = -p.degrees * std::numbers::pi / 180;
        const double a = std::cos(r) / p.scale, b = std::sin(r) / p.scale;
        const double ox = -viewCentre.x - p.tx, oy = -viewCentre.y - p.ty;
        cv::Mat m = (cv::Mat_<double>(2, 3) << a, -b, sourceCentre.x + a * ox - b * oy, b, a,
                     sourceCentre.y + b * ox + a * oy);
        cv::Mat warped;
        cv::warpAffine(scaled, warped, m, cv::Size(viewWidth, viewHeight),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        cv::accumulate(warped, sum);
    }
    cv::Mat out;
    sum.convertTo(out, CV_8UC3, 1.0 / steps);
    return out;
}

const std::vector<CameraPath>& cameraPaths() {
    static const std::vector<CameraPath> paths = {
        {"lift-tilt", &liftAndTilt},
        {"slow-pan", &slowPan},
        {"turn", &turn},
        {"forward-carry", &forwardCarry},
    };
    return paths;
}

std::optional<std::vector<cv::Mat>> cameraClip(const std::string& video, const CameraPath* path,
                                               double stillSeconds, double movingSeconds) {
    constexpr double rate = 15;
    const double total = stillSeconds + movingSeconds;
    auto source = readFrames(video, rate, total);
    if (!source || source->empty()) {
        return std::nullopt;
    }
    const auto frames = static_cast<std::int64_t>(std::ceil(total * rate));
    const auto n = static_cast<std::int64_t>(source->size());
    std::vector<cv::Mat> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        // Forwards, backwards, forwards…: 0 1 … n−1 n−2 … 1 0 1 …
        const std::int64_t period = n > 1 ? 2 * (n - 1) : 1;
        const std::int64_t k = i % period;
        const cv::Mat& frame = (*source)[static_cast<std::size_t>(k < n ? k : period - k)];
        out.push_back(cameraView(frame, path, double(i) / rate - stillSeconds, 0.5 / rate));
    }
    return out;
}

} // namespace brelt
