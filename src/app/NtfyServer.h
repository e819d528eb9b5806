// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelt {

// An ntfy server's base URL: http or https, a host and an optional port, nothing else.
struct NtfyServer {
    std::string scheme; // "http" or "https"
    std::string host;   // as given: a name, an IPv4 address or a bracketed IPv6 address
    std::optional<int> port;

    // Accepts "scheme://host[:port]" with an optional single trailing slash; the scheme is matched without
    // regard to case. Anything with user info, a path, a query or a fragment is refused.
    static std::optional<NtfyServer> parse(std::string_view url);

    // "https://ntfy.example.org:8443", no trailing slash.
    std::string baseURL() const;
    // "ntfy.example.org:8443", or the bare host without a port: what a person types into the ntfy app.
    std::string authority() const;
    bool isSecure() const { return scheme == "https"; }

    bool operator==(const NtfyServer&) const = default;
};

} // namespace brelt
