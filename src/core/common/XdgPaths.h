// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <filesystem>

namespace brelt {

// A base directory of the XDG scheme: the variable's value when it is an absolute path, else $HOME followed
// by the fallback (".config", ".local/share").
inline std::filesystem::path xdgDirectory(const char* variable,
                                          const std::filesystem::path& fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / fallbackUnderHome;
}

} // namespace brelt
