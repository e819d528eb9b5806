// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/SystemJournal.h"

#include <systemd/sd-journal.h>

namespace brelt {

// Message and category are passed as arguments to "%s", never as formats, so a percent sign in
// them is logged as it stands.
void writeJournal(int priority, const std::string& category, const std::string& message) {
    const std::string categoryField = "BRELT_CATEGORY=" + category;
    sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%i", priority,
                    "SYSLOG_IDENTIFIER=com.tavrinel.brelt", "%s", categoryField.c_str(), nullptr);
}

} // namespace brelt
