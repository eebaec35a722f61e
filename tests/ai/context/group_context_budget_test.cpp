#include "ai/context/group_context_budget.h"

#include "budget_test_support.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace budget_test;

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace group_context_budget_test {

namespace {

QStringList noticeTexts(const GroupBudgetResult& result)
{
    QStringList texts;
    for (const GroupTruncationNotice& notice : result.notices)
        texts << notice.text();
    return texts;
}

// `count` memories of the given cost (summary + 4), most important first.
QList<ImportantMemory> memoriesOf(int count, qint64 cost)
{
    QList<ImportantMemory> list;
    for (int i = 0; i < count; ++i)
        list.push_back(memory(QStringLiteral("k%1").arg(i), cost - 4, 1.0 - i * 0.001));
    return list;
}

GroupBudgetResult allocate(qint64 window, const QList<ChatMessage>& group,
    const QList<ImportantMemory>& memories, const QString& rolePrompt,
    const GroupContextBudget::SharedHistories& shared = {}, qint64 members = 1, qint64 userTokens = 0,
    const QString& userMessageId = QString())
{
    return GroupContextBudget::allocate(window, group, members, memories, shared, QStringLiteral("小助手"),
        rolePrompt, userTokens, userMessageId);
}

} // namespace

TEST(GroupContextBudget, EqualSharesSplitByFixedRatios)
{
    // 256,000 − 1,000 over three members: 85,000 each; 17,000 for the role prompt and for the
    // memories, 25,500 for the group, 12,750 for each of two shared conversations.
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << textOf(99); // 100 with its line break
    const QString rolePrompt = lines.join(QLatin1Char('\n'));
    const GroupContextBudget::SharedHistories shared {
        { QStringLiteral("conv-a"), messages(200, 100) },
        { QStringLiteral("conv-b"), messages(100, 100) },
    };
    const GroupBudgetResult result = GroupContextBudget::allocate(256000, messages(300, 100), 3,
        memoriesOf(200, 100), shared, QStringLiteral("小助手"), rolePrompt, 1000, QString());

    EXPECT_EQ(result.rolePrompt, lines.mid(0, 170).join(QLatin1Char('\n')));
    EXPECT_EQ(idsOf(result.memories).size(), 170);
    EXPECT_EQ(idsOf(result.memories).first(), QStringLiteral("k0"));
    EXPECT_EQ(idsOf(result.groupHistory), range(45, 299));
    ASSERT_EQ(result.sharedHistories.size(), 2);
    EXPECT_EQ(result.sharedHistories[0].first, QStringLiteral("conv-a"));
    EXPECT_EQ(idsOf(result.sharedHistories[0].second), range(73, 199));
    EXPECT_EQ(result.sharedHistories[1].first, QStringLiteral("conv-b"));
    EXPECT_EQ(idsOf(result.sharedHistories[1].second), range(0, 99));
    EXPECT_EQ(noticeTexts(result),
        (QStringList { "小助手 的角色提示词过长，已截断", "小助手 的记忆点过长，已截断",
            "小助手 的本群上下文过长，已截断", "小助手 的共享会话(conv-a)上下文过长，已截断" }));
}

TEST(GroupContextBudget, MemberCountAndUserMessage)
{
    struct Case {
        const char* what;
        qint64 members;
        qint64 userTokens;
        qint64 keptOfTen; // messages of 30 against floor(0.3 × share)
    };
    const Case cases[] = {
        { "one member", 1, 0, 10 }, // share 1,000, group 300
        { "no members counts as one", 0, 0, 10 },
        { "three members", 3, 100, 3 }, // share 300, group 90
        { "user message fills the window", 2, 1000, 0 },
        { "user message above the window", 2, 1500, 0 },
    };
    for (const Case& c : cases) {
        const auto result = allocate(1000, messages(10, 30), {}, QString(), {}, c.members, c.userTokens);
        EXPECT_EQ(result.groupHistory.size(), c.keptOfTen) << c.what;
    }
}

TEST(GroupContextBudget, NothingFitsInAnEmptyShare)
{
    const GroupContextBudget::SharedHistories shared {
        { QStringLiteral("conv-b"), messages(1, 10) },
        { QStringLiteral("conv-c"), {} },
    };
    const auto result
        = allocate(1000, messages(2, 10), memoriesOf(1, 10), QStringLiteral("角色"), shared, 1, 1200);
    EXPECT_EQ(result.rolePrompt, QString());
    EXPECT_TRUE(result.memories.isEmpty());
    EXPECT_TRUE(result.groupHistory.isEmpty());
    ASSERT_EQ(result.sharedHistories.size(), 2);
    EXPECT_TRUE(result.sharedHistories[0].second.isEmpty());
    EXPECT_TRUE(result.sharedHistories[1].second.isEmpty());
    // An empty role prompt or history that loses nothing gives no notice.
    EXPECT_EQ(noticeTexts(result),
        (QStringList { "小助手 的角色提示词过长，已截断", "小助手 的记忆点过长，已截断",
            "小助手 的本群上下文过长，已截断", "小助手 的共享会话(conv-b)上下文过长，已截断" }));

    const auto quiet = allocate(1000, {}, {}, QString(), {}, 1, 1200);
    EXPECT_TRUE(quiet.notices.isEmpty());
    EXPECT_TRUE(quiet.sharedHistories.isEmpty());
}

TEST(GroupContextBudget, RolePromptKeepsWholeLeadingLines)
{
    const QString longLine = QString(30, QChar(u'长')); // 20 tokens, 21 with its break
    struct Case {
        const char* what;
        qint64 window; // role allowance is a fifth of it
        QString prompt;
        QString clipped;
        bool notice;
    };
    const Case cases[] = {
        { "fits unchanged, trailing white space included", 100, QStringLiteral("短提示  \n\n"),
            QStringLiteral("短提示  \n\n"), false },
        { "lines of 3, 3, then one too long; CRLF breaks", 100,
            QStringLiteral("第一行\r\n第二行\n") + longLine + QStringLiteral("\n尾"),
            QStringLiteral("第一行\n第二行"), true },
        { "trailing white space of the kept lines goes", 100, QStringLiteral("第一行   \n \n") + longLine,
            QStringLiteral("第一行"), true },
        { "first line alone too long", 100, longLine + QStringLiteral("\n短"), QString(), true },
        { "allowance below one", 4, QStringLiteral("a"), QString(), true },
    };
    for (const Case& c : cases) {
        const auto result = allocate(c.window, {}, {}, c.prompt);
        EXPECT_EQ(result.rolePrompt, c.clipped) << c.what;
        EXPECT_EQ(!result.notices.isEmpty(), c.notice) << c.what;
    }
}

TEST(GroupContextBudget, MemoriesSkipWhatDoesNotFit)
{
    // Share 225: memory allowance 45. Costs 50, 30 and 10 in importance order.
    const QList<ImportantMemory> memories {
        memory(QStringLiteral("ten"), 6, 0.7),
        memory(QStringLiteral("fifty"), 46, 0.9),
        memory(QStringLiteral("thirty"), 26, 0.8),
    };
    const auto result = allocate(225, {}, memories, QString());
    EXPECT_EQ(idsOf(result.memories), (QStringList { "thirty", "ten" }));
    EXPECT_EQ(noticeTexts(result), (QStringList { "小助手 的记忆点过长，已截断" }));

    // Equal importance keeps the given order.
    const auto equal = allocate(1000, {},
        { memory(QStringLiteral("b"), 6, 0.5), memory(QStringLiteral("a"), 6, 0.5),
            memory(QStringLiteral("c"), 6, 0.6) },
        QString());
    EXPECT_EQ(idsOf(equal.memories), (QStringList { "c", "b", "a" }));
    EXPECT_TRUE(equal.notices.isEmpty());
}

TEST(GroupContextBudget, HistoryIsCutFromTheOldEnd)
{
    // Share 334: group allowance 100. Newest first: 10, 10, then 500 ends the run; the oldest
    // message of 10 would fit but is never picked from behind the gap.
    const QList<ChatMessage> history { message(0, 10), message(1, 500), message(2, 10), message(3, 10) };
    const auto result = allocate(334, history, {}, QString());
    EXPECT_EQ(idsOf(result.groupHistory), (QStringList { "m2", "m3" }));
    EXPECT_TRUE(result.sharedHistories.isEmpty());
    EXPECT_EQ(noticeTexts(result), (QStringList { "小助手 的本群上下文过长，已截断" }));
}

TEST(GroupContextBudget, ThisSendsOwnRowIsKeptFromTheTokensSetAsideForIt)
{
    // Window 1400 less 400 for the user's message: share 1000, group allowance 300.
    struct Case {
        const char* name;
        QList<ChatMessage> history;
        QString userRow;
        QStringList kept;
        bool clipped;
    };
    const Case cases[] = {
        // Newest first: 150, 100, then 100 more would pass 300. The user's row of 400 stays
        // all the same, before the kept run and with a gap after it.
        { "earlier answers take the share",
            { message(0, 10), message(1, 400), message(2, 100), message(3, 100), message(4, 150) },
            QStringLiteral("m1"), { "m1", "m3", "m4" }, true },
        { "a row inside the kept run keeps its place", { message(0, 10), message(1, 400), message(2, 100) },
            QStringLiteral("m1"), { "m0", "m1", "m2" }, false },
        { "the newest row, alone too long for the share", { message(0, 10), message(1, 400) },
            QStringLiteral("m1"), { "m0", "m1" }, false },
        { "no row of this send", { message(0, 10), message(1, 400) }, QString(), {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = allocate(1400, c.history, {}, QString(), {}, 1, 400, c.userRow);
        EXPECT_EQ(idsOf(result.groupHistory), c.kept);
        EXPECT_EQ(noticeTexts(result).contains(QStringLiteral("小助手 的本群上下文过长，已截断")), c.clipped);
    }
}

} // namespace group_context_budget_test
