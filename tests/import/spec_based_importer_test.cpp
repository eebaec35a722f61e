/*
 * Checks how SpecBasedImporter turns a pasted chat log into messages: which lines open a turn,
 * which stamp text is cut off, and what time and id each turn gets. The fixture freezes the global
 * clock before each test, since turns without a stamp get their times from the moment of the
 * parse. Each test builds a format with spec(), runs it through parse() and compares the resulting
 * messages, and some move the clock and parse again to see which ids hold. Expected times for
 * stamps without a zone rely on the tests running at UTC+8.
 */
#include "core/clock.h"
#include "import/import_format_error.h"
#include "import/spec_based_importer.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// 2026-12-01T00:00:00Z; the tests run in Asia/Shanghai (UTC+8).
const qint64 kNow = 1796083200000;
// Thirty days before kNow, that is 2026-11-01T00:00:00Z. Untimed turns count up from here in whole
// seconds, so the first one falls on kStart + 1000.
const qint64 kStart = kNow - 2592000000LL;
const QString kConv = QStringLiteral("conv-log");

// Shares one importer between the parses of a test, so comparing two results also shows that
// nothing carries over from one call to the next.
class SpecBasedImporterTest : public ::testing::Test {
protected:
    void SetUp() override { setNow(kNow); }
    // The clock instance is global to the process: without this reset the manual clock would stay
    // in place for whatever test runs next.
    void TearDown() override { Clock::setInstance(nullptr); }
    static void setNow(qint64 ms) { Clock::setInstance(std::make_shared<ManualClock>(ms)); }

    // With both lists left empty the importer uses its built-in markers; one filled list is enough
    // to turn them off.
    static ImportFormatSpec spec(QStringList user, QStringList assistant, std::optional<QString> time = std::nullopt,
        bool anchored = false)
    {
        ImportFormatSpec s;
        s.userMarkers = std::move(user);
        s.assistantMarkers = std::move(assistant);
        s.timePattern = std::move(time);
        s.anchored = anchored;
        return s;
    }
    SpecParseResult parse(const QString& text, const ImportFormatSpec& s = {}) const
    {
        return importer.parse(text, kConv, s);
    }

    SpecBasedImporter importer;
};

// The string must end in Z: Qt::ISODate reads a string without a zone as local time, which would
// shift the expected value by eight hours.
qint64 utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

} // namespace

TEST_F(SpecBasedImporterTest, BuiltInMarkersSplitAnEnglishLog)
{
    // Mixes line endings on purpose: the CRLF must come out as a plain \n, while the indent of the
    // continuation line is kept and the empty line before the next turn is dropped.
    const QString log = QStringLiteral(
        "Exported from my notes\n"
        "User: How do I boil an egg?\n"
        "Assistant: Put it in boiling water\r\n"
        "  for nine minutes.\r\n"
        "\n"
        "User: Thanks!\n"
        "Assistant: You're welcome.\n");
    const SpecParseResult result = parse(log);
    // Asserts rather than expects, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(result.messages.size(), 4);
    EXPECT_TRUE(result.unclassifiedLines.isEmpty()); // dropped, not listed: the format was not marked by hand
    EXPECT_EQ(result.messages[0].role(), MessageRole::user);
    EXPECT_EQ(result.messages[0].content(), QStringLiteral("How do I boil an egg?"));
    EXPECT_EQ(result.messages[1].role(), MessageRole::assistant);
    EXPECT_EQ(result.messages[1].content(), QStringLiteral("Put it in boiling water\n  for nine minutes."));
    EXPECT_EQ(result.messages[3].content(), QStringLiteral("You're welcome."));
    for (int i = 0; i < 4; ++i) {
        const ChatMessage& m = result.messages[i];
        // No stamps: a second apart from thirty days ago.
        EXPECT_EQ(m.createdAt().toMSecsSinceEpoch(), kStart + (i + 1) * 1000);
        EXPECT_EQ(m.updatedAt(), m.createdAt());
        EXPECT_EQ(m.deviceId(), QStringLiteral("imported-llm"));
        EXPECT_EQ(m.versionVector().serialize(), QStringLiteral("{\"imported-llm\":1}"));
        EXPECT_EQ(m.conversationId(), kConv);
        EXPECT_FALSE(m.speakerName().has_value());
        EXPECT_TRUE(m.id().startsWith(QStringLiteral("llm-")));
        // Four characters of "llm-" plus the 32 hex digits of an MD5 hash.
        EXPECT_EQ(m.id().size(), 36);
    }
}

