#include "ai/context/context_budget.h"

#include "budget_test_support.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace budget_test;

namespace {

ConversationSettings withLimit(std::optional<qint64> limit)
{
    ConversationSettings::Fields fields;
    fields.conversationId = QStringLiteral("conv");
    fields.contextLimit = limit;
    return ConversationSettings(fields);
}

ChatMessage current(const QString& content = QString())
{
    ChatMessage::Fields fields;
    fields.id = QStringLiteral("current");
    fields.conversationId = QStringLiteral("conv");
    fields.content = content;
    fields.createdAt = at(100000);
    return ChatMessage(fields);
}

// A fit whose room for history and memories is exactly `room`: an empty current message (4
// tokens) and no role prompt on a 128,000-token model.
BudgetResult fitRoom(qint64 room, const QList<ChatMessage>& history,
    const QList<ImportantMemory>& memories = {}, std::optional<QString> anchor = std::nullopt)
{
    return ContextBudget::fit(current(), history, memories, QStringLiteral("deepseek-chat"),
        withLimit(room + 4), anchor, std::nullopt);
}

// Message 0 of the given cost (pinned or not), then forty messages of `room / 20` each, which
// overflow the tail so that it slides well past message 0.
QList<ChatMessage> headThenLongTail(qint64 room, qint64 firstCost, bool firstPinned)
{
    QList<ChatMessage> history { message(0, firstCost, firstPinned) };
    for (int i = 1; i <= 40; ++i)
        history.push_back(message(i, room / 20));
    return history;
}

} // namespace

TEST(ContextBudget, EmptyHistory)
{
    const BudgetResult result = ContextBudget::fit(current(QStringLiteral("你好")), {}, {},
        QStringLiteral("deepseek-flash"), withLimit(std::nullopt), QStringLiteral("m1"), std::nullopt);
    EXPECT_TRUE(result.messages.isEmpty());
    EXPECT_EQ(result.report,
        (BudgetReport { .budgetTokens = 64000,
            .usedTokens = 6,
            .historyCount = 0,
            .keptCount = 0,
            .droppedCount = 0,
            .memoriesKept = 0,
            .memoriesTotal = 0,
            .slideAnchorId = std::nullopt,
            .overflow = false }));
    EXPECT_EQ(result.report.summary(), QStringLiteral("本次输入约 6 / 64000 token（历史 0/0 条）"));
}

TEST(ContextBudget, LimitIsTheSmallerOfWindowAndOwnLimit)
{
    struct Case {
        const char* model;
        std::optional<qint64> limit;
        qint64 budget;
    };
    const Case cases[] = {
        { "deepseek-flash", std::nullopt, 64000 }, // a 1,000,000-token model without own limit
        { "deepseek-flash", 500000, 500000 },
        { "deepseek-chat", 32000, 32000 },
        { "deepseek-chat", 300000, 128000 }, // an own limit never raises the window
        { "deepseek-chat", 0, 64000 }, // 0 counts as absent
        { "deepseek-chat", -3, 64000 },
        { "some-other-model", std::nullopt, 64000 },
        { "some-other-model", 100000, 100000 },
    };
    for (const Case& c : cases) {
        const BudgetResult result = ContextBudget::fit(current(), messages(4, 10), {},
            QString::fromUtf8(c.model), withLimit(c.limit), std::nullopt, std::nullopt);
        EXPECT_EQ(result.report.budgetTokens, c.budget) << c.model << " " << c.limit.value_or(-99);
        EXPECT_FALSE(result.report.overflow);
    }
}

