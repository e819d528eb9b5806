// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameReader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace brelt {

namespace {

using Make = FrameReader* (*)();

// Beside the binary (a build folder, and its tests one level down), or where the package puts it.
Make loadModule() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (const auto& candidate : {self / "brelt-video.so", self.parent_path() / "brelt-video.so",
                                  self.parent_path() / "lib" / "brelt" / "brelt-video.so",
                                  self.parent_path() / BRELT_LIBDIR / "brelt" / "brelt-video.so"}) {
        if (!std::filesystem::exists(candidate, ec)) {
            continue;
        }
        // Never unloaded: readers made from it may live as long as the process.
        if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (auto make = reinterpret_cast<Make>(::dlsym(handle, "brelt_make_video_reader"))) {
                return make;
            }
        }
    }
    return nullptr;
}

} // namespace

std::optional<GrayscaleFrame> processGrabbed(FrameReader& reader, CapturePipeline& pipeline, RawFrame& raw,
                                             cv::Mat& bgr, Timestamp now) {
    switch (reader.retrieve(raw, bgr)) {
    case FrameReader::Retrieved::raw:
        return pipeline.process(raw, now);
    case FrameReader::Retrieved::bgr:
        return pipeline.process(bgr, now);
    case FrameReader::Retrieved::none:
        break;
    }
    return std::nullopt;
}

std::unique_ptr<FrameReader> makeOpenCvReader() {
    static std::once_flag once;
    static Make make = nullptr;
    std::call_once(once, [] { make = loadModule(); });
    return make != nullptr ? std::unique_ptr<FrameReader>(make()) : nullptr;
}

} // namespace brelt
