// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the application needs of the desktop besides the alarm: the clipboard, starting at login, the file
// manager and the journal.

#include "engine/Expected.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace brelt {

// The clipboard, for secrets: the text goes on it marked so that clipboard managers do not record it.
class Pasteboarding {
public:
    virtual ~Pasteboarding() = default;
    virtual void writeSecret(const std::string& text) = 0;
};

// Starting the application when the owner logs in. `requiresApproval`: the entry is there but the desktop's
// start-up settings switched it off, so only the owner can switch it on again there.
enum class LoginItemStatus { enabled, notRegistered, notFound, requiresApproval };

class LoginItemManaging {
public:
    virtual ~LoginItemManaging() = default;
    virtual LoginItemStatus status() const = 0;
    virtual Expected<void, std::error_code> registerItem() = 0;
    virtual Expected<void, std::error_code> unregisterItem() = 0;
};

// Shows a folder in the desktop's file manager.
class FolderRevealing {
public:
    virtual ~FolderRevealing() = default;
    virtual void open(const std::filesystem::path& folder) = 0;
};

// Lines for the system journal. Never given a secret.
enum class JournalPriority { error = 3, warning = 4, notice = 5, info = 6 };

class Journaling {
public:
    virtual ~Journaling() = default;
    virtual void write(JournalPriority priority, const std::string& category, const std::string& message) = 0;
};

} // namespace brelt