TEST(ContextBudget, CurrentMessageLongerThanTheWindow)
{
    // 70,000 + 4 for the message, the role prompt "角色" twice (2 × 2): the budget becomes their
    // size plus 200, leaving 30 for memories and 20 for the head.
    const QList<ChatMessage> history { message(0, 10), message(1, 10), message(2, 10) };
    const QList<ImportantMemory> memories { memory(QStringLiteral("fits"), 24, 0.9),
        memory(QStringLiteral("one too many"), 0, 0.5) };
    const BudgetResult result = ContextBudget::fit(current(textOf(70000)), history, memories,
        QStringLiteral("deepseek-flash"), withLimit(std::nullopt), std::nullopt, QStringLiteral("角色"));
    EXPECT_EQ(result.report.budgetTokens, 4 + 70004 + 200);
    EXPECT_TRUE(result.report.overflow);
    EXPECT_EQ(idsOf(result.memories), (QStringList { "fits" }));
    // Head: two picks of 10 reach the allowance of 20; the 150 left is too little for a tail.
    EXPECT_EQ(idsOf(result.messages), (QStringList { "m0", "m1" }));
    EXPECT_EQ(result.report.usedTokens, 4 + 70004 + 30 + 20);
    EXPECT_EQ(result.report.slideAnchorId, QStringLiteral("m0"));
    EXPECT_EQ(result.report.summary(),
        QStringLiteral("本次输入约 70058 / 70208 token（历史 2/3 条，滑掉 1 条，记忆点 1 "
                       "条）；当前消息过长，历史已压到最小"));
}

TEST(ContextBudget, AllowancesFollowTheRoom)
{
    struct Case {
        qint64 room;
        qint64 memoryAllowance;
        qint64 headAllowance;
        qint64 pinnedAllowance;
    };
    const Case cases[] = {
        { 30000, 4500, 2000, 3000 }, // the head allowance is capped at 2000
        { 10000, 1500, 1000, 1500 }, { 1234, 185, 123, 185 }, // 1.5 × 123 = 184.5 rounds away from zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(fitRoom(c.room, {}, { memory(QStringLiteral("a"), c.memoryAllowance - 6, 0.5) })
                      .report.memoriesKept,
            1);
        EXPECT_EQ(fitRoom(c.room, {}, { memory(QStringLiteral("a"), c.memoryAllowance - 5, 0.5) })
                      .report.memoriesKept,
            0);

        // Message 0 can only come back through the head: the tail slides far past it.
        const auto keepsFirst = [&](qint64 cost, bool pinned) {
            return fitRoom(c.room, headThenLongTail(c.room, cost, pinned)).messages.first().id()
                == QStringLiteral("m0");
        };
        EXPECT_TRUE(keepsFirst(c.headAllowance, false));
        EXPECT_FALSE(keepsFirst(c.headAllowance + 1, false));
        EXPECT_TRUE(keepsFirst(c.pinnedAllowance, true));
        EXPECT_FALSE(keepsFirst(c.pinnedAllowance + 1, true));
    }
}

TEST(ContextBudget, MemoriesByImportanceThenNewest)
{
    const QList<ImportantMemory> memories {
        memory(QStringLiteral("0.9 old"), 10, 0.9, 1),
        memory(QStringLiteral("0.5"), 10, 0.5, 9),
        memory(QStringLiteral("0.9 new"), 10, 0.9, 5),
    };
    const BudgetResult result = fitRoom(10000, messages(2, 10), memories);
    EXPECT_EQ(idsOf(result.memories), (QStringList { "0.9 new", "0.9 old", "0.5" }));
    EXPECT_EQ(result.report.memoriesKept, 3);
    EXPECT_EQ(result.report.usedTokens, 4 + 3 * 16 + 20);

    // The walk stops at the first memory that does not fit (allowance 1500).
    const QList<ImportantMemory> blocked {
        memory(QStringLiteral("0.9 old"), 10, 0.9, 1),
        memory(QStringLiteral("0.5"), 10, 0.5, 9),
        memory(QStringLiteral("0.9 new, large"), 1600, 0.9, 5),
    };
    const BudgetResult none = fitRoom(10000, messages(2, 10), blocked);
    EXPECT_TRUE(none.memories.isEmpty());
    EXPECT_EQ(none.report.memoriesKept, 0);
    EXPECT_EQ(none.report.memoriesTotal, 3);
    EXPECT_EQ(none.report.summary(), QStringLiteral("本次输入约 24 / 10004 token（历史 2/2 条）"));
}

