/*
 * Checks how MessageSearch turns a list of found messages into result groups and cuts the snippets
 * shown for them, on values built in memory without a database. Messages go in newest first and
 * come out grouped by conversation, and conversations that match by title alone are added behind
 * them. Times are offsets from one base instant, so the order of the groups can be checked
 * exactly.
 */
#include "data/store/message_search.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kBase = 1'700'000'000'000;

QDateTime at(qint64 offsetMs)
{
    return QDateTime::fromMSecsSinceEpoch(kBase + offsetMs, Qt::UTC);
}

// Builds a user message in which only the conversation, the text and the time vary. The creation
// time is passed in explicitly because group order depends on it.
ChatMessage message(const QString& conversationId, const QString& content, qint64 offsetMs)
{
    ChatMessage::CreateOptions options;
    options.createdAt = at(offsetMs);
    return ChatMessage::create(content, conversationId, QStringLiteral("dev"), MessageRole::user, options);
}

Conversation conversation(const QString& id, const QString& title, qint64 updatedOffsetMs)
{
    return Conversation(Conversation::Fields {
        .id = id, .title = title, .createdAt = at(0), .updatedAt = at(updatedOffsetMs) });
}

// Reduces the groups to their conversation ids, so one comparison covers membership and order.
QStringList groupIds(const QList<SearchGroup>& groups)
{
    QStringList ids;
    for (const SearchGroup& g : groups)
        ids << g.conversationId;
    return ids;
}

TEST(MessageSearchTest, SnippetCutsAroundTheFirstMatch)
{
    // replace(pos, 3, ...) below swaps three characters for three, so the text stays 200 long and
    // the match sits exactly at pos.
    const QString x200 = QString(200, u'x');
    struct Case {
        const char* name;
        QString text;
        QString query;
        QString expected;
    };
    // A match keeps up to 40 characters on either side. At 10 there are only 10 before it, so the
    // snippet starts at 0 without an ellipsis and ends at 53; at 100 it runs from 60 to 143 and is
    // cut at both ends. In the last case the text is 39 + 2 + 41 = 82 UTF-16 units, and a cut at
    // 40 would split the emoji held in units 39 and 40, so it moves to 41.
    const Case cases[] = {
        { "no match, 80 characters come back whole", QString(80, u'a'), QStringLiteral("q"),
            QString(80, u'a') },
        { "no match, 81 characters are cut at 40", QString(81, u'a'), QStringLiteral("q"),
            QString(40, u'a') + QStringLiteral("…") },
        { "match at 10: ellipsis at the end only", QString(x200).replace(10, 3, QStringLiteral("abc")),
            QStringLiteral("ABC"),
            QString(10, u'x') + QStringLiteral("abc") + QString(40, u'x') + QStringLiteral("…") },
        { "match at 100: ellipsis on both sides", QString(x200).replace(100, 3, QStringLiteral("abc")),
            QStringLiteral("abc"),
            QStringLiteral("…") + QString(40, u'x') + QStringLiteral("abc") + QString(40, u'x')
                + QStringLiteral("…") },
        { "a surrogate pair at the cut stays whole",
            QString(39, u'a') + QStringLiteral("😀") + QString(41, u'b'), QStringLiteral("q"),
            QString(39, u'a') + QStringLiteral("😀…") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageSearch::snippetOf(c.text, c.query), c.expected);
    }
}

TEST(MessageSearchTest, SnippetLeavesOutOnlyTheFirstReasoningBlock)
{
    const ChatMessage inReasoning = message(QStringLiteral("c1"),
        QStringLiteral("<thinking>\nsecret word\n</thinking>\nthe answer <thinking>x</thinking>"), 0);
    // The word occurs only inside the first reasoning block. The message still counts as a hit,
    // but its snippet comes from the text after that block, and the second block is left in as
    // ordinary text.
    const QList<SearchGroup> groups = MessageSearch::group({ inReasoning }, QStringLiteral("secret"), {});
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups.first().hits.size(), 1);
    EXPECT_EQ(groups.first().hits.first().snippet, QStringLiteral("the answer <thinking>x</thinking>"));
}

