// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/FrameReader.h"

#include "common/ProcessIdentity.h"
#include "desktop/SystemJournal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace brelt {

namespace {

using Make = FrameReader* (*)();

// The user's private group: named as the user, the user's own primary group, with no other members (Debian's
// and Ubuntu's way, where the umask lets the group write).
bool isPrivateGroup(gid_t gid) {
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_gid != gid) {
        return false;
    }
    const std::string name = user->pw_name;
    const group* g = ::getgrgid(gid);
    if (g == nullptr || name != g->gr_name) {
        return false;
    }
    for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member) {
            return false;
        }
    }
    return true;
}

bool trusted(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::getuid()) {
        return false;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return false;
    }
    return (st.st_mode & S_IWGRP) == 0 || isPrivateGroup(st.st_gid);
}

Make loadModule() {
    const std::filesystem::path file =
        videoModuleFolder(ownProgram(), BRELT_BUILD_FOLDER, BRELT_INSTALLED_MODULE_FOLDER) / "brelt-video.so";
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

std::filesystem::path videoModuleFolder(const std::filesystem::path& self,
                                        const std::filesystem::path& buildFolder,
                                        const std::filesystem::path& installedFolder) {
    const auto inBuild = std::mismatch(buildFolder.begin(), buildFolder.end(), self.begin(), self.end());
    return !buildFolder.empty() && inBuild.first == buildFolder.end() ? buildFolder : installedFolder;
}

UniqueFd openTrustedModule(const std::filesystem::path& file) {
    if (!file.is_absolute()) {
        return UniqueFd();
    }
    struct stat folder {};
    if (::stat(file.parent_path().c_str(), &folder) != 0 || !trusted(folder)) {
        return UniqueFd();
    }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st)) {
        return UniqueFd();
    }
    return fd;
}

bool mayLoadModule(const std::filesystem::path& file) {
    return static_cast<bool>(openTrustedModule(file));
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
