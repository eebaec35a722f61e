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
    KillerFile log;
    for (int i = 0; i < 5; ++i)
        log.add(KillerRecord(
            QStringLiteral("conversation"), QStringLiteral("c-%1").arg(i), std::nullopt, 100 + i));
    for (int i = 0; i < 6000; ++i)
        log.add(KillerRecord(QStringLiteral("message"), QStringLiteral("c-recalled-0f5c2d9e-4b8a-4c3e-9a71"),
            QStringLiteral("m-%1").arg(i, 5, 10, QLatin1Char('0')), 1000));
    ASSERT_GT(log.toJsonText().toUtf8().size(), KillerFile::kMaxBytes);
    const int removed = log.trimToLimit();
    EXPECT_GT(removed, 0);
    EXPECT_LE(log.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
    // Every conversation tombstone stays, in its place; the oldest message tombstones went.
    ASSERT_GE(log.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log.records()[size_t(i)].identityKey(), QStringLiteral("c|c-%1").arg(i));
    EXPECT_EQ(log.records()[5].messageId(), QStringLiteral("m-%1").arg(removed, 5, 10, QLatin1Char('0')));
    EXPECT_EQ(log.size(), 6005 - removed);

    // Only when no message tombstone is left do conversation tombstones go, oldest first.
    KillerFile conversations;
    for (int i = 0; i < 8000; ++i)
        conversations.add(KillerRecord(QStringLiteral("conversation"),
            QStringLiteral("c-%1-0f5c2d9e-4b8a-4c3e-9a71").arg(i, 5, 10, QLatin1Char('0')), std::nullopt,
            100 + i));
    conversations.add(
        KillerRecord(QStringLiteral("message"), QStringLiteral("c"), QStringLiteral("m-last"), 99999));
    conversations.trimToLimit();
    EXPECT_LE(conversations.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
    EXPECT_TRUE(std::none_of(conversations.records().begin(), conversations.records().end(),
        [](const KillerRecord& r) { return !r.isConversation(); }));
    EXPECT_EQ(
        conversations.records().back().identityKey(), QStringLiteral("c|c-07999-0f5c2d9e-4b8a-4c3e-9a71"));
}

// A batch delete of this month stays whole past the bound: its conversation tombstones go only
// where the log would grow past what a device can read.
TEST(KillerFileTrim, YoungConversationTombstonesStayPastTheBound)
{
    const qint64 now = Clock::instance().nowMs();
    KillerFile log;
    for (int i = 0; i < 7000; ++i)
        log.add(KillerRecord(QStringLiteral("conversation"),
            QStringLiteral("c-%1-0f5c2d9e-4b8a-4c3e-9a71").arg(i, 5, 10, QLatin1Char('0')), std::nullopt,
            now - i));
    log.add(KillerRecord(QStringLiteral("message"), QStringLiteral("c"), QStringLiteral("m-last"), now));
    const qint64 before = log.toJsonText().toUtf8().size();
    ASSERT_GT(before, KillerFile::kMaxBytes);
    ASSERT_LT(before, KillerFile::kHardMaxBytes);
    EXPECT_EQ(log.trimToLimit(), 1);
    EXPECT_EQ(log.size(), 7000);

    // Past the hard bound the oldest of them go, to within it.
    for (int i = 7000; i < 9000; ++i)
        log.add(KillerRecord(QStringLiteral("conversation"),
            QStringLiteral("c-%1-0f5c2d9e-4b8a-4c3e-9a71").arg(i, 5, 10, QLatin1Char('0')), std::nullopt,
            now));
    ASSERT_GT(log.toJsonText().toUtf8().size(), KillerFile::kHardMaxBytes);
    EXPECT_GT(log.trimToLimit(), 0);
    EXPECT_LE(log.toJsonText().toUtf8().size(), KillerFile::kHardMaxBytes);
    EXPECT_GT(log.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
}

} // namespace
