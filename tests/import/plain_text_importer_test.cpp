/*
 * Checks the two layouts PlainTextImporter reads: blocks separated by blank lines that start with
 * a role prefix, and [消息] sections with their own id, role and time. The clock stands still at
 * kNow, so the times made up for the first layout can be compared exactly. blockId() rebuilds the
 * expected ids from position, role and body, and parse() keeps just the messages of a result.
 */
#include "base/clock.h"
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/plain_text_importer.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

const qint64 kNow = 1767225600000; // 2026-01-01T00:00:00Z
const QString kConv = QStringLiteral("conv-plain");

class PlainTextImporterTest : public ::testing::Test {
protected:
    // The clock is shared by the whole process, so TearDown takes the manual one out again and
    // leaves nothing behind for other tests.
    void SetUp() override { Clock::setInstance(std::make_shared<ManualClock>(kNow)); }
    void TearDown() override { Clock::setInstance(nullptr); }

    QList<ChatMessage> parse(const QString& text) const { return importer.parse(text, kConv).messages; }

    PlainTextImporter importer;
};

// The expected id of a block without one of its own: a hash over conversation, position, role and
// body, joined by bars. Positions start at 0, so the first block begins "conv-plain|0|".
QString blockId(int position, MessageRole role, const QString& body)
{
    return importStableHash(kConv + QLatin1Char('|') + QString::number(position) + QLatin1Char('|')
        + toString(role) + QLatin1Char('|') + body);
}

} // namespace

TEST_F(PlainTextImporterTest, ReadsBlocksWithRolePrefixes)
{
    // The single line break stays inside the first block; the blank line ends it.
    const PlainTextImportResult result
        = importer.parse(QStringLiteral("user: hi\nthere\n\nAI: hello"), kConv);
    EXPECT_EQ(result.conversationId, kConv);
    ASSERT_EQ(result.messages.size(), 2);
    const ChatMessage& first = result.messages[0];
    EXPECT_EQ(first.role(), MessageRole::user);
    EXPECT_EQ(first.content(), "hi\nthere");
    EXPECT_EQ(first.conversationId(), kConv);
    // Two blocks: the first is dated two minutes minus one second before now.
    EXPECT_EQ(first.createdAt().toMSecsSinceEpoch(), kNow - 120000 + 1000);
    EXPECT_EQ(first.updatedAt(), first.createdAt());
    EXPECT_EQ(first.id(), blockId(0, MessageRole::user, "hi\nthere"));
    EXPECT_EQ(first.deviceId(), "imported");
    // The vector names one device, and its counter is worked out from the message id, not from the
    // clock.
    EXPECT_EQ(first.versionVector().serialize(),
        QStringLiteral("{\"imported\":%1}").arg(importCounter(first.id())));
    const ChatMessage& second = result.messages[1];
    EXPECT_EQ(second.role(), MessageRole::assistant);
    EXPECT_EQ(second.content(), "hello");
    // Both messages share the same base, a minute per block before now, and each message adds one
    // second to it.
    EXPECT_EQ(second.createdAt().toMSecsSinceEpoch(), kNow - 120000 + 2000);
    EXPECT_EQ(second.id(), blockId(1, MessageRole::assistant, "hello"));
}

TEST_F(PlainTextImporterTest, KnowsWhichPrefixesAreRoles)
{
    struct Case {
        QString block;
        // Empty when the prefix is not a role; such a block gives no message at all.
        std::optional<MessageRole> role;
        QString body;
    };
    // English words match in any case but need the ASCII colon, while the Chinese ones take either
    // colon. A space before the colon or a word before the role spoils the prefix. The body is
    // trimmed, and an empty body still makes a message.
    const Case cases[] = {
        { "user:a", MessageRole::user, "a" },
        { "USER:  a", MessageRole::user, "a" },
        { "assistant: a", MessageRole::assistant, "a" },
        { "Ai:a", MessageRole::assistant, "a" },
        { "system: a", MessageRole::system, "a" },
        { "用户：a", MessageRole::user, "a" },
        { "用户:a", MessageRole::user, "a" },
        { "助手：\n a", MessageRole::assistant, "a" },
        { "系统:a", MessageRole::system, "a" },
        { "assistant:", MessageRole::assistant, "" },
        { "user :a", std::nullopt, {} },
        { "user：a", std::nullopt, {} },
        { "用户 ：a", std::nullopt, {} },
        { "human: a", std::nullopt, {} },
        { "a user: b", std::nullopt, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block.toStdString());
        const QList<ChatMessage> messages = parse(c.block);
        if (!c.role) {
            EXPECT_TRUE(messages.isEmpty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].role(), *c.role);
        EXPECT_EQ(messages[0].content(), c.body);
    }
}

TEST_F(PlainTextImporterTest, SplitsAtBlankLinesAndSkipsWhatItDoesNotKnow)
{
    // A line of spaces separates blocks; positions count every block.
    const QList<ChatMessage> spaced = parse(QStringLiteral("user: a\n   \t\nnote\n\n\n\nassistant: b"));
    ASSERT_EQ(spaced.size(), 2);
    // The block "note" is skipped but keeps its position 1, so the assistant block is hashed with
    // 2.
    EXPECT_EQ(spaced[1].id(), blockId(2, MessageRole::assistant, "b"));
    // All three blocks count for the base, 180000 ms before now. The seconds count messages
    // instead: this is the second one, so 2000 is added, though its position is 2.
    EXPECT_EQ(spaced[1].createdAt().toMSecsSinceEpoch(), kNow - 180000 + 2000);

    // One role block behind three unknown ones is still read; behind four unknown ones nothing is.
    EXPECT_EQ(parse(QStringLiteral("x\n\ny\n\nz\n\nuser: a")).size(), 1);
    EXPECT_TRUE(parse(QStringLiteral("w\n\nx\n\ny\n\nz\n\nuser: a")).isEmpty());
}

