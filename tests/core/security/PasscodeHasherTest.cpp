// SPDX-License-Identifier: GPL-3.0-or-later
#include "security/PasscodeHasher.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace brelt;

namespace {

// Pins the passcode hash to fixed PBKDF2-HMAC-SHA256 outputs and checks the record built on it, a
// 16-byte salt followed by a 32-byte key. The tests go from the raw derivation to hash with a
// fixed salt, and then to makeRecord, whose bytes are taken apart and derived again. Keys are
// compared as lowercase hex, so a mismatch prints readably. matches takes the whole record and
// must refuse a near-miss passcode as well as a record of another length.
std::string hex(const Bytes& bytes) {
    std::string out;
    char buf[3];
    for (auto b : bytes) {
        // %02x keeps the leading zero, so byte 0x0a gives "0a"; buf holds the two digits and the
        // terminator.
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

TEST(PasscodeHasher, Pbkdf2KnownAnswer) {
    // RFC 7914, section 11.
    const auto key = PasscodeHasher::pbkdf2Sha256("passwd", Bytes{'s', 'a', 'l', 't'}, 1, 64);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(key.value()), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

// Stored records depend on the exact iteration count and length: a record made independently (Python's
// hashlib.pbkdf2_hmac('sha256', passcode, bytes(range(16)), 210000, 32)) must keep verifying.
TEST(PasscodeHasher, KnownAnswerRecords) {
    Bytes salt;
    for (unsigned char i = 0; i < 16; ++i) {
        salt.push_back(i);
    }
    struct Case {
        const char* passcode;
        const char* key;
    };
    // The second passcode contains a two-byte UTF-8 letter (c3 a4), which pins the derivation to
    // the raw bytes.
    const Case cases[] = {
        {"correct horse battery staple", "18465cade096c185b5f60765891fca3f74477e23fd9b6fc88faf7831a91753ac"},
        {"p\xc3\xa4sscode", "41befc386f35f5d0e52fb69474fd427faf133602830f0dd9d876f6df28ee5556"},
    };
    for (const Case& c : cases) {
        const auto key = PasscodeHasher::hash(c.passcode, salt);
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(key.value()), c.key);
        Bytes record = salt;
        record.insert(record.end(), key.value().begin(), key.value().end());
        EXPECT_TRUE(PasscodeHasher::matches(c.passcode, record));
        // One letter short of the first passcode, so it is a near miss for the first record and
        // plainly wrong for the second.
        EXPECT_FALSE(PasscodeHasher::matches("correct horse battery stapl", record));
    }
}

TEST(PasscodeHasher, RecordIsSaltThenKeyAndVerifiesOnlyTheExactPasscode) {
    const auto record = PasscodeHasher::makeRecord("1234");
    ASSERT_TRUE(record);
    ASSERT_EQ(record.value().size(), 48u);
    const Bytes salt(record.value().begin(), record.value().begin() + 16);
    const auto key = PasscodeHasher::hash("1234", salt);
    ASSERT_TRUE(key);
    EXPECT_EQ(Bytes(record.value().begin() + 16, record.value().end()), key.value());

    EXPECT_TRUE(PasscodeHasher::matches("1234", record.value()));
    // Longer, padded, empty and cut-short variants: trimming spaces or comparing only a prefix
    // would let one of them through.
    for (const char* wrong : {"12345", " 1234", "1234 ", "", "123"}) {
        EXPECT_FALSE(PasscodeHasher::matches(wrong, record.value())) << '"' << wrong << '"';
    }
}

TEST(PasscodeHasher, FreshSaltEveryTime) {
    const auto a = PasscodeHasher::makeRecord("same");
    const auto b = PasscodeHasher::makeRecord("same");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.value(), b.value());
    EXPECT_TRUE(PasscodeHasher::matches("same", a.value()));
    EXPECT_TRUE(PasscodeHasher::matches("same", b.value()));
}

TEST(PasscodeHasher, NoUnicodeNormalisation) {
    const std::string precomposed = "caf\xc3\xa9"; // é as one code point
    const std::string decomposed = "cafe\xcc\x81"; // e + combining acute accent
    const auto record = PasscodeHasher::makeRecord(precomposed);
    ASSERT_TRUE(record);
    EXPECT_TRUE(PasscodeHasher::matches(precomposed, record.value()));
    EXPECT_FALSE(PasscodeHasher::matches(decomposed, record.value()));
}

TEST(PasscodeHasher, RecordOfTheWrongLengthNeverVerifies) {
    auto record = PasscodeHasher::makeRecord("1234").value();
    Bytes longer = record;
    longer.push_back(0);
    // The lengths tried are 49, 47 and 0. The longer record still begins with the 48 valid bytes,
    // so only a check of the exact length refuses it.
    Bytes shorter(record.begin(), record.end() - 1);
    for (const Bytes& bad : {longer, shorter, Bytes{}}) {
        EXPECT_FALSE(PasscodeHasher::matches("1234", bad));
    }
}

} // namespace
