// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/MachineName.h"

#include "common/Utf8.h"

#include <gtest/gtest.h>

using namespace brelt;

namespace {

// Feeds raw names to messageSafeName and expects control characters and malformed bytes dropped,
// at most 64 bytes kept without splitting a character, and a fallback when nothing is left.
TEST(MachineName, TheNameInAMessageIsShortCleanAndWellFormedUtf8) {
    const std::string longAscii(80, 'a');
    // Two-byte characters after one byte: the cut at 64 bytes falls inside the 32nd of them.
    std::string accented = "x";
    // This makes 1 + 33 * 2 = 67 bytes. The 31st accented character ends at byte 63 and the 32nd
    // would need bytes 64 and 65, so 63 bytes remain.
    for (int i = 0; i < 33; ++i) {
        accented += "é";
    }
    const std::pair<std::string, std::string> cases[] = {
        {"Ada's ThinkPad", "Ada's ThinkPad"},
        {"desk\n\tlaptop\x7f", "desklaptop"},
        {longAscii, std::string(64, 'a')},
        {std::string(63, 'x') + "é", std::string(63, 'x')},
        {accented, accented.substr(0, 63)},
        {std::string(62, 'x') + "😀", std::string(62, 'x')},
        {"caf\xe9 laptop", "caf laptop"}, // Latin-1, not UTF-8
        {"", "this laptop"},
        {"\x01\x02", "this laptop"},
    };
    for (const auto& [raw, expected] : cases) {
        const std::string name = messageSafeName(raw);
        EXPECT_EQ(name, expected) << raw;
        EXPECT_TRUE(isValidUtf8(name)) << raw;
        EXPECT_LE(name.size(), 64U);
    }
}

} // namespace