TEST(ContextBudget, OpeningPicksUpToTwiceTheOpeningCount)
{
    struct Case {
        const char* what;
        QList<ChatMessage> history;
        QStringList kept;
        QString anchor;
    };
    // Room 10,000: head allowance 1,000.
    QList<ChatMessage> ten;
    for (int i = 0; i < 8; ++i)
        ten.push_back(message(i, 4));
    ten << message(8, 5000) << message(9, 5000);
    const Case cases[] = {
        // n = 10: opening count 3, six picks; the tail slides to the last message alone.
        { "ten", ten, range(0, 5) << "m9", QStringLiteral("m9") },
        // n = 3: opening count 1, two picks.
        { "three", { message(0, 4), message(1, 4), message(2, 9990) }, range(0, 2), QStringLiteral("m2") },
        // n = 1: the head pick and the tail are the same message, kept once.
        { "one", { message(0, 4) }, range(0, 0), QStringLiteral("m0") },
    };
    for (const Case& c : cases) {
        const BudgetResult result = fitRoom(10000, c.history);
        EXPECT_EQ(idsOf(result.messages), c.kept) << c.what;
        EXPECT_EQ(result.report.slideAnchorId, c.anchor) << c.what;
        EXPECT_EQ(result.report.keptCount, c.kept.size()) << c.what;
        EXPECT_EQ(result.report.droppedCount, c.history.size() - c.kept.size()) << c.what;
    }
}

TEST(ContextBudget, PinnedWalkStopsAtTheFirstPinnedMessageTooLarge)
{
    // Room 10,000: head allowance 1,000, pinned allowance 1,500; forty messages of 500.
    const auto history = [](qint64 firstPinnedCost) {
        QList<ChatMessage> list;
        for (int i = 0; i < 40; ++i) {
            if (i == 2)
                list.push_back(message(i, firstPinnedCost, true));
            else
                list.push_back(message(i, i == 5 ? 100 : 500, i == 5));
        }
        return list;
    };
    // m2 is too large for the pinned allowance: the small pinned m5 behind it is not tried.
    const BudgetResult blocked = fitRoom(10000, history(1600));
    EXPECT_EQ(idsOf(blocked.messages), QStringList({ "m0", "m1" }) + range(31, 39));
    EXPECT_EQ(blocked.report.slideAnchorId, QStringLiteral("m31"));

    // Both pinned fit; the opening adds m0; the result is in creation order.
    const BudgetResult picked = fitRoom(10000, history(100));
    EXPECT_EQ(idsOf(picked.messages), QStringList({ "m0", "m2", "m5" }) + range(30, 39));
    EXPECT_EQ(picked.report.usedTokens, 4 + 500 + 100 + 100 + 10 * 500);
}

TEST(ContextBudget, TailStartsAtTheAnchorAndOnlyMovesForward)
{
    // Twenty messages of 10 with the default 64,000 limit: everything fits.
    const QList<ChatMessage> history = messages(20, 10);
    struct Case {
        std::optional<QString> anchor;
        QStringList kept;
        QString newAnchor;
    };
    const Case cases[] = {
        // The head keeps the opening twelve (twice the opening count of 6); the tail the rest
        // from the anchor on.
        { QStringLiteral("m15"), range(0, 11) + range(15, 19), QStringLiteral("m15") },
        { std::nullopt, range(0, 19), QStringLiteral("m0") },
        { QStringLiteral("deleted-long-ago"), range(0, 19), QStringLiteral("m0") },
    };
    for (const Case& c : cases) {
        const BudgetResult result = ContextBudget::fit(current(), history, {},
            QStringLiteral("deepseek-chat"), withLimit(std::nullopt), c.anchor, std::nullopt);
        EXPECT_EQ(idsOf(result.messages), c.kept);
        EXPECT_EQ(result.report.slideAnchorId, c.newAnchor);
    }
    const BudgetResult withAnchor = ContextBudget::fit(current(), history, {},
        QStringLiteral("deepseek-chat"), withLimit(std::nullopt), QStringLiteral("m15"), std::nullopt);
    EXPECT_EQ(withAnchor.report.summary(),
        QStringLiteral("本次输入约 174 / 64000 token（历史 17/20 条，滑掉 3 条）"));
}

