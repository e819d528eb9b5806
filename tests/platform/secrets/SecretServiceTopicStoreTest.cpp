// SPDX-License-Identifier: GPL-3.0-or-later
#include "secrets/SecretServiceTopicStore.h"

#include "Keyring.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace brelt;
using namespace brelt::testing;

namespace {

const QString service = QStringLiteral("com.tavrinel.brelt");
const QString account = QStringLiteral("ntfy-topic");

// The item is cleared around each test, so notFound is the starting state that the tests build on.
class TopicStoreTest : public ::testing::Test {
protected:
    void SetUp() override { RigKeyring::clear(service, account); }
    void TearDown() override { RigKeyring::clear(service, account); }
    RigKeyring keyring;
    SecretServiceTopicStore store;
};

TEST_F(TopicStoreTest, CreatedOnceThenFoundAndResetToNothing) {
    EXPECT_EQ(store.readTopic(), TopicRead::notFound());
    EXPECT_EQ(store.readTopicValue(), "");
    const auto first = store.topicCreatingIfNeeded();
    ASSERT_TRUE(first);
    // A new topic is 32 characters long, and the calls that follow must return this same one.
    EXPECT_EQ(first->size(), 32u);
    const auto second = store.topicCreatingIfNeeded();
    EXPECT_TRUE(second == first) << "the stored topic, not a new one";
    EXPECT_EQ(RigKeyring::count(service, account), 1);
    EXPECT_EQ(store.readTopic(), TopicRead::found(*first));
    EXPECT_TRUE(store.topic() == first);

    EXPECT_TRUE(store.reset());
    EXPECT_EQ(store.readTopic(), TopicRead::notFound());
    EXPECT_TRUE(store.reset()) << "nothing to delete is still success";
}

TEST_F(TopicStoreTest, EmptyOrNonUtf8ItemsAreUnreadableAndReplacedOnlyWhenAsked) {
    // The second value is invalid UTF-8: c3 opens a two-byte sequence, 28 can't continue it, and
    // ff never occurs in UTF-8.
    for (const QByteArray& value : {QByteArray(), QByteArray::fromHex("c328ff")}) {
        RigKeyring::clear(service, account);
        RigKeyring::storeRaw(service, account, value);
        // Status 0 says the keyring answered without an error and the content is at fault; a
        // locked keyring gives a nonzero status instead.
        EXPECT_EQ(store.readTopic(), TopicRead::unreadable(0)) << value.toHex().toStdString();
        EXPECT_EQ(store.readTopicValue(), "");
        // Reading leaves the bad item alone. Only this call replaces it, and the count of 1 shows
        // that no second item was added beside it.
        const auto minted = store.topicCreatingIfNeeded();
        ASSERT_TRUE(minted);
        EXPECT_EQ(store.readTopic(), TopicRead::found(*minted));
        EXPECT_EQ(RigKeyring::count(service, account), 1);
    }
}

TEST_F(TopicStoreTest, ALockedKeyringIsUnreadableNeverAbsentAndNothingIsMinted) {
    const auto topic = store.topicCreatingIfNeeded();
    ASSERT_TRUE(topic);
    RigKeyring::setLocked(true);
    QElapsedTimer timer;
    timer.start();
    const TopicRead read = store.readTopic();
    // Kind and status are compared separately because the test relies on the status being nonzero,
    // not on a particular value.
    EXPECT_EQ(read.kind, TopicRead::Kind::unreadable);
    EXPECT_NE(read.status, 0);
    EXPECT_FALSE(store.topicCreatingIfNeeded()) << "the paired topic must not be replaced";
    EXPECT_FALSE(store.reset());
    EXPECT_LT(timer.elapsed(), 5000) << "no prompt, no hang";
    RigKeyring::setLocked(false);
    // After all the refused calls the item still holds the topic from before the lock.
    EXPECT_EQ(store.readTopic(), TopicRead::found(*topic));
}

} // namespace
