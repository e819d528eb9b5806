// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/FrameReader.h"

#include "common/ProcessIdentity.h"
#include "desktop/SystemJournal.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace brelt {

namespace {

using Make = FrameReader* (*)();

bool trusted(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::getuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Make loadModule() {
    const std::filesystem::path file =
        videoModuleFolder(ownProgram(), BRELT_BUILD_FOLDER, BRELT_INSTALLED_MODULE_FOLDER) / "brelt-video.so";
    if (!mayLoadModule(file)) {
        writeJournal(
            LOG_WARNING, "camera",
            "The camera's video module " + file.string() +
                " is missing, or not root's or the user's own, or writable by others; it was not loaded.");
        return nullptr;
    }
    // Never unloaded: readers made from it may live as long as the process.
    if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (auto make = reinterpret_cast<Make>(::dlsym(handle, "brelt_make_video_reader"))) {
            return make;
        }
    }
    return nullptr;
}

} // namespace

std::filesystem::path videoModuleFolder(const std::filesystem::path& self,
                                        const std::filesystem::path& buildFolder,
                                        const std::filesystem::path& installedFolder) {
    const auto inBuild = std::mismatch(buildFolder.begin(), buildFolder.end(), self.begin(), self.end());
    return !buildFolder.empty() && inBuild.first == buildFolder.end() ? buildFolder : installedFolder;
}

bool mayLoadModule(const std::filesystem::path& file) {
    struct stat st {};
    struct stat folder {};
    return file.is_absolute() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && trusted(st) &&
           ::stat(file.parent_path().c_str(), &folder) == 0 && trusted(folder);
}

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
