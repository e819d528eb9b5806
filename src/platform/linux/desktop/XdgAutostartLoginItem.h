// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/Desktop.h"

#include <filesystem>
#include <string>

namespace brelt {

// Starting at login the freedesktop way: a desktop entry in $XDG_CONFIG_HOME/autostart. Registered while the
// file exists and is not hidden (desktops hide an entry the user switched off in their own settings); "not
// found" when the entry names a program that no longer exists. Desktops never ask to approve it.
class XdgAutostartLoginItem final : public LoginItemManaging {
public:
    // `program` empty: the running binary. `autostartFolder` empty: $XDG_CONFIG_HOME/autostart.
    explicit XdgAutostartLoginItem(std::filesystem::path program = {},
                                   std::filesystem::path autostartFolder = {});

    LoginItemStatus status() const override;
    Expected<void, std::error_code> registerItem() override;
    Expected<void, std::error_code> unregisterItem() override;

    std::filesystem::path file() const { return folder_ / "brelt.desktop"; }
    const std::filesystem::path& program() const { return program_; }
    // The entry's text for a program path.
    static std::string entry(const std::filesystem::path& program);
    // The running binary's path from /proc/self/exe's link text.
    static std::filesystem::path programPath(const std::string& procExe);
    // A path as one argument of a desktop entry's Exec key: quoted, with the quoting and the key's own
    // escapes.
    static std::string execArgument(const std::string& path);

private:
    std::filesystem::path program_;
    std::filesystem::path folder_;
};

} // namespace brelt
