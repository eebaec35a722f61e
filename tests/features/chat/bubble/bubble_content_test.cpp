/*
 * Checks how a stored chat message turns into what a bubble shows: body, reasoning, citations,
 * speaker label, time, streaming preview and font. Most tests build a message with `make`, pass it
 * to a static function such as `BubbleContent::of` or `SpeakerHeader::of`, and compare the plain
 * result, so no widget is created. The tests share no state. Citations pass through
 * `CitationCodec::encode` first, so the parser is tested on the codec's real output and not on a
 * hand-written copy of its format.
 */
#include "ai/citation_codec.h"
#include "features/chat/ui/bubble/bubble_content.h"
#include "features/chat/ui/bubble/speaker_header.h"
#include "features/chat/ui/bubble/streaming_layout.h"
#include "features/chat/ui/screen/message_fonts.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// The creation time, conversation and device are fixed, so tests differ only in role, text and
// speaker. Both speaker fields default to `nullopt`, which stands for a message that names no
// speaker.
ChatMessage make(MessageRole role, const QString& content, std::optional<QString> speakerId = std::nullopt,
    std::optional<QString> speakerName = std::nullopt)
{
    ChatMessage::CreateOptions options;
    options.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    options.speakerId = speakerId;
    options.speakerName = speakerName;
    return ChatMessage::create(content, QStringLiteral("conv-1"), QStringLiteral("dev"), role, options);
}

// `start` is a character offset into the answer text. With `nullopt` the citation has no place in
// the text and can only be listed.
AiCitation citation(const QString& title, const QString& url, std::optional<qint64> start)
{
    AiCitation c;
    c.title = title;
    c.url = url;
    c.startIndex = start;
    return c;
}

TEST(BubbleContentTest, SplitsReasoningCitationsAndSpeakerLeads)
{
    const QString answer = QStringLiteral("Alice: 答案在这里");
    // The offset 9 is counted in `answer` alone, not in the stored string with the reasoning block
    // in front. "Alice: " takes 0 to 6, 答 is 7 and 案 is 8, so 9 falls just before 在.
    const QString stored = QStringLiteral("<thinking>\n先想一想\n</thinking>\n\n")
        + CitationCodec::encode(
            answer, { citation(QStringLiteral("甲"), QStringLiteral("https://a.example"), 9) });
    const BubbleContent c = BubbleContent::of(make(MessageRole::assistant, stored));
    EXPECT_EQ(c.reasoning, QStringLiteral("先想一想"));
    EXPECT_TRUE(c.markdown);
    // The order matters: were the lead cut before the marker went in, offset 9 would point seven
    // characters too far along the shortened text.
    ASSERT_EQ(c.citations.size(), 1);
    // The marker goes in at offset 9 of the answer, then the lead "Alice:" goes.
    EXPECT_EQ(c.body, QStringLiteral("答案〔1〕在这里"));
    // The clipboard keeps the lead and has neither reasoning nor citations.
    EXPECT_EQ(messagePlainText(make(MessageRole::assistant, stored)), answer);
}

TEST(BubbleContentTest, OnlyTheFirstReasoningBlockIsTaken)
{
    // A later block is part of the answer and stays in the body with its tags, so text that merely
    // mentions the tag is not swallowed.
    const BubbleContent c = BubbleContent::of(
        make(MessageRole::assistant, QStringLiteral("<thinking>一</thinking>答<thinking>二</thinking>")));
    EXPECT_EQ(c.reasoning, QStringLiteral("一"));
    EXPECT_EQ(c.body, QStringLiteral("答<thinking>二</thinking>"));
}

TEST(BubbleContentTest, ReasoningOnlyLeavesAnEmptyBody)
{
    const BubbleContent c
        = BubbleContent::of(make(MessageRole::assistant, QStringLiteral("<thinking>x</thinking>")));
    EXPECT_EQ(c.reasoning, QStringLiteral("x"));
    // An empty body is a valid result here; the reasoning is not moved into it to fill the gap.
    EXPECT_TRUE(c.body.isEmpty());
}

