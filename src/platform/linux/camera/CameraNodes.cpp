// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/CameraNodes.h"

#include "common/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <set>
#include <sys/ioctl.h>

namespace brelt {

namespace fs = std::filesystem;

namespace {

// V4L2 packs the first character in the lowest byte, so 0x47504A4D reads 4D, 4A, 50, 47 and gives
// "MJPG". Padding spaces are cut from the end, so "Y16 " becomes "Y16".
std::string fourccText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// A signal can interrupt an ioctl before it has done its work; only EINTR is tried again, any
// other failure goes back to the caller with errno set.
int retrying(int fd, unsigned long request, void* argument) {
    int rc = 0;
    do {
        rc = ::ioctl(fd, request, argument);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

std::optional<CameraNode> describe(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Querying needs no write access, so a node that refuses read-write is still described.
        fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd) {
        return std::nullopt;
    }
    v4l2_capability caps{};
    if (retrying(fd.get(), VIDIOC_QUERYCAP, &caps) != 0) {
        return std::nullopt;
    }
    CameraNode node;
    node.path = path.string();
    node.driver = reinterpret_cast<const char*>(caps.driver);
    // capabilities covers the whole physical device, device_caps this node alone. Without the
    // distinction, a camera's metadata node would pass for a capture node.
    const std::uint32_t device =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    const bool single = (device & V4L2_CAP_VIDEO_CAPTURE) != 0;
    const bool multi = (device & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    node.canCapture = single || multi;
    const auto type = single ? V4L2_BUF_TYPE_VIDEO_CAPTURE : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    // The driver ends the list by failing the first index past it; the bound of 64 ends the loop
    // even if it never does.
    for (std::uint32_t index = 0; node.canCapture && index < 64; ++index) {
        v4l2_fmtdesc format{};
        format.index = index;
        format.type = type;
        if (retrying(fd.get(), VIDIOC_ENUM_FMT, &format) != 0) {
            break;
        }
        node.formats.push_back(fourccText(format.pixelformat));
    }
    return node;
}

} // namespace

// The match is exact and a code not listed counts as not colour, so a camera offering only such
// formats is passed over by chooseCamera.
bool isColourFormat(const std::string& fourcc) {
    static const std::set<std::string> colour = {"MJPG", "JPEG", "YUYV", "UYVY", "YVYU", "VYUY", "NV12",
                                                 "NV21", "NV16", "NV61", "YU12", "YV12", "422P", "RGB3",
                                                 "BGR3", "RGBP", "RGBR", "RGB4", "BGR4", "XR24", "AR24",
                                                 "XB24", "AB24", "RX24", "BX24"};
    return colour.count(fourcc) != 0;
}

std::optional<std::string> chooseCamera(const std::vector<CameraNode>& nodes) {
    for (const auto& node : nodes) {
        if (node.driver == "isys" || node.driver == "v4l2 loopback" || !node.canCapture) {
            continue;
        }
        // One colour format is enough: GREY with YUYV qualifies, GREY alone or an empty list does
        // not.
        if (std::any_of(node.formats.begin(), node.formats.end(), isColourFormat)) {
            return node.path;
        }
    }
    return std::nullopt;
}

std::vector<CameraNode> listCameraNodes(const fs::path& dev) {
    std::vector<fs::path> candidates;
    std::error_code ec;
    std::vector<fs::path> byId;
    // With the error code, a missing by-id directory gives an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(dev / "v4l" / "by-id", ec)) {
        byId.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the choice the same from run to run.
    std::sort(byId.begin(), byId.end());
    candidates.insert(candidates.end(), byId.begin(), byId.end());
    for (int i = 0; i < 64; ++i) {
        candidates.push_back(dev / ("video" + std::to_string(i)));
    }
    std::vector<CameraNode> nodes;
    std::set<fs::path> seen;
    for (const auto& path : candidates) {
        // The by-id entries are links to the videoN nodes, so duplicates show only once resolved.
        // Numbers with no node fail here and are skipped.
        const fs::path real = fs::canonical(path, ec);
        if (ec || !seen.insert(real).second) {
            continue;
        }
        // The unresolved path is described, so a camera found by id keeps that name, which does
        // not depend on its video number.
        if (auto node = describe(path)) {
            nodes.push_back(std::move(*node));
        }
    }
    return nodes;
}

} // namespace brelt
