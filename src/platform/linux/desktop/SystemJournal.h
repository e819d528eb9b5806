// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/Desktop.h"

#include <string>

namespace brelt {

// One line to the systemd journal under the identifier com.tavrinel.brelt, with the category in the field
// BRELT_CATEGORY (`journalctl -t com.tavrinel.brelt BRELT_CATEGORY=lidsleep`).
void writeJournal(int priority, const std::string& category, const std::string& message);

class SystemJournal final : public Journaling {
public:
    void write(JournalPriority priority, const std::string& category, const std::string& message) override {
        writeJournal(static_cast<int>(priority), category, message);
    }
};

} // namespace brelt