TEST(BubbleContentTest, UserAndSystemTextsStayAsStored)
{
    // The text carries both a speaker lead and a reasoning block, the things an assistant message
    // would have taken out. For the other two roles they are ordinary characters that somebody
    // typed.
    const QString text = QStringLiteral("〈我〉 Bob: <thinking>x</thinking>");
    for (MessageRole role : { MessageRole::user, MessageRole::system }) {
        const BubbleContent c = BubbleContent::of(make(role, text));
        EXPECT_EQ(c.body, text);
        EXPECT_FALSE(c.markdown);
        EXPECT_TRUE(c.reasoning.isEmpty());
        EXPECT_TRUE(c.citations.isEmpty());
    }
    // The clipboard text does differ from the stored text in one way: surrounding blanks and line
    // breaks are trimmed.
    EXPECT_EQ(messagePlainText(make(MessageRole::user, QStringLiteral("  hi \n"))), QStringLiteral("hi"));
}

TEST(BubbleContentTest, CitationsWithoutOffsetsGetNoMarkers)
{
    const QString stored = CitationCodec::encode(QStringLiteral("正文"),
        { citation(QStringLiteral("甲"), QStringLiteral("https://a.example"), std::nullopt) });
    // The citation is still returned, so the body and the list have to be checked apart: no 〔1〕 in
    // the text, yet one entry in `citations`.
    const BubbleContent c = BubbleContent::of(make(MessageRole::assistant, stored));
    EXPECT_EQ(c.body, QStringLiteral("正文"));
    EXPECT_EQ(c.citations.size(), 1);
}

TEST(BubbleContentTest, FormatsMessageTimes)
{
    // Tests run in Asia/Shanghai.
    const QDateTime now(QDate(2026, 3, 8), QTime(10, 0));
    struct Case {
        QDateTime local;
        QString expected;
    };
    // Calendar days decide the form, not elapsed hours. 3/7 09:05 lies 24 hours 55 minutes before
    // `now` and still reads as yesterday, while 14:03 today is later than `now` and shows the time
    // alone. Hours and minutes are padded to two digits, month and day are not, and an earlier
    // year is not written out.
    const QList<Case> cases {
        { QDateTime(QDate(2026, 3, 8), QTime(14, 3)), QStringLiteral("14:03") },
        { QDateTime(QDate(2026, 3, 8), QTime(0, 0)), QStringLiteral("00:00") },
        { QDateTime(QDate(2026, 3, 7), QTime(9, 5)), QStringLiteral("昨天 09:05") },
        { QDateTime(QDate(2026, 3, 6), QTime(23, 59)), QStringLiteral("3/6 23:59") },
        { QDateTime(QDate(2025, 12, 31), QTime(14, 3)), QStringLiteral("12/31 14:03") },
    };
    // The times go in as UTC, so the function has to convert to local time before it compares
    // days; midnight in Shanghai is still the previous day in UTC.
    for (const Case& c : cases)
        EXPECT_EQ(formatMessageTime(c.local.toUTC(), now), c.expected) << c.local.toString().toStdString();
}

TEST(SpeakerHeaderTest, ChoosesTheLabelInOrder)
{
    // The padded title shows that labels are trimmed, and the empty one that a member without a
    // usable title falls through to the next source.
    const QHash<QString, QString> titles { { QStringLiteral("m1"), QStringLiteral(" 会话甲 ") },
        { QStringLiteral("m2"), QString() } };
    const QStringList members { QStringLiteral("m1"), QStringLiteral("m2") };
    IdentityProfile nick;
    nick.name = QStringLiteral("昵称");

    auto label = [&](const ChatMessage& m, bool group, const IdentityProfile& p) {
        return SpeakerHeader::of(m, group, members, titles, p).label;
    };
    // In a group the member's conversation title wins over the profile name.
    EXPECT_EQ(label(make(MessageRole::assistant, QStringLiteral("x"), QStringLiteral("m1")), true, nick),
        QStringLiteral("会话甲"));
    EXPECT_EQ(label(make(MessageRole::assistant, QStringLiteral("x"), QStringLiteral("m2")), true, nick),
        QStringLiteral("昵称"));
    // No profile name is given here, so the label can only come from the 〈…〉 lead in the text.
    EXPECT_EQ(
        label(make(MessageRole::assistant, QStringLiteral("〈小明〉 x")), false, {}), QStringLiteral("小明"));
    // The speaker name stored with the message beats the profile name and is trimmed as well.
    EXPECT_EQ(
        label(make(MessageRole::assistant, QStringLiteral("x"), std::nullopt, QStringLiteral(" 说话人 ")),
            false, nick),
        QStringLiteral("说话人"));
    EXPECT_EQ(label(make(MessageRole::assistant, QStringLiteral("x")), false, nick), QStringLiteral("昵称"));
    // With no source left, the fixed words are used: "AI" for the assistant, and 用户 for a user
    // message without a lead.
    EXPECT_EQ(label(make(MessageRole::assistant, QStringLiteral("x")), false, {}), QStringLiteral("AI"));
    EXPECT_EQ(label(make(MessageRole::user, QStringLiteral("〈我〉 x")), false, {}), QStringLiteral("我"));
    EXPECT_EQ(label(make(MessageRole::user, QStringLiteral("x")), false, {}), QStringLiteral("用户"));
}

