// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// What a video node says about itself (VIDIOC_QUERYCAP, VIDIOC_ENUM_FMT).
struct CameraNode {
    std::string path;
    std::string driver;
    bool canCapture = false;          // video capture, single- or multi-planar (not only metadata)
    std::vector<std::string> formats; // four-character codes, "MJPG", "YUYV", "GREY"…
    bool operator==(const CameraNode&) const = default;
};

// The camera a person means: the first node that captures video in colour and is neither an infrared camera
// (greyscale formats only), an Intel IPU6 raw node (driver "isys", usable only through libcamera) nor a
// virtual loopback camera. Nodes are taken in the order given. Nothing when none qualifies.
std::optional<std::string> chooseCamera(const std::vector<CameraNode>& nodes);

// Whether a four-character code is a colour picture format (compressed, YUV or RGB; not greyscale, depth or
// Bayer).
bool isColourFormat(const std::string& fourcc);

// The nodes under /dev/v4l/by-id first (by name), then /dev/video0, /dev/video1, … each once.
std::vector<CameraNode> listCameraNodes(const std::filesystem::path& dev = "/dev");

} // namespace brelt
