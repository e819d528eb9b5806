// SPDX-License-Identifier: GPL-3.0-or-later
// The "ntfyServer" preference: a scheme, a host and a port, nothing that could change where a request goes.
#include "NtfyServer.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

// Feeds a table of URLs to NtfyServer::parse and checks that each is either refused or reduced to
// a base URL, an authority and a secure flag. Accepted rows show what is normalised, and refused
// rows mostly break one rule each. The single loop at the end applies the same checks to every
// row.
TEST(NtfyServer, ParseAcceptsOnlyASchemeAHostAndAPort) {
    struct Case {
        std::string url;
        std::optional<std::string> base; // nothing: refused
        // The authority keeps the port and the brackets of an IPv6 address. It and the secure flag
        // are compared for accepted rows only, so their values in refused rows are fillers.
        std::string authority;
        bool secure;
    };
    const Case cases[] = {
        {"https://ntfy.sh", "https://ntfy.sh", "ntfy.sh", true},
        {"HTTPS://Push.Example.org/", "https://Push.Example.org", "Push.Example.org", true},
        {"http://10.0.0.5:8080", "http://10.0.0.5:8080", "10.0.0.5:8080", false},
        {"http://[fe80::1]:2586/", "http://[fe80::1]:2586", "[fe80::1]:2586", false},
        {"https://a-b.example:1", "https://a-b.example:1", "a-b.example:1", true},
        {"https://push.example.org:65535", "https://push.example.org:65535", "push.example.org:65535", true},
        // Refused: anything a preference file could use to redirect a request or smuggle a credential.
        {"https://user:pw@push.example.org", std::nullopt, "", false},
        {"https://push.example.org//", std::nullopt, "", false},
        {"https://push.example.org/x", std::nullopt, "", false},
        {"https://push.example.org?topic=x", std::nullopt, "", false},
        {"https://push.example.org#x", std::nullopt, "", false},
        {"https://push.example.org\\@evil", std::nullopt, "", false},
        {"https://push example.org", std::nullopt, "", false},
        {"https://push.example.org\n", std::nullopt, "", false},
        {"file:///etc/passwd", std::nullopt, "", false},
        {"ntfy.sh", std::nullopt, "", false},
        {"https://", std::nullopt, "", false},
        {"https://:443", std::nullopt, "", false},
        {"https://.example.org", std::nullopt, "", false},
        {"https://-x.example.org", std::nullopt, "", false},
        {"https://a..b", std::nullopt, "", false},
        {"https://[::1", std::nullopt, "", false},
        {"https://[x::1]", std::nullopt, "", false},
        {"https://push.example.org:", std::nullopt, "", false},
        {"https://push.example.org:0", std::nullopt, "", false},
        {"https://push.example.org:65536", std::nullopt, "", false},
        {"https://push.example.org:0080x", std::nullopt, "", false},
        {"https://push.example.org:123456", std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto server = NtfyServer::parse(c.url);
        // This must stay an ASSERT: it ends the test at the first row that disagrees, which also
        // guarantees that c.base holds a value when it is dereferenced below.
        ASSERT_EQ(server.has_value(), c.base.has_value());
        if (server) {
            EXPECT_EQ(server->baseURL(), *c.base);
            EXPECT_EQ(server->authority(), c.authority);
            EXPECT_EQ(server->isSecure(), c.secure);
        }
    }
}

} // namespace
} // namespace brelt::testing