TEST(SpeakerHeaderTest, ColoursAndIdentityKinds)
{
    const QStringList members { QStringLiteral("m1"), QStringLiteral("m2") };
    auto header
        = [&](const ChatMessage& m, bool group) { return SpeakerHeader::of(m, group, members, {}, {}); };
    EXPECT_EQ(header(make(MessageRole::assistant, QStringLiteral("x")), false).colorIndex, 0);
    EXPECT_EQ(
        header(make(MessageRole::assistant, QStringLiteral("x")), false).identityKind, QStringLiteral("ai"));
    const SpeakerHeader second
        = header(make(MessageRole::assistant, QStringLiteral("x"), QStringLiteral("m2")), true);
    // Group colours count from one in member order, so the second member gets 2. Index 0 is kept
    // for a speaker outside the group's list, as with "gone" below, and for chats that are not
    // groups.
    EXPECT_EQ(second.colorIndex, 2);
    EXPECT_EQ(second.identityKind, QStringLiteral("group:m2"));
    EXPECT_EQ(
        header(make(MessageRole::assistant, QStringLiteral("x"), QStringLiteral("gone")), true).colorIndex,
        0);
    EXPECT_EQ(
        header(make(MessageRole::user, QStringLiteral("x")), true).identityKind, QStringLiteral("user"));
}

TEST(StreamingLayoutTest, PreviewKeepsTheLast300Characters)
{
    // Exactly 300 characters is the boundary and passes unchanged. One more drops the leading "b"
    // and puts an ellipsis in its place, so a cut preview is 301 characters long.
    const QString exact(300, u'a');
    EXPECT_EQ(StreamingLayout::previewTail(exact), exact);
    const QString longer = QStringLiteral("b") + exact;
    EXPECT_EQ(StreamingLayout::previewTail(longer), QStringLiteral("…") + exact);
}

TEST(MessageFontsTest, ResolvesPerSpeaker)
{
    ConversationSettings settings = ConversationSettings::forNew(QStringLiteral("conv-1"));
    // `groupAiFonts` is JSON within JSON: each member id maps to a string that is itself a font
    // object, hence the doubled escapes. The value for m2 is deliberately no JSON.
    settings = settings.copyWith({ .userFont = QStringLiteral("{\"family\":\"UserFont\"}"),
        .groupAiFonts = QStringLiteral("{\"m1\":\"{\\\"family\\\":\\\"M1\\\"}\",\"m2\":\"broken\"}") });
    const Json globalAi = Json::object({ { "family", "GlobalAi" } });
    const MessageFonts fonts = MessageFonts::resolve(settings, globalAi, std::nullopt);
    EXPECT_EQ(
        fonts.familyFor(make(MessageRole::user, QStringLiteral("x")), true), QStringLiteral("UserFont"));
    EXPECT_EQ(fonts.familyFor(make(MessageRole::assistant, QStringLiteral("x"), QStringLiteral("m1")), true),
        QStringLiteral("M1"));
    // An entry that cannot be read gives no family at all and does not fall back to the global
    // font. Only a member without an entry, like m3, gets the global one.
    EXPECT_EQ(fonts.familyFor(make(MessageRole::assistant, QStringLiteral("x"), QStringLiteral("m2")), true),
        std::nullopt);
    EXPECT_EQ(fonts.familyFor(make(MessageRole::assistant, QStringLiteral("x"), QStringLiteral("m3")), true),
        QStringLiteral("GlobalAi"));
    // Valid JSON that is not an object counts as no font, just like a null string.
    EXPECT_EQ(MessageFonts::decodeFontFamily(QStringLiteral("[1]")), std::nullopt);
    EXPECT_EQ(MessageFonts::decodeFontFamily(QString()), std::nullopt);
}

} // namespace
