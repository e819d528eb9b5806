// SPDX-License-Identifier: GPL-3.0-or-later
#include "NtfyServer.h"

#include <algorithm>
#include <cctype>

namespace brelt {

namespace {

// Parses a server URL by cutting it from both ends: the scheme first, then one trailing slash,
// then the port; what remains is checked as the host. Any failed check gives nullopt, so no
// half-filled server leaves parse(). baseURL() joins the parts again through authority(), with the
// scheme in lower case and the host as typed.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// Looks at the characters only, not at whether a bracketed address is well formed. The brackets
// need something between them, hence at least three characters.
bool validHost(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return false;
        }
        const auto inner = host.substr(1, host.size() - 2);
        return std::all_of(inner.begin(), inner.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        });
    }
    if (host.front() == '.' || host.front() == '-' || host.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), isNameChar);
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::optional<NtfyServer> NtfyServer::parse(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    NtfyServer server;
    server.scheme = lower(url.substr(0, separator));
    if (server.scheme != "http" && server.scheme != "https") {
        return std::nullopt;
    }
    std::string_view rest = url.substr(separator + 3);
    // Only one slash goes: "host//" keeps the other and is refused below.
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    // Whatever is left must be the authority alone.
    if (rest.find_first_of("/?#@\\ \t\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = rest;
    const auto closing = rest.rfind(']');
    // A colon inside brackets belongs to the address: in "[::1]" the last colon comes before the
    // bracket, so there is no port, while "[::1]:80" is split after the bracket.
    const auto colon = rest.rfind(':');
    if (colon != std::string_view::npos && (closing == std::string_view::npos || colon > closing)) {
        host = rest.substr(0, colon);
        const std::string_view digits = rest.substr(colon + 1);
        // At most five digits keeps stoi from overflowing; 99999 gets past here and fails the
        // range check.
        if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            })) {
            return std::nullopt;
        }
        const int port = std::stoi(std::string(digits));
        if (port < 1 || port > 65535) {
            return std::nullopt;
        }
        server.port = port;
    }
    if (!validHost(host)) {
        return std::nullopt;
    }
    server.host = std::string(host);
    return server;
}

std::string NtfyServer::authority() const {
    return port ? host + ":" + std::to_string(*port) : host;
}

std::string NtfyServer::baseURL() const {
    return scheme + "://" + authority();
}

} // namespace brelt