TEST(ContextBudget, OverfullTailJumpsToFiftyFivePercent)
{
    // Room 1,100: the head takes m0 (100 of its 110), leaving 1,000 for the tail; the tail of
    // twenty messages of 100 is too long, so it restarts with the last 550 tokens' worth.
    for (const std::optional<QString>& anchor : { std::optional<QString>(), std::optional<QString>("m3") }) {
        const BudgetResult result = fitRoom(1100, messages(20, 100), {}, anchor);
        EXPECT_EQ(idsOf(result.messages), QStringList { "m0" } + range(15, 19));
        EXPECT_EQ(result.report.slideAnchorId, QStringLiteral("m15"));
        EXPECT_EQ(result.report.usedTokens, 4 + 600);
    }

    // A last message larger than the jump target still forms the tail alone.
    const BudgetResult alone = fitRoom(1100, { message(0, 100), message(1, 100), message(2, 900) });
    EXPECT_EQ(idsOf(alone.messages), (QStringList { "m0", "m2" }));
    EXPECT_EQ(alone.report.slideAnchorId, QStringLiteral("m2"));
}

TEST(ContextBudget, HistoryNeverStartsWithAReply)
{
    const QList<ChatMessage> leading { message(0, 10, false, MessageRole::assistant), message(1, 10),
        message(2, 10), message(3, 10) };
    const BudgetResult trimmed = fitRoom(10000, leading);
    EXPECT_EQ(idsOf(trimmed.messages), (QStringList { "m2", "m3" }));
    // The anchor is the tail's first message even though it was dropped from the front.
    EXPECT_EQ(trimmed.report.slideAnchorId, QStringLiteral("m0"));
    EXPECT_EQ(trimmed.report.droppedCount, 2);

    const BudgetResult repliesOnly
        = fitRoom(10000, { message(0, 10, false, MessageRole::assistant), message(1, 10) });
    EXPECT_TRUE(repliesOnly.messages.isEmpty());
    EXPECT_EQ(repliesOnly.report.slideAnchorId, std::nullopt);
    EXPECT_EQ(
        repliesOnly.report.summary(), QStringLiteral("本次输入约 4 / 10004 token（历史 0/2 条，滑掉 2 条）"));
}

TEST(ContextBudget, PinnedMessageInTheTailOccursOnce)
{
    const QList<ChatMessage> history { message(0, 10), message(1, 10, true), message(2, 10), message(3, 10) };
    const BudgetResult result = fitRoom(10000, history);
    EXPECT_EQ(idsOf(result.messages), range(0, 3));
    EXPECT_EQ(result.report.usedTokens, 4 + 40);
}

TEST(ContextBudget, RolePromptCountsTwice)
{
    const BudgetResult result = ContextBudget::fit(current(), messages(2, 10), {},
        QStringLiteral("deepseek-chat"), withLimit(std::nullopt), std::nullopt, QStringLiteral("角色设定"));
    EXPECT_EQ(result.report.usedTokens, 2 * 3 + 4 + 20);
    const BudgetResult empty = ContextBudget::fit(current(), messages(2, 10), {},
        QStringLiteral("deepseek-chat"), withLimit(std::nullopt), std::nullopt, QString());
    EXPECT_EQ(empty.report.usedTokens, 4 + 20);
}

TEST(BudgetReport, SummaryLine)
{
    struct Case {
        BudgetReport report;
        const char* summary;
    };
    const Case cases[] = {
        { { .budgetTokens = 64000,
              .usedTokens = 1234,
              .historyCount = 12,
              .keptCount = 10,
              .droppedCount = 2,
              .memoriesKept = 3,
              .memoriesTotal = 5 },
            "本次输入约 1234 / 64000 token（历史 10/12 条，滑掉 2 条，记忆点 3 条）" },
        { { .budgetTokens = 128000, .usedTokens = 50, .historyCount = 2, .keptCount = 2 },
            "本次输入约 50 / 128000 token（历史 2/2 条）" },
        { { .budgetTokens = 300, .usedTokens = 280, .memoriesKept = 1, .overflow = true },
            "本次输入约 280 / 300 token（历史 0/0 条，记忆点 1 条）；当前消息过长，历史已压到最小" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.report.summary(), QString::fromUtf8(c.summary));
}
