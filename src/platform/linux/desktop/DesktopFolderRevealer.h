// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/Desktop.h"

namespace brelt {

// Opens a folder in the desktop's file manager, making it first (private to the user) if it is missing, so
// the owner sees an empty folder rather than an error.
class DesktopFolderRevealer final : public FolderRevealing {
public:
    void open(const std::filesystem::path& folder) override;
};

} // namespace brelt