TEST(MessageSearchTest, GroupsHitsNewestFirstAndAddsTitleOnlyGroups)
{
    // The update times are set against the hits: "c-old" was updated last but its hit is older
    // than that of "c-new", which was updated first. "c-nothing" is recent as well, yet matches
    // neither by title nor by message and must not appear.
    const QList<Conversation> conversations {
        conversation(QStringLiteral("c-old"), QStringLiteral("旧会话"), 9'000'000),
        conversation(QStringLiteral("c-new"), QStringLiteral("新会话"), 0),
        conversation(QStringLiteral("c-title"), QStringLiteral("About Cats"), 5'000),
        conversation(QStringLiteral("c-title-old"), QStringLiteral("cats again"), 1'000),
        conversation(QStringLiteral("c-nothing"), QStringLiteral("dogs"), 8'000'000),
    };
    // Found newest first, as the store hands them over.
    const QList<ChatMessage> found {
        message(QStringLiteral("c-new"), QStringLiteral("a cat here"), 40'000),
        message(QStringLiteral("c-gone"), QStringLiteral("cat of a deleted conversation"), 30'000),
        message(QStringLiteral("c-old"), QStringLiteral("older cat"), 20'000),
        message(QStringLiteral("c-new"), QStringLiteral("first cat"), 10'000),
    };

    // The query is trimmed and compared without regard to case, so it finds "About Cats" and "cats
    // again".
    const QList<SearchGroup> groups
        = MessageSearch::groupWithConversations(found, conversations, QStringLiteral(" CAT "));
    // Ordered by the newest hit, not by the conversation's update time; title matches by theirs.
    EXPECT_EQ(groupIds(groups),
        (QStringList { QStringLiteral("c-new"), QStringLiteral("c-gone"), QStringLiteral("c-old"),
            QStringLiteral("c-title"), QStringLiteral("c-title-old") }));

    const SearchGroup& newest = groups[0];
    EXPECT_EQ(newest.title, QStringLiteral("新会话"));
    ASSERT_EQ(newest.hits.size(), 2);
    EXPECT_EQ(newest.hits[0].snippet, QStringLiteral("a cat here"));
    EXPECT_EQ(newest.hits[1].snippet, QStringLiteral("first cat"));
    // A group with hits carries no update time and takes its date from its newest hit, here
    // 40'000. A title-only group has no hits and takes the conversation's update time instead.
    EXPECT_FALSE(newest.updatedAt.has_value());
    EXPECT_EQ(newest.latestAt(), at(40'000));

    // "c-gone" is not among the conversations passed in, so its group gets a placeholder title
    // instead of being dropped.
    EXPECT_EQ(groups[1].title, QStringLiteral("未命名会话"));

    const SearchGroup& titleOnly = groups[3];
    EXPECT_EQ(titleOnly.title, QStringLiteral("About Cats"));
    EXPECT_TRUE(titleOnly.hits.isEmpty());
    ASSERT_TRUE(titleOnly.updatedAt.has_value());
    EXPECT_EQ(titleOnly.latestAt(), at(5'000));
}

TEST(MessageSearchTest, ATitleMatchWithHitsIsListedOnceAndABlankQueryAddsNoTitles)
{
    const QList<Conversation> conversations {
        conversation(QStringLiteral("c1"), QStringLiteral("cat talk"), 0),
        conversation(QStringLiteral("c2"), QStringLiteral("other"), 0),
    };
    const QList<ChatMessage> found { message(QStringLiteral("c1"), QStringLiteral("cat"), 0) };
    // "c1" matches by title and by message. It must appear as one group with its hit, not a second
    // time as a title match.
    const QList<SearchGroup> groups
        = MessageSearch::groupWithConversations(found, conversations, QStringLiteral("cat"));
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().hits.size(), 1);

    // An empty string is contained in any title, so without a check for blank queries both
    // conversations would be listed.
    EXPECT_TRUE(MessageSearch::groupWithConversations({}, conversations, QStringLiteral("  ")).isEmpty());
    const SearchGroup empty;
    // With neither hits nor an update time, the date falls back to the epoch, so it is still valid
    // to compare with.
    EXPECT_EQ(empty.latestAt(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

} // namespace
