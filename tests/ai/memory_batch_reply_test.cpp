/*
 * Feeds literal model answers to the two reply readers, one for extracted items and one for refine
 * groups. List elements that are no use are skipped one by one, while broken JSON or a field of
 * the wrong kind throws and gives up the whole answer. Callers thus have to expect both a shorter
 * list and an exception.
 */
#include "ai/memory_batch_reply.h"

#include "ai/ai_json_reading.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(MemoryBatchReply, ReadsItemsFromAFencedAnswerAndSkipsThoseWithoutASummary)
{
    // The words before the fence and the fence itself are ignored. The blank summary and the bare
    // 7 drop out, leaving two items; tags are trimmed, lower-cased and dropped when blank, and a
    // missing importance becomes 0.5.
    const auto items = MemoryBatchReply::readItems(
        QStringLiteral("结果：\n```json\n{\"memories\":[{\"summary\":\" 用户在北京 "
                       "\",\"importance\":0.8,\"tags\":[\" Work \",\"\"]},"
                       "{\"summary\":\"  \"},7,{\"summary\":\"喜欢猫\"}]}\n```"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].summary, QStringLiteral("用户在北京"));
    EXPECT_DOUBLE_EQ(items[0].importance, 0.8);
    EXPECT_EQ(items[0].tags, QStringList { QStringLiteral("work") });
    EXPECT_EQ(items[1].summary, QStringLiteral("喜欢猫"));
    EXPECT_DOUBLE_EQ(items[1].importance, 0.5);
    // An object in place of the memory list reads as no items, whereas the groups reader throws on
    // the same mistake.
    EXPECT_TRUE(MemoryBatchReply::readItems(QStringLiteral("{\"memories\":{}}")).isEmpty());
    EXPECT_THROW(MemoryBatchReply::readItems(
                     QStringLiteral("{\"memories\":[{\"summary\":\"a\",\"importance\":\"高\"}]}")),
        std::exception);
    EXPECT_THROW(
        MemoryBatchReply::readItems(QStringLiteral("{\"memories\":[{\"summary\":\"a\",\"tags\":\"x\"}]}")),
        std::exception);
    EXPECT_THROW(MemoryBatchReply::readItems(QStringLiteral("{\"memories\":[")), std::exception);
}

TEST(MemoryBatchReply, KeepsOnlyGroupsThatNameAMemoryOffered)
{
    // Three memories were offered, so valid indexes are 0 to 2. 2.6 is cut to 2, while 3, -1 and
    // 1e308 are refused; a double that large must be ruled out before conversion, since casting it
    // to an int is undefined. Index 0 is returned twice, so repeats are left to the caller.
    const auto groups = MemoryBatchReply::readGroups(
        QStringLiteral("{\"groups\":[{\"keep\":0,\"refined\":\" 甲 "
                       "\"},{\"keep\":2.6},{\"keep\":3},{\"keep\":-1},{\"keep\":-0.5,\"refined\":\"乙\"},"
                       "{\"keep\":1e308},{\"refined\":\"丙\"},\"x\"]}"),
        3);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].keep, 0);
    EXPECT_EQ(groups[0].refined, QStringLiteral("甲"));
    EXPECT_EQ(groups[1].keep, 2);
    EXPECT_TRUE(groups[1].refined.isEmpty());
    // A fraction just below zero truncates to the first memory.
    EXPECT_EQ(groups[2].keep, 0);
    EXPECT_EQ(groups[2].refined, QStringLiteral("乙"));

    EXPECT_TRUE(MemoryBatchReply::readGroups(QStringLiteral("{\"groups\":[{\"keep\":0}]}"), 0).isEmpty());
    EXPECT_TRUE(MemoryBatchReply::readGroups(QStringLiteral("[1,2]"), 3).isEmpty());
    EXPECT_TRUE(MemoryBatchReply::readGroups(QStringLiteral("{\"other\":1}"), 3).isEmpty());
    // A missing list means no groups, but one that is present and of the wrong kind throws.
    EXPECT_THROW(MemoryBatchReply::readGroups(QStringLiteral("{\"groups\":{}}"), 3), std::exception);
    EXPECT_THROW(
        MemoryBatchReply::readGroups(QStringLiteral("{\"groups\":[{\"keep\":\"0\"}]}"), 3), std::exception);
}

// A model's answer is read as JSON on the window's thread, so only up to its cap: a longer one
// is a malformed answer, however well-formed its text.
TEST(MemoryBatchReply, AnAnswerPastTheCapIsReadAsMalformed)
{
    const auto answerOf = [](qsizetype chars, const QString& head, const QString& item) {
        QString answer = head;
        // The 3 leaves room for a comma and the closing two characters, so the answer never
        // exceeds the given length and falls short of it by less than one more item with its
        // comma.
        while (answer.size() + item.size() + 3 <= chars)
            answer += (answer.size() > head.size() ? QStringLiteral(",") : QString()) + item;
        return answer + QStringLiteral("]}");
    };
    const QString items = QStringLiteral("{\"memories\":[");
    const QString groups = QStringLiteral("{\"groups\":[");
    const QString memory = QStringLiteral("{\"summary\":\"喜欢猫\"}");
    const QString group = QStringLiteral("{\"keep\":0}");
    const qsizetype cap = aijson::kMaxAnswerJsonChars;
    EXPECT_FALSE(MemoryBatchReply::readItems(answerOf(cap, items, memory)).isEmpty());
    EXPECT_FALSE(MemoryBatchReply::readGroups(answerOf(cap, groups, group), 1).isEmpty());
    // The extra 64 is well above the length of one item, so the built answer is sure to pass the
    // cap.
    EXPECT_THROW(MemoryBatchReply::readItems(answerOf(cap + 64, items, memory)), std::exception);
    EXPECT_THROW(MemoryBatchReply::readGroups(answerOf(cap + 64, groups, group), 1), std::exception);
}
