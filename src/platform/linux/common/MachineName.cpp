// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/MachineName.h"

#include "common/Utf8.h"

#include <systemd/sd-id128.h>
#include <unistd.h>

#include <fstream>

namespace brelt {

namespace {

// PRETTY_HOSTNAME from /etc/machine-info, a shell-style assignment; quotes and backslashes are removed.
std::string prettyHostName() {
    std::ifstream file("/etc/machine-info");
    std::string line;
    while (std::getline(file, line)) {
        const std::string key = "PRETTY_HOSTNAME=";
        if (!line.starts_with(key)) {
            continue;
        }
        std::string value;
        bool escaped = false;
        for (char c : line.substr(key.size())) {
            if (escaped) {
                value += c;
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c != '"' && c != '\'') {
                value += c;
            }
        }
        return value;
    }
    return {};
}

} // namespace

std::string laptopName() {
    std::string name = prettyHostName();
    if (name.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) {
            name = host;
        }
    }
    return messageSafeName(name);
}

std::string messageSafeName(const std::string& name) {
    std::string clean;
    for (unsigned char c : name) {
        if (c >= 0x20 && c != 0x7f) {
            clean += static_cast<char>(c);
        }
    }
    // A name in another encoding than UTF-8 keeps what reads the same in every one.
    if (!isValidUtf8(clean)) {
        std::erase_if(clean, [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
    }
    clean = std::string(truncateUtf8(clean, 64));
    return clean.empty() ? std::string("this laptop") : clean;
}

std::optional<std::string> appMachineId() {
    // Brelt's own application ID: the same laptop gives other applications other identifiers.
    constexpr sd_id128_t brelt = {
        {0x6b, 0x1e, 0x3a, 0x52, 0x90, 0xd4, 0x4c, 0x0f, 0xa5, 0x7e, 0x21, 0x8c, 0x3d, 0x49, 0xf0, 0x16}};
    sd_id128_t id;
    if (sd_id128_get_machine_app_specific(brelt, &id) < 0) {
        return std::nullopt;
    }
    char text[SD_ID128_STRING_MAX];
    return std::string(sd_id128_to_string(id, text));
}

} // namespace brelt
