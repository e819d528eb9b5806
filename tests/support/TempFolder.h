// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace brelt::testing {

// A fresh folder under the temp directory, removed with everything in it (permissions restored first).
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brelt-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable string, and creates the
        // folder under the resulting name.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code forms keep the destructor from throwing over files that cannot be
        // reached.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Has to come before the increment, which is what opens a subfolder: one that a test
            // made unreadable could not be entered otherwise.
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }
    // Not copyable, because the first copy to go would delete the folder under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace brelt::testing
