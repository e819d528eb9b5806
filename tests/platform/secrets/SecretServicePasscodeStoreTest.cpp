// SPDX-License-Identifier: GPL-3.0-or-later
#include "secrets/SecretServicePasscodeStore.h"
#include "security/PasscodeHasher.h"

#include "Keyring.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace brelt;
using namespace brelt::testing;

namespace {

const QString service = QStringLiteral("com.tavrinel.brelt");
const QString account = QStringLiteral("disarm-passcode");

// Each test begins and ends without the item, so one left behind by an interrupted run can't
// decide a result. The keyring member is declared before the store, so it is built first and
// destroyed last.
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
    for (const char* wrong : {"12345", " 1234", "1234 ", ""}) {
        EXPECT_FALSE(store.verify(wrong)) << wrong;
    }

    ASSERT_TRUE(store.setPasscode("new code"));
    // A second item under the same service and account would leave it open which one a lookup
    // finds, so the count must stay at 1.
    EXPECT_EQ(RigKeyring::count(service, account), 1) << "replaced in place, not added";
    EXPECT_TRUE(store.verify("new code"));
    EXPECT_FALSE(store.verify("1234"));

    // An empty passcode is refused with an error of its own, and the record already stored must
    // survive the attempt.
    const auto refused = store.setPasscode("");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PasscodeError::empty());
    EXPECT_TRUE(store.verify("new code")) << "the old passcode stays";

    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.hasPasscode());
    EXPECT_TRUE(store.clear()) << "clearing nothing is not an error";
}

// Armed, the record in the keyring is somebody else's to change: a program that plants the record of a code
// it chose, or deletes the record, changes nothing until the alarm is disarmed. The owner's own change
// counts.
TEST_F(PasscodeStoreTest, WhileKeptTheRecordFromArmingDecides) {
    ASSERT_TRUE(store.setPasscode("1234"));
    // The order matters: the passcode is set first, so the record that is kept is the one for
    // 1234.
    store.keepRecord(true);
    // A well-formed record is planted, so its refusal comes from the kept record and not from a
    // parsing failure.
    const auto planted = PasscodeHasher::makeRecord("0000");
    ASSERT_TRUE(planted);
    RigKeyring::clear(service, account);
    RigKeyring::storeRaw(service, account,
                         QByteArray(reinterpret_cast<const char*>(planted.value().data()),
                                    static_cast<qsizetype>(planted.value().size())));
    EXPECT_FALSE(store.verify("0000")) << "a planted record";
    // The detached check must give the same answers as verify, for the planted code and for the
    // owner's.
    EXPECT_FALSE(store.detachedCheck()("0000"));
    EXPECT_TRUE(store.verify("1234"));
    EXPECT_TRUE(store.detachedCheck()("1234"));
    RigKeyring::clear(service, account);
    EXPECT_TRUE(store.hasPasscode()) << "a deleted record";
    EXPECT_TRUE(store.verify("1234"));

    // A change made through the store itself replaces the kept record as well, so 5678 verifies
    // and 1234 no longer does.
    ASSERT_TRUE(store.setPasscode("5678")) << "the owner changes it from the panel";
    EXPECT_TRUE(store.verify("5678"));
    EXPECT_FALSE(store.verify("1234"));

    store.keepRecord(false);
    RigKeyring::storeRaw(service, account,
                         QByteArray(reinterpret_cast<const char*>(planted.value().data()),
                                    static_cast<qsizetype>(planted.value().size())));
    // The very bytes refused while the record was kept now verify, which also shows that they were
    // a valid record all along.
    EXPECT_TRUE(store.verify("0000")) << "disarmed, the keyring decides again";
}

// Presence and validity are separate questions: an item that can't be used still counts as a
// passcode being set, yet no input matches it, not even its own text.
TEST_F(PasscodeStoreTest, ARecordOfTheWrongLengthIsAPasscodeThatNothingVerifies) {
    RigKeyring::storeRaw(service, account, QByteArray("not a record"));
    EXPECT_TRUE(store.hasPasscode());
    EXPECT_FALSE(store.verify("not a record"));
    EXPECT_FALSE(store.verify(""));
}

// Password managers lock their collection when the session locks; the owner must still be able to disarm.
TEST_F(PasscodeStoreTest, ALockedCollectionStillVerifiesWhatWasLastSeenAndNeverPrompts) {
    ASSERT_TRUE(store.setPasscode("1234"));
    // This store is created while the collection is still open but isn't asked anything until it
    // is locked, so it has no record to remember.
    SecretServicePasscodeStore startedLocked;
    RigKeyring::setLocked(true);
    // One timer spans every call made while locked, both reads and refused writes, up to the check
    // against 5000 ms.
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(store.hasPasscode());
    EXPECT_TRUE(store.verify("1234"));
    EXPECT_FALSE(store.verify("4321"));
    EXPECT_FALSE(store.verify(""));
    // A store that never saw the record has nothing to go by.
    EXPECT_FALSE(startedLocked.hasPasscode());
    EXPECT_FALSE(startedLocked.verify("1234"));
    const auto set = store.setPasscode("5678");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, PasscodeError::Kind::keychain);
    // The exact status isn't fixed here, only that a refusal by the keyring carries a nonzero one.
    EXPECT_NE(set.error().status, 0);
    EXPECT_TRUE(store.verify("1234")) << "a refused change keeps the old passcode";
    const auto cleared = store.clear();
    ASSERT_FALSE(cleared);
    EXPECT_NE(cleared.error().status, 0);
    EXPECT_TRUE(store.verify("1234")) << "a refused removal keeps it too";
    EXPECT_LT(timer.elapsed(), 5000) << "no call may wait for an unlock dialog";

    RigKeyring::setLocked(false);
    EXPECT_TRUE(store.verify("1234")) << "nothing changed while locked";
    // Removed by another program: gone here too.
    RigKeyring::clear(service, account);
    // Reading an open collection without the item must also drop the remembered record.
    EXPECT_FALSE(store.hasPasscode());
    RigKeyring::setLocked(true);
    // Locked again, the store falls back on what it last saw, which is now that there is no
    // passcode. The earlier 1234 must not come back.
    EXPECT_FALSE(store.verify("1234"));
}

} // namespace