TEST_F(SpecBasedImporterTest, AChineseLogWithBracketedStampsKeepsItsTimes)
{
    const QString log = QStringLiteral(
        "【我】[2026-11-19 19:44]\n"
        "今天天气怎么样？\n"
        "【AI】[2026-11-19 19:45:30]\n"
        "晴，气温 12 度。\n"
        "\n"
        "记得带外套。\n"
        "【我】 谢谢\n");
    const SpecParseResult result = parse(log, spec({ QStringLiteral("【我】") }, { QStringLiteral("【AI】") }));
    ASSERT_EQ(result.messages.size(), 3);
    // 19:44 in the log is local time, so at UTC+8 it becomes 11:44Z.
    EXPECT_EQ(result.messages[0].createdAt().toMSecsSinceEpoch(), utc("2026-11-19T11:44:00Z"));
    EXPECT_EQ(result.messages[1].createdAt().toMSecsSinceEpoch(), utc("2026-11-19T11:45:30Z"));
    // An empty line inside a turn is content and survives; only those at the end of a turn are
    // cut.
    EXPECT_EQ(result.messages[1].content(), QStringLiteral("晴，气温 12 度。\n\n记得带外套。"));
    // Untimed after a stamp: one second after the latest time seen.
    EXPECT_EQ(result.messages[2].createdAt().toMSecsSinceEpoch(), utc("2026-11-19T11:45:31Z"));
    EXPECT_EQ(result.messages[2].content(), QStringLiteral("谢谢"));

    // The id hashes conversation, UTC time with milliseconds, role and content, joined by "|".
    // Changing any part or its formatting changes the ids of logs already imported.
    const QByteArray key = QStringLiteral("conv-log|2026-11-19 11:44:00.000Z|user|今天天气怎么样？").toUtf8();
    EXPECT_EQ(result.messages[0].id(),
        QStringLiteral("llm-") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex()));

    // Full stamps: another parse at another moment gives the same ids.
    setNow(kNow + 86400000);
    // Cuts the log before its last, unstamped turn, leaving the two stamped ones. The space in the
    // search text tells that turn from the first, where a bracket follows the marker.
    const SpecParseResult again = parse(log.left(log.indexOf(QStringLiteral("【我】 谢谢"))),
        spec({ QStringLiteral("【我】") }, { QStringLiteral("【AI】") }));
    EXPECT_EQ(again.messages[0].id(), result.messages[0].id());
    EXPECT_EQ(again.messages[1].id(), result.messages[1].id());
}

TEST_F(SpecBasedImporterTest, UntimedTurnsGetIdsOfTheMomentOfTheParse)
{
    const QString log = QStringLiteral("我：一\n助手：二\n我：三\n");
    const SpecParseResult first = parse(log);
    ASSERT_EQ(first.messages.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first.messages[i].createdAt().toMSecsSinceEpoch(), kStart + (i + 1) * 1000);
    setNow(kNow + 5000);
    const SpecParseResult later = parse(log);
    // The text and role are the same, but the start moved by 5 s: the first turn goes from kStart
    // + 1000 to kStart + 6000, and the time is part of the hashed key.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(later.messages[i].id(), first.messages[i].id());
}

