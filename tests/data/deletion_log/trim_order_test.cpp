#include "base/clock.h"
#include "data/deletion_log/killer_file.h"

#include <gtest/gtest.h>

#include <algorithm>

// Past its size limit the log drops message tombstones before conversation tombstones: a long
// recall must not push out the deletions of whole conversations, which a device that has not
// synced since would otherwise bring back.
namespace {

TEST(KillerFileTrim, MessageTombstonesGoBeforeConversationTombstones)
{
    // The oldest entries are conversation tombstones; a recall of many messages comes after.
    const KillerRecord sampleMessage(QStringLiteral("message"),
        QStringLiteral("c-recalled-0f5c2d9e-4b8a-4c3e-9a71"), QStringLiteral("m-000000"), 1000);
    const int messages = int(KillerFile::kMaxBytes / KillerFile::addedBytes(sampleMessage)) + 1000;
    KillerFile log;
    for (int i = 0; i < 5; ++i)
        log.add(KillerRecord(
            QStringLiteral("conversation"), QStringLiteral("c-%1").arg(i), std::nullopt, 100 + i));
    for (int i = 0; i < messages; ++i)
        log.add(KillerRecord(QStringLiteral("message"), QStringLiteral("c-recalled-0f5c2d9e-4b8a-4c3e-9a71"),
            QStringLiteral("m-%1").arg(i, 6, 10, QLatin1Char('0')), 1000));
    ASSERT_GT(log.toJsonText().toUtf8().size(), KillerFile::kMaxBytes);
    const int removed = log.trimToLimit();
    EXPECT_GT(removed, 0);
    EXPECT_LE(log.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
    // Every conversation tombstone stays, in its place; the oldest message tombstones went.
    ASSERT_GE(log.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log.records()[size_t(i)].identityKey(), QStringLiteral("c|c-%1").arg(i));
    EXPECT_EQ(log.records()[5].messageId(), QStringLiteral("m-%1").arg(removed, 6, 10, QLatin1Char('0')));
    EXPECT_EQ(log.size(), messages + 5 - removed);

    // Only when no message tombstone is left do conversation tombstones go, oldest first: these
    // are long past the time every device has had to replay them.
    const KillerRecord sample(
        QStringLiteral("conversation"), QStringLiteral("c-00000-0f5c2d9e-4b8a-4c3e-9a71"), std::nullopt, 100);
    const int old = int(KillerFile::kMaxBytes / KillerFile::addedBytes(sample)) + 1000;
    KillerFile conversations;
    for (int i = 0; i < old; ++i)
        conversations.add(KillerRecord(QStringLiteral("conversation"),
            QStringLiteral("c-%1-0f5c2d9e-4b8a-4c3e-9a71").arg(i, 5, 10, QLatin1Char('0')), std::nullopt,
            100 + i));
    conversations.add(
        KillerRecord(QStringLiteral("message"), QStringLiteral("c"), QStringLiteral("m-last"), 99999));
    conversations.trimToLimit();
    EXPECT_LE(conversations.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
    EXPECT_TRUE(std::none_of(conversations.records().begin(), conversations.records().end(),
        [](const KillerRecord& r) { return !r.isConversation(); }));
    EXPECT_EQ(conversations.records().back().identityKey(),
        QStringLiteral("c|c-%1-0f5c2d9e-4b8a-4c3e-9a71").arg(old - 1, 5, 10, QLatin1Char('0')));
}

// A batch delete of this month stays whole past the room: its conversation tombstones go only
// where the log would grow past what a device can read.
TEST(KillerFileTrim, YoungConversationTombstonesStayPastTheBound)
{
    const qint64 now = Clock::instance().nowMs();
    const KillerRecord sample(
        QStringLiteral("conversation"), QStringLiteral("c-00000-0f5c2d9e-4b8a-4c3e-9a71"), std::nullopt, now);
    const int young = int(KillerFile::kMaxBytes / KillerFile::addedBytes(sample)) + 1000;
    KillerFile log;
    for (int i = 0; i < young; ++i)
        log.add(KillerRecord(QStringLiteral("conversation"),
            QStringLiteral("c-%1-0f5c2d9e-4b8a-4c3e-9a71").arg(i, 5, 10, QLatin1Char('0')), std::nullopt,
            now - i));
    log.add(KillerRecord(QStringLiteral("message"), QStringLiteral("c"), QStringLiteral("m-last"), now));
    const qint64 before = log.toJsonText().toUtf8().size();
    ASSERT_GT(before, KillerFile::kMaxBytes);
    ASSERT_LT(before, KillerFile::kHardMaxBytes);
    EXPECT_EQ(log.textBytes(), before);
    EXPECT_EQ(log.trimToLimit(), 1);
    EXPECT_EQ(log.size(), young);
    // No room is left for this device's deletions.
    EXPECT_EQ(log.roomLeftBytes(), 0);

    // Past the hard bound (a merge with another device's full log) the oldest of them go, to
    // within it.
    const int more = int((KillerFile::kHardMaxBytes - before) / KillerFile::addedBytes(sample)) + 1000;
    for (int i = young; i < young + more; ++i)
        log.add(KillerRecord(QStringLiteral("conversation"),
            QStringLiteral("c-%1-0f5c2d9e-4b8a-4c3e-9a71").arg(i, 5, 10, QLatin1Char('0')), std::nullopt,
            now));
    ASSERT_GT(log.toJsonText().toUtf8().size(), KillerFile::kHardMaxBytes);
    EXPECT_GT(log.trimToLimit(), 0);
    EXPECT_LE(log.toJsonText().toUtf8().size(), KillerFile::kHardMaxBytes);
    EXPECT_GT(log.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
}

// The room counts only what no trim may drop, and the bytes a tombstone adds are those the text
// grows by.
TEST(KillerFileTrim, RoomLeftCountsOnlyTombstonesTooYoungToDrop)
{
    const qint64 now = Clock::instance().nowMs();
    KillerFile log;
    EXPECT_EQ(log.roomLeftBytes(), KillerFile::kMaxBytes - 2);
    struct Case {
        const char* name;
        KillerRecord record;
        bool counts;
    };
    const Case cases[] = {
        { "young conversation",
            KillerRecord(QStringLiteral("conversation"), QStringLiteral("c1"), std::nullopt, now), true },
        { "old conversation",
            KillerRecord(QStringLiteral("conversation"), QStringLiteral("c2"), std::nullopt,
                now - KillerFile::kKeptConversationTombstoneMs - 1),
            false },
        { "message", KillerRecord(QStringLiteral("message"), QStringLiteral("c3"), QStringLiteral("m"), now),
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 room = log.roomLeftBytes();
        const qint64 text = log.textBytes();
        log.add(c.record);
        EXPECT_EQ(log.textBytes(), log.toJsonText().toUtf8().size());
        EXPECT_EQ(log.textBytes() - text, KillerFile::addedBytes(c.record) - (text == 2 ? 1 : 0));
        EXPECT_EQ(room - log.roomLeftBytes(), c.counts ? KillerFile::addedBytes(c.record) - 1 : 0);
    }
}

} // namespace
