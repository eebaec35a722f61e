/*
 * Pins down how speaker prefixes are stripped from a chat message: names in angle brackets, msg
 * tags and names followed by a colon. A table covers each form with its length limits and the
 * texts that must stay untouched, and a second test fixes the limit on repeated passes.
 */
#include "features/chat/group_chat_service.h"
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
    // Pairs on either side of a limit: a bracketed name may have 40 characters and a msg sender
    // 60. One more and the text is returned unchanged.
    const QString forty(40, u'名');
    const QString fortyOne(41, u'名');
    const QString sixty(60, u'n');
    const QString sixtyOne(61, u'n');
    // Leads are removed one after another until none matches: "〈A〉〈B〉 A：B: 正文" loses 〈A〉, 〈B〉, A：
    // and B: with the spaces between them, leaving 正文. A colon lead may hold up to 30 characters,
    // and a space, punctuation mark or line break before the colon makes it ordinary text.
    const QList<Case> cases {
        { "plain text stays", QStringLiteral("你好，世界"), QStringLiteral("你好，世界") },
        { "angle lead", QStringLiteral("〈小明〉 你好"), QStringLiteral("你好") },
        { "angle lead of 40", QStringLiteral("〈") + forty + QStringLiteral("〉好"), QStringLiteral("好") },
        { "angle lead of 41 stays", QStringLiteral("〈") + fortyOne + QStringLiteral("〉好"), QStringLiteral("〈") + fortyOne + QStringLiteral("〉好") },
        { "empty angle stays", QStringLiteral("〈〉好"), QStringLiteral("〈〉好") },
        { "message tags", QStringLiteral("<msg from=\"小明\">  你好</msg>"), QStringLiteral("你好") },
        { "sender of 60", QStringLiteral("<msg from=\"") + sixty + QStringLiteral("\">x"), QStringLiteral("x") },
        { "sender of 61 stays", QStringLiteral("<msg from=\"") + sixtyOne + QStringLiteral("\">x"), QStringLiteral("<msg from=\"") + sixtyOne + QStringLiteral("\">x") },
        { "closing tag lead", QStringLiteral("</msg> 好"), QStringLiteral("好") },
        { "repeated leads", QStringLiteral("〈A〉〈B〉 A：B: 正文"), QStringLiteral("正文") },
        { "colon lead", QStringLiteral("Alice: hello"), QStringLiteral("hello") },
        { "full-width colon", QStringLiteral("小明：你好"), QStringLiteral("你好") },
        { "colon after a space stays", QStringLiteral("Hi there: hello"), QStringLiteral("Hi there: hello") },
        { "colon after punctuation stays", QStringLiteral("好的，注意：这里"), QStringLiteral("好的，注意：这里") },
        { "colon at 30", QString(30, u'a') + QStringLiteral(":x"), QStringLiteral("x") },
        { "colon at 31 stays", QString(31, u'a') + QStringLiteral(":x"), QString(31, u'a') + QStringLiteral(":x") },
        { "colon after a line break stays", QStringLiteral("a\nb: c"), QStringLiteral("a\nb: c") },
        { "leading white space and BOM", QStringLiteral("\uFEFF  \u3000〈A〉x"), QStringLiteral("x") },
        { "closing tag at the end", QStringLiteral("答案</msg>  \n"), QStringLiteral("答案") },
        { "empty", QString(), QString() },
        { "only a lead", QStringLiteral("〈A〉"), QString() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupChatService::stripRepeatedNamePrefixes(c.input), c.expected) << c.name;
}

TEST(GroupChatServiceTest, StopsAfterTwentyPasses)
{
    // Each pass removes one "a:" lead; the 21st stays.
    QString text;
    // Builds 21 leads followed by x. Twenty passes take away twenty of them, so "a:x" is left.
    for (int i = 0; i < 21; ++i)
        text += QStringLiteral("a:");
    text += QStringLiteral("x");
    EXPECT_EQ(GroupChatService::stripRepeatedNamePrefixes(text), QStringLiteral("a:x"));
}

} // namespace
