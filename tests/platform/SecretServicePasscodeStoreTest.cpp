// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecretServicePasscodeStore.h"

#include "Keyring.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Exercises the Secret Service passcode store against a keyring that the test can change and
// inspect from outside. The store and RigKeyring meet at the same service and account, so
// RigKeyring can count, overwrite or lock the very item the store uses. The fixture clears that
// item before and after each test, so no passcode carries over.
const QString service = QStringLiteral("com.tavrinel.brelt");
const QString account = QStringLiteral("disarm-passcode");

class PasscodeStoreTest : public ::testing::Test {
protected:
    void SetUp() override { RigKeyring::clear(service, account); }
    void TearDown() override { RigKeyring::clear(service, account); }
    RigKeyring keyring;
    SecretServicePasscodeStore store;
};

TEST_F(PasscodeStoreTest, SetVerifyReplaceAndClear) {
    EXPECT_FALSE(store.hasPasscode());
    for (const char* input : {"", "1234", "anything"}) {
        EXPECT_FALSE(store.verify(input)) << "no item: false for '" << input << "'";
    }
    ASSERT_TRUE(store.setPasscode("1234"));
    EXPECT_TRUE(store.hasPasscode());
    EXPECT_TRUE(store.verify("1234"));
    // Verification is exact: a longer input, added spaces and the empty string all fail against
    // 1234.
    for (const char* wrong : {"12345", " 1234", "1234 ", ""}) {
        EXPECT_FALSE(store.verify(wrong)) << wrong;
    }

    ASSERT_TRUE(store.setPasscode("new code"));
    EXPECT_EQ(RigKeyring::count(service, account), 1) << "replaced in place, not added";
    EXPECT_TRUE(store.verify("new code"));
    EXPECT_FALSE(store.verify("1234"));

    const auto refused = store.setPasscode("");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PasscodeError::empty());
    EXPECT_TRUE(store.verify("new code")) << "the old passcode stays";

    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.hasPasscode());
    EXPECT_TRUE(store.clear()) << "clearing nothing is not an error";
}

TEST_F(PasscodeStoreTest, ARecordOfTheWrongLengthIsAPasscodeThatNothingVerifies) {
    // Writes past the store, so the item exists without being a record it could have made.
    // Presence and validity are separate: hasPasscode is true while verify is false.
    RigKeyring::storeRaw(service, account, QByteArray("not a record"));
    EXPECT_TRUE(store.hasPasscode());
    EXPECT_FALSE(store.verify("not a record"));
    EXPECT_FALSE(store.verify(""));
}

TEST_F(PasscodeStoreTest, LockedCollectionReadsAsNoPasscodeWithoutAPromptAndRefusesWrites) {
    ASSERT_TRUE(store.setPasscode("1234"));
    RigKeyring::setLocked(true);
    // Times the four store calls made while the collection is locked. Reads answer false; writes
    // return an error with a non-zero status.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(store.hasPasscode());
    EXPECT_FALSE(store.verify("1234"));
    const auto set = store.setPasscode("5678");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, PasscodeError::Kind::keychain);
    EXPECT_NE(set.error().status, 0);
    const auto cleared = store.clear();
    ASSERT_FALSE(cleared);
    EXPECT_NE(cleared.error().status, 0);
    EXPECT_LT(timer.elapsed(), 5000) << "no call may wait for an unlock dialog";

    RigKeyring::setLocked(false);
    EXPECT_TRUE(store.verify("1234")) << "nothing changed while locked";
}

} // namespace
