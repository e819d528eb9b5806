// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/AtomicFile.h"

#include "common/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace brelt {

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

} // namespace

std::error_code writeFileAtomically(const std::filesystem::path& target, std::span<const unsigned char> bytes,
                                    unsigned mode) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about `"." + string`.
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string pattern = (folder / name).string();
    UniqueFd fd(::mkstemp(pattern.data()));
    if (fd.get() < 0) {
        return lastError();
    }
    const std::string temp = pattern;
    auto fail = [&](std::error_code ec) {
        fd.reset();
        ::unlink(temp.c_str());
        return ec;
    };
    if (::fchmod(fd.get(), mode) != 0) {
        return fail(lastError());
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(lastError());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
        return fail(lastError());
    }
    if (::close(fd.release()) != 0) {
        return fail(lastError());
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(lastError());
    }
    // The rename itself is made durable by flushing the folder.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

} // namespace brelt

namespace brelt {

std::optional<Bytes> readWholeFile(const std::filesystem::path& file) {
    // Non-blocking: opening a FIFO (or a device) named like a photograph or a preference file would otherwise
    // wait forever. Anything that is not a plain file is refused right after.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    unsigned char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

} // namespace brelt
