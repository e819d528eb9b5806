// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/FrameReader.h"

#include "common/ProcessIdentity.h"
#include "common/TrustedModule.h"
#include "desktop/SystemJournal.h"

#include <dlfcn.h>
#include <syslog.h>

#include <filesystem>
#include <mutex>

namespace brelt {

namespace {

using Make = FrameReader* (*)();

Make loadModule() {
    const std::filesystem::path file =
        moduleFolder(ownProgram(), BRELT_BUILD_FOLDER, BRELT_INSTALLED_MODULE_FOLDER) / "brelt-video.so";
    // What is checked is what is loaded: the open file, by its descriptor, never the path again.
    const UniqueFd fd = openTrustedModule(file);
    if (!fd) {
        writeJournal(
            LOG_WARNING, "camera",
            "The camera's video module " + file.string() +
                " is missing, or not root's or the user's own, or writable by others; it was not loaded.");
        return nullptr;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
    // Never unloaded: readers made from it may live as long as the process.
    if (void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (auto make = reinterpret_cast<Make>(::dlsym(handle, "brelt_make_video_reader"))) {
            return make;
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
