/*
 * Pins down how GroupChatService turns a stored group conversation into the message list sent to a
 * model. One part checks the text clean-up, which takes echoed speaker names and tags off the
 * front of a reply; the others feed a hand-built GroupBudgetResult to buildMessages and compare
 * the resulting blocks by position and exact wording. Stored rows go through both: reasoning and
 * name leads are removed before a row is wrapped again with its speaker. The small helpers
 * member() and row() supply the input, and no database or model is involved.
 */
#include "data/models/chat_message.h"
#include "data/models/important_memory.h"
#include "features/chat/application/group_chat_service.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(GroupChatServiceTest, StripsRepeatedNamePrefixes)
{
    struct Case {
        const char* name;
        QString input;
        QString expected;
    };
    // Lengths on either side of each limit: a 40-character name in angle brackets is removed and
    // 41 is kept, while a msg sender may have 60 but not 61. Both characters take one UTF-16 unit,
    // so QString's length equals the visible count.
    const QString forty(40, u'名');
    const QString fortyOne(41, u'名');
    const QString sixty(60, u'n');
    const QString sixtyOne(61, u'n');
    // The function gets only the text, no member list, so a lead is judged by its shape. That is
    // why "结论：" and even "https:" are taken off like a name. A space, comma or line break before
    // the colon, or more than 30 characters, marks ordinary prose and leaves the text whole. Leads
    // are removed in turn: "〈A〉〈B〉 A：B: 正文" loses 〈A〉, 〈B〉, A： and B: before 正文 remains. A closing
    // tag at the end goes too, along with the white space after it.
    const QList<Case> cases {
        { "plain text stays", QStringLiteral("你好，世界"), QStringLiteral("你好，世界") },
        { "angle lead", QStringLiteral("〈小明〉 你好"), QStringLiteral("你好") },
        { "angle lead of 40", QStringLiteral("〈") + forty + QStringLiteral("〉好"), QStringLiteral("好") },
        { "angle lead of 41 stays", QStringLiteral("〈") + fortyOne + QStringLiteral("〉好"),
            QStringLiteral("〈") + fortyOne + QStringLiteral("〉好") },
        { "empty angle stays", QStringLiteral("〈〉好"), QStringLiteral("〈〉好") },
        { "message tags", QStringLiteral("<msg from=\"小明\">  你好</msg>"), QStringLiteral("你好") },
        { "sender of 60", QStringLiteral("<msg from=\"") + sixty + QStringLiteral("\">x"),
            QStringLiteral("x") },
        { "sender of 61 stays", QStringLiteral("<msg from=\"") + sixtyOne + QStringLiteral("\">x"),
            QStringLiteral("<msg from=\"") + sixtyOne + QStringLiteral("\">x") },
        { "closing tag lead", QStringLiteral("</msg> 好"), QStringLiteral("好") },
        { "repeated leads", QStringLiteral("〈A〉〈B〉 A：B: 正文"), QStringLiteral("正文") },
        { "colon lead", QStringLiteral("Alice: hello"), QStringLiteral("hello") },
        { "full-width colon", QStringLiteral("小明：你好"), QStringLiteral("你好") },
        { "colon after a space stays", QStringLiteral("Hi there: hello"), QStringLiteral("Hi there: hello") },
        { "colon after punctuation stays", QStringLiteral("好的，注意：这里"),
            QStringLiteral("好的，注意：这里") },
        { "colon at 30", QString(30, u'a') + QStringLiteral(":x"), QStringLiteral("x") },
        { "colon at 31 stays", QString(31, u'a') + QStringLiteral(":x"),
            QString(31, u'a') + QStringLiteral(":x") },
        { "colon after a line break stays", QStringLiteral("a\nb: c"), QStringLiteral("a\nb: c") },
        { "leading white space and BOM", QStringLiteral("\uFEFF  \u3000〈A〉x"), QStringLiteral("x") },
        { "closing tag at the end", QStringLiteral("答案</msg>  \n"), QStringLiteral("答案") },
        { "empty", QString(), QString() },
        { "only a lead", QStringLiteral("〈A〉"), QString() },
        { "two angle leads and a colon", QStringLiteral("〈小北〉〈小南〉：你好"), QStringLiteral("你好") },
        { "numbered lead", QStringLiteral("（1）1: 好的"), QStringLiteral("好的") },
        { "short label", QStringLiteral("结论：可以"), QStringLiteral("可以") },
        { "comma before the colon", QStringLiteral("我认为，答案是：42"),
            QStringLiteral("我认为，答案是：42") },
        { "web address loses its scheme", QStringLiteral("https://example.com 是官网"),
            QStringLiteral("//example.com 是官网") },
        { "tag pair", QStringLiteral("<msg from=\"小北\">好的呀</msg>"), QStringLiteral("好的呀") },
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed. A null QString compares equal to an empty one, so the rows
    // expecting QString() accept either.
    for (const Case& c : cases)
        EXPECT_EQ(GroupChatService::stripRepeatedNamePrefixes(c.input), c.expected) << c.name;
}

TEST(GroupChatServiceTest, StopsAfterTwentyPasses)
{
    // Each pass removes one "a:" lead; the 21st stays.
    QString text;
    for (int i = 0; i < 21; ++i)
        text += QStringLiteral("a:");
    text += QStringLiteral("x");
    EXPECT_EQ(GroupChatService::stripRepeatedNamePrefixes(text), QStringLiteral("a:x"));
}

// GroupMember is filled by position, and nickname and rolePrompt are both strings, so swapping
// them would still compile. The third field stays empty here.
GroupMember member(const QString& id, const QString& name, const QString& nickname = QString(),
    const QString& rolePrompt = QString())
{
    return GroupMember { id, name, QString(), std::nullopt, nickname, rolePrompt };
}

ChatMessage row(const QString& content, MessageRole role, const QString& speaker, const QString& speakerId)
{
    ChatMessage::CreateOptions options;
    options.speakerName = speaker;
    options.speakerId = speakerId;
    return ChatMessage::create(content, QStringLiteral("g"), QStringLiteral("dev"), role, options);
}

TEST(GroupChatServiceTest, AnEffectiveNameIsTheTrimmedNicknameElseTheName)
{
    EXPECT_EQ(member("a", "小北", "  北北 ").effectiveName(), QStringLiteral("北北"));
    // A nickname of only white space trims to nothing and counts as absent, just like the null one
    // below.
    EXPECT_EQ(member("a", "小北", " \t ").effectiveName(), QStringLiteral("小北"));
    EXPECT_EQ(member("a", "小北").effectiveName(), QStringLiteral("小北"));
}

TEST(GroupChatServiceTest, TheSecondSpeakerWithARolePromptGetsFiveMessages)
{
    const GroupMember first = member("m1", "小南");
    const GroupMember second = member("m2", "小北", QString(), "你是小北。");
    GroupBudgetResult budget;
    budget.rolePrompt = QStringLiteral("你是小北。");
    // The assistant row is stored with its reasoning block and a 〈小南〉 lead. Both must be gone
    // before the row is wrapped as <msg from="小南">, or the name would appear twice and the
    // reasoning would reach the next speaker.
    budget.groupHistory = { row("大家好", MessageRole::user, "阿明", "__user__"),
        row("<thinking>\n嗯\n</thinking>\n〈小南〉你好呀", MessageRole::assistant, "小南", "m1") };
    const GroupChatService::NameMap names { { "m1", "小南" }, { "m2", "小北" } };

    const QList<AiMessage> messages
        = GroupChatService::buildMessages(budget, true, names, second, "阿明", {});

    // The expected order is role prompt, group rules, two history rows, closing request. ASSERT
    // stops the test here on a wrong size, since at() needs a valid index.
    ASSERT_EQ(messages.size(), 5);
    EXPECT_EQ(messages.at(0).role, QStringLiteral("system"));
    EXPECT_EQ(messages.at(0).content, QStringLiteral("【你的角色设定（必须遵守）】\n你是小北。"));
    EXPECT_EQ(messages.at(1).role, QStringLiteral("system"));
    EXPECT_TRUE(
        messages.at(1).content.startsWith(QStringLiteral("这是一个 AI 群聊。你扮演群成员「小北」。")));
    EXPECT_TRUE(messages.at(1).content.contains(QStringLiteral("（用户叫「阿明」，其他 AI 用各自名字）")));
    EXPECT_TRUE(messages.at(1).content.endsWith(QStringLiteral("也不要假装没看到其他人的话。")));
    EXPECT_EQ(messages.at(2).role, QStringLiteral("user"));
    EXPECT_EQ(messages.at(2).content, QStringLiteral("<msg from=\"阿明\">大家好</msg>"));
    EXPECT_EQ(messages.at(3).role, QStringLiteral("assistant"));
    EXPECT_EQ(messages.at(3).content, QStringLiteral("<msg from=\"小南\">你好呀</msg>"));
    EXPECT_EQ(messages.at(4).role, QStringLiteral("user"));
    // The history ends on an assistant row, so a user message is added that asks 小北 to carry on.
    EXPECT_EQ(messages.at(4).content, QStringLiteral("请结合上面的对话，以「小北」的身份接着说。"));
    for (const AiMessage& message : messages)
        EXPECT_TRUE(message.attachments.isEmpty());

    // The first speaker is told to answer the user; no closing message after a user row.
    budget.groupHistory.removeLast();
    // `first` has no role prompt, yet three messages are expected with the rules at index 1: the
    // role block comes from budget.rolePrompt, which is still set, and not from the member.
    const QList<AiMessage> opening = GroupChatService::buildMessages(budget, false, names, first, "阿明", {});
    ASSERT_EQ(opening.size(), 3);
    EXPECT_TRUE(opening.at(1).content.endsWith(QStringLiteral("你是本轮第一个发言的成员，请直接回应用户。")));
    EXPECT_EQ(opening.last().content, QStringLiteral("<msg from=\"阿明\">大家好</msg>"));
}

TEST(GroupChatServiceTest, MemoriesOfOtherMembersGoToTheirOwnBlock)
{
    const GroupMember self = member("m2", "小北");
    const GroupChatService::NameMap names { { "m1", "小南" }, { "m2", "小北" }, { "m3", "老王" } };
    ImportantMemory::CreateOptions general;
    general.scope = QStringLiteral("general");
    GroupBudgetResult budget;
    // Nothing here belongs to 小北 (m2), so the own block shows its placeholder （暂无）. The two
    // memories of m1 are separated by one of m3 but must come out together under a single [小南]
    // heading.
    budget.memories = { ImportantMemory::create("m1", "dev", "小南怕黑", {}, 0.9),
        ImportantMemory::create("m3", "dev", "老王会修车", {}, 0.9),
        ImportantMemory::create("m1", "dev", "小南爱吃糖", {}, 0.9) };

    QList<AiMessage> messages = GroupChatService::buildMessages(budget, false, names, self, "我", {});
    ASSERT_GE(messages.size(), 3);
    EXPECT_EQ(messages.at(0).content, QStringLiteral("【小北 的长期记忆（需遵守）】\n- （暂无）"));
    EXPECT_EQ(messages.at(1).content,
        QStringLiteral("【群内其他角色的记忆（仅供了解，不要当成你自己的经历）】\n[小南]\n  - 小南怕黑\n  - "
                       "小南爱吃糖\n[老王]\n  - 老王会修车"));

    // Own, role-keyed and general memories of the group land in the member's own block.
    ImportantMemory::CreateOptions role;
    role.scope = QStringLiteral("role");
    role.scopeKey = QStringLiteral("小北");
    // "g" is no member id, so scope decides for the last two: the role memory matches through its
    // key 小北, and the general one gains a "[通用] " mark in front of its stored 【通用】. With nothing
    // left for other members, their block disappears and the rules move up to index 1.
    budget.memories = { ImportantMemory::create("m2", "dev", "小北爱看星星", {}, 0.9),
        ImportantMemory::create("g", "dev", "【小北】会弹琴", {}, 0.9, role),
        ImportantMemory::create("g", "dev", "【通用】群里周五聚餐", {}, 0.9, general) };
    messages = GroupChatService::buildMessages(budget, false, names, self, "我", {});
    EXPECT_EQ(messages.at(0).content,
        QStringLiteral("【小北 的长期记忆（需遵守）】\n- 小北爱看星星\n- 【小北】会弹琴\n- [通用] "
                       "【通用】群里周五聚餐"));
    EXPECT_TRUE(messages.at(1).content.startsWith(QStringLiteral("这是一个 AI 群聊。")));
}

TEST(GroupChatServiceTest, SharedBackgroundListsEachConversationWithoutReasoning)
{
    GroupBudgetResult budget;
    // The rows carry no speaker, so they are labelled 用户 or AI by role. Conversation s2 has no
    // rows and must not leave an empty heading behind.
    budget.sharedHistories = {
        { "s1",
            { row("问一下", MessageRole::user, QString(), QString()),
                row("<thinking>\n想\n</thinking>\n答案", MessageRole::assistant, QString(), QString()) } },
        { "s2", {} }
    };
    const QList<AiMessage> messages = GroupChatService::buildMessages(
        budget, false, { { "m1", "小北" } }, member("m1", "小北"), "我", {});
    // Only the rules and the background: without a role prompt, memories or group history, those
    // blocks and the closing request are left out.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(1).content,
        QStringLiteral("【同记忆库编码其他会话的上下文（背景参考，不是本群发言）】\n[会话 s1]\n  用户: "
                       "问一下\n  AI: 答案"));
}

TEST(GroupChatServiceTest, SplittingAStoredRowFindsItsSpeaker)
{
    // No speaker name is stored on this row, so it is read from the 〈小南〉 lead that follows the
    // reasoning, and the lead is cut from the text.
    auto [plain, speaker] = GroupChatService::_splitSpeaker(
        row("<thinking>\nx\n</thinking>\n〈小南〉 好的", MessageRole::assistant, QString(), QString()));
    EXPECT_EQ(plain, QStringLiteral("好的"));
    EXPECT_EQ(speaker, QStringLiteral("小南"));
    // With neither a stored name nor a lead, the role supplies the fallback: AI for an assistant
    // row, 用户 for a user row. The blank name "  " below counts as missing.
    std::tie(plain, speaker)
        = GroupChatService::_splitSpeaker(row("嗯", MessageRole::assistant, QString(), QString()));
    EXPECT_EQ(speaker, QStringLiteral("AI"));
    std::tie(plain, speaker) = GroupChatService::_splitSpeaker(row("嗯", MessageRole::user, "  ", QString()));
    EXPECT_EQ(speaker, QStringLiteral("用户"));
}

} // namespace
