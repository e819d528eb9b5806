// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Bytes.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace brelt {

// Replaces `target` with `bytes` in one step: the bytes go to a fresh temporary file in the same folder, are
// flushed to disk, and the temporary file is renamed over the target. A reader sees the old file or the new
// one, never a half-written one; on failure the old file is untouched and the temporary file is removed.
std::error_code writeFileAtomically(const std::filesystem::path& target, std::span<const unsigned char> bytes,
                                    unsigned mode = 0600);

inline std::error_code writeFileAtomically(const std::filesystem::path& target, std::string_view text,
                                           unsigned mode = 0600) {
    return writeFileAtomically(
        target,
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        mode);
}

// The whole content of a regular file, or nothing when it cannot be read (missing, a folder, no permission).
std::optional<Bytes> readWholeFile(const std::filesystem::path& file);

} // namespace brelt