TEST_F(PlainTextImporterTest, IdsFollowPositionAndRepeatForTheSameText)
{
    const QString text = QStringLiteral("user: same\n\nuser: same");
    const QList<ChatMessage> once = parse(text);
    ASSERT_EQ(once.size(), 2);
    // Role and body are the same, so the position alone keeps these ids apart.
    EXPECT_NE(once[0].id(), once[1].id());
    const QList<ChatMessage> again = parse(text);
    EXPECT_EQ(again[0].id(), once[0].id());
    EXPECT_EQ(again[1].id(), once[1].id());
}

TEST_F(PlainTextImporterTest, ReadsTheBracketedLayout)
{
    // Five sections give three messages: m3 has an unknown role and the fourth has no id, so both
    // are dropped without an error.
    const QString text = QStringLiteral(
        "[会话ID] conv-native\n"
        "[消息]\nid: m1\nrole: 助手\ntime: 2024-05-01T10:30:00Z\ncontent:\n~~~~\nline 1\n\nline 2\n~~~~\n"
        "[消息]\nid: m2\nrole: 系统\ncontent:\n~~~~\nsys\n~~~~\n"
        "[消息]\nid: m3\nrole: robot\ncontent:\n~~~~\nskipped\n~~~~\n"
        "[消息]\nrole: user\ncontent:\n~~~~\nno id\n~~~~\n"
        "[消息]\nid: m5\nrole: USER\ntime: 2024-05-01 10:30\ncontent:\n~~~~\nlast\n~~~~");
    const PlainTextImportResult result = importer.parse(text, kConv);
    // The result keeps the id passed in, while the messages carry the one named in the text. A
    // caller must not assume that the two are equal.
    EXPECT_EQ(result.conversationId, kConv);
    ASSERT_EQ(result.messages.size(), 3);
    EXPECT_EQ(result.messages[0].id(), "m1");
    EXPECT_EQ(result.messages[0].conversationId(), "conv-native");
    EXPECT_EQ(result.messages[0].role(), MessageRole::assistant);
    // Between the tilde fences a blank line is content and does not split the message.
    EXPECT_EQ(result.messages[0].content(), "line 1\n\nline 2");
    EXPECT_EQ(result.messages[0].createdAt().toMSecsSinceEpoch(),
        QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(result.messages[0].versionVector().counter("imported"), importCounter("m1"));
    EXPECT_EQ(result.messages[1].role(), MessageRole::system);
    // No time line: the time of the section before it, never the moment of the import.
    EXPECT_EQ(result.messages[1].createdAt(), result.messages[0].createdAt());
    // The time token ends at the space: only the date, in local time.
    EXPECT_EQ(result.messages[2].role(), MessageRole::user);
    EXPECT_EQ(result.messages[2].createdAt().toMSecsSinceEpoch(),
        QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch());

    // Without a line naming the conversation, the messages fall back to the id passed in.
    const QList<ChatMessage> given
        = parse(QStringLiteral("[消息]\nid: a\nrole: ai\ncontent:\n~~~~\nx\n~~~~"));
    ASSERT_EQ(given.size(), 1);
    EXPECT_EQ(given[0].conversationId(), kConv);
}

// Two sections under one id would be stored as one row: the first keeps the id, the later ones
// are numbered, the same way on every read of the file.
TEST_F(PlainTextImporterTest, RepeatedIdsOfTheBracketedLayoutAreNumbered)
{
    const QString text = QStringLiteral("[消息]\nid: x\nrole: user\ncontent:\n~~~~\n一\n~~~~\n"
                                        "[消息]\nid: x\nrole: ai\ncontent:\n~~~~\n二\n~~~~\n"
                                        "[消息]\nid: x#1\nrole: user\ncontent:\n~~~~\n三\n~~~~\n"
                                        "[消息]\nid: x\nrole: ai\ncontent:\n~~~~\n四\n~~~~");
    const QList<ChatMessage> messages = parse(text);
    QStringList ids;
    for (const ChatMessage& message : messages)
        ids.append(message.id());
    // The second x becomes x#1. The section that really is called x#1 then finds its id taken and
    // becomes x#1#1, and the last x goes on with x#2.
    EXPECT_EQ(ids, (QStringList { "x", "x#1", "x#1#1", "x#2" }));
    // The counter follows the numbered id, not the x written in the file.
    EXPECT_EQ(messages[1].versionVector().counter("imported"), importCounter("x#1"));
    QStringList again;
    for (const ChatMessage& message : parse(text))
        again.append(message.id());
    EXPECT_EQ(again, ids);
}

TEST_F(PlainTextImporterTest, AnEmptyTextIsAnError)
{
    // The second text has nothing but white space, and the ideographic space U+3000 counts as
    // such.
    for (const QString& text : { QString(), QStringLiteral(" \n\n \u3000\n") }) {
        try {
            importer.parse(text, kConv);
            // Reached when parse() did not throw; without it, a silent success would pass the
            // test.
            ADD_FAILURE() << "no error";
        } catch (const ImportFormatError& e) {
            EXPECT_EQ(e.message(), "TXT import contains no content");
        }
    }
}
