// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/ProcessIdentity.h"

#include <optional>

#include <sys/stat.h>

namespace brelt {

namespace {

constexpr const char* deletedMark = " (deleted)";

std::string readLink(const std::string& link) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(link, ec);
    return ec ? std::string() : target.string();
}

// The path a link to a file that was replaced or removed still names, without /proc's mark; nothing when the
// file is still there.
std::optional<std::string> deletedPath(const std::string& target) {
    if (!target.ends_with(deletedMark)) {
        return std::nullopt;
    }
    return target.substr(0, target.size() - std::char_traits<char>::length(deletedMark));
}

} // namespace

std::string programOf(pid_t pid) {
    return readLink("/proc/" + std::to_string(pid) + "/exe");
}

std::filesystem::path ownProgram() {
    const std::string self = readLink("/proc/self/exe");
    return deletedPath(self).value_or(self);
}

bool runsProgram(pid_t pid, const std::filesystem::path& program) {
    if (pid <= 0 || program.empty()) {
        return false;
    }
    struct stat theirs {};
    struct stat ours {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(program.c_str(), &ours) != 0) {
        return false;
    }
    if (::stat(exe.c_str(), &theirs) == 0 && theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) {
        return true;
    }
    // Replaced by an upgrade while it ran: the old file is gone from the very path that now holds ours. Only
    // a file at that path (root's, once installed) can have left that mark.
    const auto replaced = deletedPath(readLink(exe));
    return replaced && *replaced == std::filesystem::absolute(program).lexically_normal().string();
}

} // namespace brelt