TEST_F(SpecBasedImporterTest, StampsAreStrippedByTheirShape)
{
    struct Case {
        const char* name;
        QString line;
        std::optional<QString> pattern;
        QString body;
        std::optional<qint64> time; // none: the running time
    };
    // Three outcomes are covered: stamp cut and read, stamp cut but the running time used, and
    // text left whole. A pattern that does not compile falls back to the built-in shapes. The zone
    // matters too: a bracketed 19:44 is local and gives 11:44Z, while the year-less one matched by
    // a pattern gives 19:44Z.
    const Case cases[] = {
        { "bracketed date and time", QStringLiteral("User: [2026-11-19 19:44] 正文"), {}, QStringLiteral("正文"),
            utc("2026-11-19T11:44:00Z") },
        { "slashes, single digits: stripped, not read", QStringLiteral("User: 2026/1/2 3:04 正文"), {},
            QStringLiteral("正文"), {} },
        { "year last", QStringLiteral("User: [11/19/2026 19:44] 正文"), {}, QStringLiteral("正文"), {} },
        { "time of day bracketed", QStringLiteral("User: [19:44] 正文"), {}, QStringLiteral("正文"), {} },
        { "time of day bare", QStringLiteral("User: 19:44:05 正文"), {}, QStringLiteral("正文"), {} },
        { "month and day stay without a pattern", QStringLiteral("User: 11-19 19:44 正文"), {},
            QStringLiteral("11-19 19:44 正文"), {} },
        { "month and day with a pattern: this year, as UTC", QStringLiteral("User: 11-19 19:44 正文"),
            QStringLiteral("\\d{1,2}-\\d{1,2} \\d{2}:\\d{2}"), QStringLiteral("正文"), utc("2026-11-19T19:44:00Z") },
        { "seconds since the epoch", QStringLiteral("User: 1700000000 正文"), QStringLiteral("\\d+"),
            QStringLiteral("正文"), 1700000000000LL },
        { "milliseconds since the epoch", QStringLiteral("User: 1700000000123 正文"), QStringLiteral("\\d+"),
            QStringLiteral("正文"), 1700000000123LL },
        { "a pattern that does not compile", QStringLiteral("User: [2026-11-19 19:44] 正文"), QStringLiteral("(["),
            QStringLiteral("正文"), utc("2026-11-19T11:44:00Z") },
        { "a pattern that backtracks wildly", QStringLiteral("User: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa! 正文"),
            QStringLiteral("(a+)+$"), QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa! 正文"), {} },
        { "ISO with a zone", QStringLiteral("User: 2026-11-19T19:44:00Z 正文"), QStringLiteral("\\S+"),
            QStringLiteral("正文"), utc("2026-11-19T19:44:00Z") },
    };
    for (const Case& c : cases) {
        const SpecParseResult result = parse(c.line, spec({}, {}, c.pattern));
        ASSERT_EQ(result.messages.size(), 1) << c.name;
        EXPECT_EQ(result.messages[0].content(), c.body) << c.name;
        // Each case is a log of one turn, so a stamp that was not read leaves the first running
        // time, kStart + 1000.
        EXPECT_EQ(result.messages[0].createdAt().toMSecsSinceEpoch(), c.time.value_or(kStart + 1000)) << c.name;
    }
}

TEST_F(SpecBasedImporterTest, MarkerChoiceAndStrictParse)
{
    // The user marker is a prefix of the assistant's: the longer one wins.
    const SpecParseResult prefix = parse(QStringLiteral("小明：你好\n小明的助手：你好，小明\n"),
        spec({ QStringLiteral("小明") }, { QStringLiteral("小明的助手：") }));
    ASSERT_EQ(prefix.messages.size(), 2);
    EXPECT_EQ(prefix.messages[1].role(), MessageRole::assistant);
    EXPECT_EQ(prefix.messages[1].content(), QStringLiteral("你好，小明"));
    // The marker given here has no colon, so the colon after the name stays in the content.
    EXPECT_EQ(prefix.messages[0].content(), QStringLiteral("：你好"));

    // A bare marker line, three body lines and a trailing empty line.
    const SpecParseResult bare = parse(QStringLiteral("Q:\n一\n二\n三\n\n"));
    // "Q:" is matched by the built-in markers, as no format is passed; its own line adds no empty
    // first line to the content.
    ASSERT_EQ(bare.messages.size(), 1);
    EXPECT_EQ(bare.messages[0].content(), QStringLiteral("一\n二\n三"));

    // User markers only: the AI's text stays inside the user turns; no built-ins are added.
    const SpecParseResult userOnly
        = parse(QStringLiteral("我：问题\nAI：回答\n我：再问\n"), spec({ QStringLiteral("我：") }, {}));
    ASSERT_EQ(userOnly.messages.size(), 2);
    EXPECT_EQ(userOnly.messages[0].content(), QStringLiteral("问题\nAI：回答"));

    // Lines before the first turn are listed only for a hand-marked format.
    const QString preface = QStringLiteral("标题：聊天记录\n\n  导出于某天  \n我：开始\n");
    EXPECT_TRUE(parse(preface, spec({ QStringLiteral("我：") }, {})).unclassifiedLines.isEmpty());
    const SpecParseResult strict = parse(preface, spec({ QStringLiteral("我：") }, {}, std::nullopt, true));
    // Listed lines are trimmed, and the empty one between them is left out.
    EXPECT_EQ(strict.unclassifiedLines, (QStringList { QStringLiteral("标题：聊天记录"), QStringLiteral("导出于某天") }));
    ASSERT_EQ(strict.messages.size(), 1);
    // Without markers a hand-marked format is not strict: the built-ins apply and nothing is listed.
    EXPECT_TRUE(parse(preface, spec({}, {}, std::nullopt, true)).unclassifiedLines.isEmpty());
}

TEST_F(SpecBasedImporterTest, ANumericStampBeyondTheDateRangeFailsTheParse)
{
    // Twenty digits exceed the largest qint64, about 9.22e18. Such a stamp throws instead of
    // falling back to the running time as an unread one does.
    EXPECT_THROW(parse(QStringLiteral("User: 99999999999999999999 x"), spec({}, {}, QStringLiteral("\\d+"))),
        ImportFormatError);
}

// A log stamped to the minute: "继续" sent twice in one minute is two turns, not one.
TEST_F(SpecBasedImporterTest, EqualTurnsUnderOneStampKeepIdsOfTheirOwn)
{
    const QString log = QStringLiteral("【我】[2026-11-19 19:44]\n继续\n"
                                       "【AI】[2026-11-19 19:44]\n第一段\n"
                                       "【我】[2026-11-19 19:44]\n继续\n"
                                       "【AI】[2026-11-19 19:44]\n第二段\n"
                                       "【我】[2026-11-19 19:44]\n继续\n");
    const ImportFormatSpec markers = spec({ QStringLiteral("【我】") }, { QStringLiteral("【AI】") });
    const SpecParseResult result = parse(log, markers);
    ASSERT_EQ(result.messages.size(), 5);
    const QString first = result.messages[0].id();
    // The first of equal turns keeps the plain hash and later ones get a counter, so adding a
    // repeat at the end of a log leaves the earlier ids alone.
    EXPECT_EQ(result.messages[2].id(), first + QStringLiteral("#1"));
    EXPECT_EQ(result.messages[4].id(), first + QStringLiteral("#2"));
    // These share time and role but differ in text, which is enough to keep their ids apart.
    EXPECT_NE(result.messages[1].id(), result.messages[3].id());

    // The same log read again numbers them the same way.
    setNow(kNow + 86400000);
    // The count of repeats starts anew with each parse: had it carried over in the shared
    // importer, the first turn would now get a suffix as well.
    const SpecParseResult again = parse(log, markers);
    ASSERT_EQ(again.messages.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(again.messages[i].id(), result.messages[i].id());
}
