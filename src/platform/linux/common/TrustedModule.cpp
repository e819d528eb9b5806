// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/TrustedModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace brelt {

namespace {

// The user's private group: named as the user, the user's own primary group, with no other members (Debian's
// and Ubuntu's way, where the umask lets the group write).
bool isPrivateGroup(gid_t gid) {
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_gid != gid) {
        return false;
    }
    // Held as a string so that the comparisons below look at the text, not at the pointers in the
    // C library's records.
    const std::string name = user->pw_name;
    const group* g = ::getgrgid(gid);
    if (g == nullptr || name != g->gr_name) {
        return false;
    }
    // The user's own name may be listed; one other name is enough to make the group shared.
    for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member) {
            return false;
        }
    }
    return true;
}

// With an accepted owner, mode 0755 passes, 0775 passes only when the group is the user's private
// one, and 0777 fails even for root's files.
bool trusted(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::getuid()) {
        return false;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return false;
    }
    return (st.st_mode & S_IWGRP) == 0 || isPrivateGroup(st.st_gid);
}

} // namespace

std::filesystem::path moduleFolder(const std::filesystem::path& self,
                                   const std::filesystem::path& buildFolder,
                                   const std::filesystem::path& installedFolder) {
    // Compares whole path components, not characters: /src/build matches /src/build/bin/app but
    // not /src/build-old/app. An empty build folder would match every path, hence the test below.
    const auto inBuild = std::mismatch(buildFolder.begin(), buildFolder.end(), self.begin(), self.end());
    return !buildFolder.empty() && inBuild.first == buildFolder.end() ? buildFolder : installedFolder;
}

UniqueFd openTrustedModule(const std::filesystem::path& file) {
    if (!file.is_absolute()) {
        return UniqueFd();
    }
    struct stat folder {};
    // Whoever can write to the folder can put another file under the same name, so the file's own
    // mode is not enough.
    if (::stat(file.parent_path().c_str(), &folder) != 0 || !trusted(folder)) {
        return UniqueFd();
    }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // A folder can be opened read-only as well, so the type is checked besides owner and mode.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st)) {
        return UniqueFd();
    }
    return fd;
}

// Answers for this moment only; loadTrustedSymbol opens and checks the file again.
bool mayLoadModule(const std::filesystem::path& file) {
    return static_cast<bool>(openTrustedModule(file));
}

void* loadTrustedSymbol(const std::filesystem::path& file, const char* symbol, std::string& problem) {
    const UniqueFd fd = openTrustedModule(file);
    if (!fd) {
        problem = file.string() + " is missing, or not root's or the user's own, or writable by others";
        return nullptr;
    }
    // The descriptor has to stay open until dlopen returns, since this path leads to the file
    // through it.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
    // RTLD_NOW makes an unresolved function fail here, with a reason, rather than at its first
    // call.
    void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        problem = file.string() + " could not be loaded: " + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    void* found = ::dlsym(handle, symbol);
    if (found == nullptr) {
        problem = file.string() + " has no " + symbol;
    }
    return found;
}

} // namespace brelt
