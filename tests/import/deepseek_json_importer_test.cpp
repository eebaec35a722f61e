/*
 * Feeds short JSON texts to DeepSeekJsonImporter and pins down the whole conversion: finding the
 * conversation, choosing role and body, reading times, deriving ids and counters, keeping
 * attachments and wording failures. Most tests go through parse, which starts from text and
 * searches for the conversation; two call parseConversation with an object and options of their
 * own. The fixture replaces the global clock and the process time zone, so results can't depend on
 * the machine. A thread through the tests is repeatability: ids come from the file's content and
 * counters from id and time, so importing a file twice gives the same records.
 */
#include "base/clock.h"
#include "import/deepseek_json_importer.h"
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/import_time.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// None of the expected times equals this moment, so a message dated by the clock instead of by its
// file would fail.
const qint64 kNow = 1767225600000; // 2026-01-01T00:00:00Z

struct Expected {
    MessageRole role;
    QString content;
};

// Clock instance and TZ are shared by the whole process, so what SetUp installs TearDown has to
// take back, or later tests in the same run would see it.
class DeepSeekJsonImporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<ManualClock>(kNow);
        Clock::setInstance(clock);
        // Saved before it is overwritten. tzset makes the C library read the changed variable,
        // here and again in TearDown. The zone is eight hours ahead of UTC, which makes local and
        // UTC readings of a time differ visibly.
        savedTz_ = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }
    void TearDown() override
    {
        Clock::setInstance(nullptr);
        qputenv("TZ", savedTz_);
        tzset();
    }

    // Raw string literals arrive as UTF-8 bytes, so the Chinese text in them has to be decoded
    // with fromUtf8.
    DeepSeekImportResult parse(const char* json, bool team = false) const
    {
        return importer.parse(QString::fromUtf8(json), team);
    }

    // Returns a marker when parsing succeeds, so a missing failure appears as a readable mismatch
    // against the expected text. Exceptions of other types pass through and fail the test.
    QString failure(const QString& text) const
    {
        try {
            importer.parse(text, false);
        } catch (const ImportFormatError& e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }

    DeepSeekJsonImporter importer;
    // The importer sees this same object through Clock, so advancing it here moves the time for
    // the next parse.
    std::shared_ptr<ManualClock> clock;

private:
    QByteArray savedTz_;
};

// Callers pass strings ending in Z, so the result doesn't shift with the zone the fixture sets.
qint64 utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

} // namespace

// The role comes from a known word first, then from the kinds of the fragments, and is user when
// neither decides. The body is put together from content and fragments, with nested objects and
// last-resort keys used when those give nothing. Reasoning from any source ends up in one thinking
// block in front of the body.
TEST_F(DeepSeekJsonImporterTest, ReadsRolesAndBodiesOfEveryKnownShape)
{
    struct Case {
        const char* name;
        const char* message;
        Expected expected;
    };
    // Role words match whatever their case but not with spaces: " user" is unknown, so the
    // RESPONSE fragment makes it assistant. Separators differ: structured content joins with one
    // line break ("a\nb"), content and fragments with a blank line ("a\n\nb"), and blank pieces
    // vanish ("p1", " ", "p2" give "p1\n\np2"). Reasoning keys have a fixed order, so z, y, x in
    // the file come out as x, y, z. Overlapping reasoning is folded: of "ab" followed by "abc"
    // only the first stays.
    const Case cases[] = {
        { "role and content", R"({"role":"user","content":"hi"})", { MessageRole::user, "hi" } },
        { "role in capitals", R"({"role":"USER","content":"hi"})", { MessageRole::user, "hi" } },
        { "author Model with only text", R"({"author":"Model","text":"t"})",
            { MessageRole::assistant, "t" } },
        { "sender words", R"({"sender":"human","content":"a"})", { MessageRole::user, "a" } },
        { "用户", R"({"role":"用户","content":"a"})", { MessageRole::user, "a" } },
        { "ai", R"({"role":"AI","content":"a"})", { MessageRole::assistant, "a" } },
        { "助手", R"({"role":"助手","content":"a"})", { MessageRole::assistant, "a" } },
        { "大模型", R"({"role":"大模型","content":"a"})", { MessageRole::assistant, "a" } },
        { "system", R"({"role":"System","content":"a"})", { MessageRole::system, "a" } },
        { "系统", R"({"role":"系统","content":"a"})", { MessageRole::system, "a" } },
        { "unknown role word, no fragments", R"({"role":"bot","content":"a"})", { MessageRole::user, "a" } },
        { "role is compared whole", R"({"role":" user","fragments":[{"type":"RESPONSE","content":"a"}]})",
            { MessageRole::assistant, "a" } },
        { "think and response fragments",
            R"({"fragments":[{"type":"THINK","content":"a"},{"type":"RESPONSE","content":"b"}]})",
            { MessageRole::assistant, "<thinking>\na\n</thinking>\nb" } },
        { "request fragment", R"({"fragments":[{"type":"REQUEST","content":"q"}]})",
            { MessageRole::user, "q" } },
        { "parts with kinds in role", R"({"parts":[{"role":"answer","text":"x"}]})",
            { MessageRole::assistant, "x" } },
        { "kinds decide in order", R"({"fragments":[{"type":"SEARCH"},{"type":"query","value":"q"}]})",
            { MessageRole::user, "q" } },
        { "contents list is read but does not guess", R"({"contents":[{"type":"RESPONSE","content":"c"}]})",
            { MessageRole::user, "c" } },
        { "string fragments", R"({"role":"user","parts":["p1"," ","p2"]})",
            { MessageRole::user, "p1\n\np2" } },
        { "reasoning fragment kinds",
            R"({"role":"assistant","fragments":[{"type":"reasoning","content":"r"},{"type":"cot","content":"s"},{"type":"text","content":"b"}]})",
            { MessageRole::assistant, "<thinking>\nr\n\ns\n</thinking>\nb" } },
        { "reasoning only", R"({"role":"assistant","reasoning_content":"  r  "})",
            { MessageRole::assistant, "<thinking>\nr\n</thinking>" } },
        { "reasoning keys in order",
            R"({"role":"assistant","content":"b","reasoning":"z","thinking_content":"y","reasoning_content":"x"})",
            { MessageRole::assistant, "<thinking>\nx\n\ny\n\nz\n</thinking>\nb" } },
        { "embedded thinking folded with the same reasoning",
            R"({"role":"assistant","content":"<thinking>\n思考。\n</thinking>\n答案","reasoning_content":"思考"})",
            { MessageRole::assistant, "<thinking>\n思考。\n</thinking>\n答案" } },
        { "a shorter piece keeps its place",
            R"({"role":"assistant","content":"x","reasoning_content":"ab","thinking_content":"abc"})",
            { MessageRole::assistant, "<thinking>\nab\n</thinking>\nx" } },
        { "two embedded blocks",
            R"({"role":"assistant","content":"a<thinking> one </thinking>b<thinking>two</thinking> c"})",
            { MessageRole::assistant, "<thinking>\none\n\ntwo\n</thinking>\nab c" } },
        { "unclosed thinking tag is text", R"({"role":"assistant","content":"<thinking>open"})",
            { MessageRole::assistant, "<thinking>open" } },
        { "structured content",
            R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})",
            { MessageRole::user, "a\nb" } },
        { "content object keys in order",
            R"({"role":"user","content":{"body":"b","value":"","text":7,"message":"m"}})",
            { MessageRole::user, "b" } },
        { "number and boolean bodies", R"({"role":"user","content":42,"fragments":[{"content":true}]})",
            { MessageRole::user, "42\n\ntrue" } },
        { "nested message object", R"({"role":"user","message":{"content":"nested"}})",
            { MessageRole::user, "nested" } },
        { "nested data object", R"({"role":"user","data":{"content":"d"}})", { MessageRole::user, "d" } },
        { "nested only when nothing else",
            R"({"role":"user","content":"top","message":{"content":"nested"}})",
            { MessageRole::user, "top" } },
        { "last-resort keys in order", R"({"role":"user","value":"v","body":"b"})",
            { MessageRole::user, "b" } },
        { "content and fragments both",
            R"({"role":"assistant","content":"a","fragments":[{"type":"RESPONSE","content":"b"}]})",
            { MessageRole::assistant, "a\n\nb" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each message is wrapped alone, without conversation id, title or time, so only its own
        // fields can influence role and body.
        const QString json
            = QStringLiteral("{\"messages\":[") + QString::fromUtf8(c.message) + QStringLiteral("]}");
        const DeepSeekImportResult result = importer.parse(json, false);
        // An ASSERT ends the whole test, not just this case; it guards the index access below.
        ASSERT_EQ(result.messages.size(), 1);
        EXPECT_EQ(result.messages[0].role(), c.expected.role);
        EXPECT_EQ(result.messages[0].content(), c.expected.content);
    }
}

TEST_F(DeepSeekJsonImporterTest, MarksEveryMessageAsImported)
{
    // The first message uses numbers for ids and a time in seconds, the second strings and an ISO
    // time, so both spellings of each field are covered in one file.
    const DeepSeekImportResult result = parse(R"({"conversation_id":"c1","title":"标题","messages":[
        {"id":7,"role":"user","content":"hi","inserted_at":1714530600,"speaker_name":"甲","speaker_id":3},
        {"message_id":"m-2","role":"assistant","content":"yo","created_at":"2024-05-01T10:30:00Z","speaker_name":null}]})");
    EXPECT_EQ(result.conversationId, "c1");
    EXPECT_EQ(result.title, QStringLiteral("标题"));
    EXPECT_FALSE(result.isGroup);
    ASSERT_EQ(result.messages.size(), 2);
    const ChatMessage& first = result.messages[0];
    EXPECT_EQ(first.id(), "7");
    EXPECT_EQ(first.conversationId(), "c1");
    // 1714530600 is taken as seconds and multiplied by 1000. The result is kept in UTC although
    // the process zone is Shanghai.
    EXPECT_EQ(first.createdAt().toMSecsSinceEpoch(), 1714530600000);
    EXPECT_EQ(first.createdAt().timeSpec(), Qt::UTC);
    EXPECT_EQ(first.updatedAt(), first.createdAt());
    EXPECT_EQ(first.deviceId(), "imported");
    // The counter is spelled out as 661, whereas the second message's is computed with
    // importCounter. A change inside that function would slip past the second check but not this
    // one.
    EXPECT_EQ(first.versionVector().serialize(), QStringLiteral("{\"imported\":661}"));
    EXPECT_TRUE(first.attachments().isEmpty());
    EXPECT_FALSE(first.deleted());
    EXPECT_FALSE(first.pinned());
    EXPECT_EQ(first.speakerName(), QStringLiteral("甲"));
    EXPECT_EQ(first.speakerId(), QStringLiteral("3"));
    const ChatMessage& second = result.messages[1];
    EXPECT_EQ(second.id(), "m-2");
    EXPECT_EQ(second.createdAt().toMSecsSinceEpoch(), utc("2024-05-01T10:30:00Z"));
    // The counter is derived from the id, a bar and the time in milliseconds, so it changes when
    // either of them does.
    EXPECT_EQ(second.versionVector().counter("imported"),
        importCounter(QStringLiteral("m-2|") + QString::number(utc("2024-05-01T10:30:00Z"))));
    EXPECT_FALSE(second.speakerName().has_value());
}

TEST_F(DeepSeekJsonImporterTest, DerivesMissingIdsFromTheContent)
{
    // No conversation id: the title and time; no message id: conversation, role, content and time.
    const DeepSeekImportResult titled = parse(R"({"title":"标题","inserted_at":"2024-05-01","messages":[
        {"role":"User","content":"hi"},{"id":"","content":"x","inserted_at":5}]})");
    // The time goes into the hash as the file writes it, "2024-05-01", not as a parsed number.
    EXPECT_EQ(titled.conversationId, importStableHash(QStringLiteral("conversation:标题:2024-05-01")));
    ASSERT_EQ(titled.messages.size(), 2);
    // The role enters in its normalised form, so "User" becomes user. The message has no time of
    // its own and the conversation's isn't borrowed, which leaves the last part empty.
    EXPECT_EQ(titled.messages[0].id(), importStableHash(titled.conversationId + QStringLiteral("|user|hi|")));
    // An empty id counts as missing. So does the absent role, which enters the hash as the word
    // null instead of the user role the message is given.
    EXPECT_EQ(titled.messages[1].id(), importStableHash(titled.conversationId + QStringLiteral("|null|x|5")));

    // With neither title nor time both parts are empty but the colons stay. Such files all get the
    // same conversation id.
    const DeepSeekImportResult bare = parse(R"({"id":"","messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(bare.conversationId, importStableHash(QStringLiteral("conversation::")));
    // A numeric id is turned into text, and a null conversation_id falls through to id.
    EXPECT_EQ(parse(R"({"id":12,"messages":[{"content":"a"}]})").conversationId, "12");
    EXPECT_EQ(parse(R"({"conversation_id":null,"id":"b","messages":[{"content":"a"}]})").conversationId, "b");
}

TEST_F(DeepSeekJsonImporterTest, TheSameFileGivesTheSameRecords)
{
    const char* withTimes
        = R"({"id":"c","messages":[{"role":"user","content":"hi","timestamp":"2024-05-01 10:30"},
        {"role":"assistant","content":"yo","date":1714530601000}]})";
    const DeepSeekImportResult once = parse(withTimes);
    // An hour passes between the two imports, so any id, time or counter drawn from the clock
    // would differ.
    clock->advanceMs(3600000);
    const DeepSeekImportResult again = parse(withTimes);
    ASSERT_EQ(once.messages.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(once.messages[i].id(), again.messages[i].id());
        EXPECT_EQ(once.messages[i].versionVector(), again.messages[i].versionVector());
        EXPECT_EQ(once.messages[i].createdAt(), again.messages[i].createdAt());
    }

    // Without a time the moment of the import counts for nothing either: the message takes the
    // fixed time and the lowest counter, at every import.
    const char* timeless = R"({"id":"c","messages":[{"role":"user","content":"hi"}]})";
    // Copied, not bound by reference, because the temporary result that holds the list is gone at
    // the end of the statement.
    const ChatMessage first = parse(timeless).messages.first();
    clock->advanceMs(1);
    const ChatMessage second = parse(timeless).messages.first();
    EXPECT_EQ(first.id(), second.id());
    EXPECT_EQ(second.createdAt(), first.createdAt());
    EXPECT_EQ(first.createdAt().toMSecsSinceEpoch(), ImportTime::kUnknownMs);
    EXPECT_EQ(first.versionVector().serialize(), QStringLiteral(R"({"imported":1})"));
    EXPECT_EQ(second.versionVector(), first.versionVector());
}

TEST_F(DeepSeekJsonImporterTest, ReadsTimesInEveryWrittenForm)
{
    struct Case {
        const char* value;
        qint64 ms;
    };
    // Numbers below 100000000000 are seconds and from there on milliseconds: 99999999999 is
    // multiplied by 1000, 100000000000 is kept. Digits in a string follow the same rule, so
    // "20240501" is a count of seconds, not a date. A dashed date without an offset is local:
    // 10:30 in Shanghai is 02:30 UTC. Slashed and Chinese dates are read as UTC. Month 13 rolls
    // over to January 2025, whose local midnight is 16:00 UTC on 31 December 2024.
    const Case cases[] = {
        { "1714530600", 1714530600000 },
        { "1714530600000", 1714530600000 },
        { "\"1714530600\"", 1714530600000 },
        { "\" 1714530600 \"", 1714530600000 },
        { "1714530600.25", 1714530600250 },
        { "99999999999", 99999999999000 },
        { "100000000000", 100000000000 },
        { "1e11", 100000000000 },
        { "\"20240501\"", 20240501000 },
        { "\"2024-05-01T10:30:00Z\"", utc("2024-05-01T10:30:00Z") },
        { "\"2024-05-01 10:30\"", utc("2024-05-01T02:30:00Z") },
        { "\"2024-05-01T10:30:00.5+08:00\"", utc("2024-05-01T02:30:00.500Z") },
        { "\"2024/05/01 10:30\"", utc("2024-05-01T10:30:00Z") },
        { "\"2024年5月1日 10:30\"", utc("2024-05-01T10:30:00Z") },
        { "\"2024-13-01 00:00\"", utc("2024-12-31T16:00:00Z") },
        { "\"later today\"", ImportTime::kUnknownMs },
        { "true", ImportTime::kUnknownMs },
        { "{\"t\":1}", ImportTime::kUnknownMs },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const QString json = QStringLiteral("{\"messages\":[{\"content\":\"a\",\"time\":")
            + QString::fromUtf8(c.value) + QStringLiteral("}]}");
        EXPECT_EQ(importer.parse(json, false).messages.first().createdAt().toMSecsSinceEpoch(), c.ms);
    }
    // The first present time key wins; null does not count.
    const DeepSeekImportResult keys = parse(
        R"({"messages":[{"content":"a","inserted_at":null,"created_at":"x","create_time":1714530600}]})");
    // created_at is present but unreadable, and the search stops there: the good create_time after
    // it isn't tried, so the message gets the fixed unknown time.
    EXPECT_EQ(keys.messages.first().createdAt().toMSecsSinceEpoch(), ImportTime::kUnknownMs);
}

// The conversation id tells which object was picked, so each case gives its candidates different
// ids.
TEST_F(DeepSeekJsonImporterTest, FindsTheConversationWhereverItStands)
{
    struct Case {
        const char* name;
        const char* json;
        QString conversationId;
    };
    // An empty or wrongly typed message list doesn't end the search. Known container keys such as
    // data, results and history go first, so results wins over list although it stands later in
    // the file. Lists under other keys follow in file order, while an object under an unknown key
    // such as meta is passed over. Four levels of data are still searched; the failure test below
    // shows that five are not.
    const Case cases[] = {
        { "top level", R"({"id":"top","messages":[{"content":"a"}]})", "top" },
        { "empty top, nested under data",
            R"({"id":"top","messages":[],"data":{"id":"inner","messages":[{"content":"a"}]}})", "inner" },
        { "array of conversations", R"([{"id":"x"},{"id":"second","chat_messages":[{"content":"a"}]}])",
            "second" },
        { "msgs key", R"({"id":"m","msgs":[{"content":"a"}]})", "m" },
        { "a message list that is not a list", R"({"id":"o","messages":{"a":1},"msgs":[{"content":"a"}]})",
            "o" },
        { "containers before other members",
            R"({"list":[{"id":"member","messages":[{"content":"a"}]}],"results":[{"id":"container","messages":[{"content":"a"}]}]})",
            "container" },
        { "other members in file order",
            R"({"z":[{"id":"z","messages":[{"content":"a"}]}],"a":[{"id":"a","messages":[{"content":"a"}]}]})",
            "z" },
        { "object members are only searched as containers",
            R"({"meta":{"id":"hidden","messages":[{"content":"a"}]},"history":{"x":[{"id":"h","messages":[{"content":"a"}]}]}})",
            "h" },
        { "depth four", R"({"data":{"data":{"data":{"data":{"id":"deep","messages":[{"content":"a"}]}}}}})",
            "deep" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.json).conversationId, c.conversationId);
    }
}

// Compares complete messages, since these texts are what tells a user why a file was refused.
TEST_F(DeepSeekJsonImporterTest, EveryFailureHasItsText)
{
    const QString invalidTail = QStringLiteral("）。如果文件是从别处复制的，请确认内容完整、未被截断。");
    const QString empty = QStringLiteral("文件是空的，没有读到任何内容。请确认选择的是导出的 JSON 文件。");
    const QString noBody = QStringLiteral(
        " 条消息记录，但没有一条能被识别出正文。支持 role + content，也支持 DeepSeek 导出的 fragments "
        "结构（fragments[].type=REQUEST/RESPONSE/THINK + fragments[].content）。");
    struct Case {
        const char* name;
        QString text;
        QString message;
    };
    // Positions count from 1, and an unexpected end is reported one past the last character: the
    // truncated text has 27, hence column 28. Of nine keys only the first eight are listed, so r
    // is missing. "找到了 3" counts all entries of the list, including the bare number 3. A list that
    // exists but is empty gets the "0" text, not the one for a missing list. A time of 1e300 is an
    // error, unlike unreadable times, which fall back to the unknown time.
    const Case cases[] = {
        { "empty", "", empty },
        { "blank", " \n\t\u3000", empty },
        { "only a byte-order mark", "\uFEFF", empty },
        { "truncated", "{\"messages\":[{\"role\":\"user\"",
            QStringLiteral("不是合法的 JSON（第 1 行第 28 列：内容意外结束") + invalidTail },
        { "not JSON", "hello",
            QStringLiteral("不是合法的 JSON（第 1 行第 1 列：意外的字符「h」") + invalidTail },
        { "array", "[1,{\"a\":[]}]", "无法识别为对话导出文件：顶层是数组，但里面没有含 messages 的会话对象" },
        { "object names its first eight keys in file order",
            R"({"z":1,"y":2,"x":3,"w":4,"v":5,"u":6,"t":7,"s":8,"r":9})",
            "无法识别为对话导出文件：顶层是对象，键为 z, y, x, w, v, u, t, s，但找不到 messages 数组" },
        { "too deep", R"({"data":{"data":{"data":{"data":{"data":{"messages":[{"content":"a"}]}}}}}})",
            "无法识别为对话导出文件：顶层是对象，键为 data，但找不到 messages 数组" },
        { "string", "\"text\"", "无法识别为对话导出文件：顶层是 String" },
        { "int", "12", "无法识别为对话导出文件：顶层是 int" },
        { "double", "1.5", "无法识别为对话导出文件：顶层是 double" },
        { "bool", "true", "无法识别为对话导出文件：顶层是 bool" },
        { "null", "null", "无法识别为对话导出文件：顶层是 Null" },
        { "empty list", R"({"messages":[],"title":"t"})", QStringLiteral("找到了 0") + noBody },
        { "nothing readable", R"({"messages":[{"role":"user"},3,{"content":"   "}]})",
            QStringLiteral("找到了 3") + noBody },
        { "time out of range", R"({"messages":[{"content":"a","time":1e300}]})",
            "消息时间超出了可以表示的范围（距 1970 年超过一亿天）。" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.text), c.message);
    }
}

TEST_F(DeepSeekJsonImporterTest, DropsMessagesWithoutTextUnlessTheyCarryAttachments)
{
    const char* json
        = R"({"id":"c","messages":[{"role":"user","content":" "},{"role":"user","content":"kept"},"skip"]})";
    // Without a transform one of three entries survives: the first has only a blank as its body,
    // and the last is no object.
    const DeepSeekImportResult plain = parse(json);
    ASSERT_EQ(plain.messages.size(), 1);
    EXPECT_EQ(plain.messages[0].content(), "kept");

    DeepSeekJsonImporter::ConversationOptions options;
    int calls = 0;
    // The transform runs before messages without text are dropped, so it can rescue one by
    // attaching a file. That is why the blank message gets its attachment here while the other
    // only gets a new id.
    options.transformMessage = [&](const JsonTree::Value& raw, const ChatMessage& parsed) {
        ++calls;
        if (raw.get("content").string() != " ")
            return parsed.copyWith({ .id = QStringLiteral("zip-") + parsed.id() });
        return parsed.copyWith(
            { .attachments = QList<MessageAttachment> { MessageAttachment(
                  QStringLiteral("file"), QStringLiteral("f.txt"), QStringLiteral("f.txt")) } });
    };
    const auto tree = JsonTree::parse(QByteArray(json));
    const DeepSeekImportResult transformed = importer.parseConversation(tree->root(), options);
    // Two calls for three entries: the blank message is offered to the transform, the bare string
    // "skip" isn't.
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(transformed.messages.size(), 2);
    EXPECT_EQ(transformed.messages[0].attachments().size(), 1);
    EXPECT_TRUE(transformed.messages[1].id().startsWith(QStringLiteral("zip-")));
}

TEST_F(DeepSeekJsonImporterTest, AllowEmptyGivesAnEmptyConversation)
{
    DeepSeekJsonImporter::ConversationOptions options;
    options.allowEmpty = true;
    // The one message has a role but no body, so nothing is left after reading. With allowEmpty
    // the id and title still come back; the last line shows that the default options throw for the
    // same object.
    const Json object = Json::parse(R"({"id":"e","title":"空","messages":[{"role":"user"}]})");
    const DeepSeekImportResult result = importer.parseConversation(object, options);
    EXPECT_EQ(result.conversationId, "e");
    EXPECT_EQ(result.title, QStringLiteral("空"));
    EXPECT_TRUE(result.messages.isEmpty());
    EXPECT_THROW(importer.parseConversation(object), ImportFormatError);
}

TEST_F(DeepSeekJsonImporterTest, TeamFieldsOnlyForTeamFiles)
{
    const char* json = R"({"id":"g","is_group":true,"member_ids":["a",2,null],"messages":[{"content":"x"}]})";
    const DeepSeekImportResult team = parse(json, true);
    EXPECT_TRUE(team.isGroup);
    // Member ids are turned into text one by one, and null becomes the word "null" instead of
    // being skipped, so the list keeps its length.
    EXPECT_EQ(team.memberIds, QStringList({ "a", "2", "null" }));
    const DeepSeekImportResult single = parse(json, false);
    EXPECT_FALSE(single.isGroup);
    EXPECT_TRUE(single.memberIds.isEmpty());
    // is_group has to be a real boolean; the string "true" doesn't make a group, even in a team
    // file.
    EXPECT_FALSE(parse(R"({"is_group":"true","messages":[{"content":"x"}]})", true).isGroup);
}

// One mark is removed from the text as a whole before it is parsed. In the second input that is
// the one between a and b, inside a string, and the one between b and c stays part of the message.
TEST_F(DeepSeekJsonImporterTest, RemovesTheFirstByteOrderMarkWhereverItStands)
{
    const DeepSeekImportResult leading
        = importer.parse(QStringLiteral("\uFEFF {\"messages\":[{\"content\":\"a\"}]}\n"), false);
    EXPECT_EQ(leading.messages.first().content(), "a");
    const DeepSeekImportResult inner
        = importer.parse(QStringLiteral("{\"messages\":[{\"content\":\"a\uFEFFb\uFEFFc\"}]}"), false);
    EXPECT_EQ(inner.messages.first().content(), QStringLiteral("ab\uFEFFc"));
}

TEST_F(DeepSeekJsonImporterTest, RepeatedIdsWithinAConversationAreNumbered)
{
    // "继续" typed twice with its time under a key the id does not read, the same turn without
    // any time, and an id the file itself repeats.
    const char* json = R"({"id":"c","messages":[
        {"role":"user","content":"继续","created_at":"2024-05-01T10:30:00Z"},
        {"role":"user","content":"继续","created_at":"2024-05-01T10:31:00Z"},
        {"role":"assistant","content":"好"},
        {"role":"assistant","content":"好"},
        {"id":"x","role":"user","content":"一"},
        {"id":"x","role":"user","content":"二"},
        {"id":"x#1","role":"user","content":"三"},
        {"id":"x","role":"user","content":"四"}]})";
    const DeepSeekImportResult result = parse(json);
    ASSERT_EQ(result.messages.size(), 8);
    // The hash leaves out created_at, so its time part is empty and both "继续" messages start from
    // the same id although their times differ.
    const QString turn = importStableHash(QStringLiteral("c|user|继续|"));
    const QString answer = importStableHash(QStringLiteral("c|assistant|好|"));
    // Numbers are given in file order and avoid ids already handed out. The second x becomes x#1,
    // so the file's own x#1 turns into x#1#1, and the last x, finding x and x#1 taken, becomes
    // x#2.
    const QStringList expected { turn, turn + "#1", answer, answer + "#1", "x", "x#1", "x#1#1", "x#2" };
    QStringList ids;
    for (const ChatMessage& message : result.messages)
        ids.append(message.id());
    EXPECT_EQ(ids, expected);
    // A numbered message's counter follows its own id.
    const ChatMessage& second = result.messages[1];
    // Computed from the id after numbering, so two messages with the same original id and the same
    // time still get their counters from different input.
    EXPECT_EQ(second.versionVector().counter("imported"),
        importCounter(
            second.id() + QLatin1Char('|') + QString::number(second.createdAt().toMSecsSinceEpoch())));

    // The same file again gives the same ids, so a second import still adds nothing.
    clock->advanceMs(60000);
    const DeepSeekImportResult again = parse(json);
    for (qsizetype i = 0; i < 8; ++i)
        EXPECT_EQ(again.messages[i].id(), result.messages[i].id());
}

TEST_F(DeepSeekJsonImporterTest, ReadsTheAttachmentsOurExportWrites)
{
    const DeepSeekImportResult result = parse(R"({"id":"c","messages":[
        {"id":"m","role":"user","content":"看图","attachments":[
            {"type":"image","location":"/home/u/a.png","fileName":"a.png","mimeType":"image/png"},
            {"type":"file","location":"file-123"},
            {"location":"no-type"},
            {"type":"file","location":7},
            {"type":"file","location":"x","fileName":null,"mimeType":3},
            "text",
            null]},
        {"id":"n","role":"user","content":"无附件","attachments":"none"}]})");
    ASSERT_EQ(result.messages.size(), 2);
    const QList<MessageAttachment> attachments = result.messages[0].attachments();
    // Three of seven entries remain: type and location must both be strings, which drops the one
    // without a type, the one with location 7, the bare text and the null. A file name or MIME
    // type that isn't a string is left unset and doesn't cost the attachment.
    ASSERT_EQ(attachments.size(), 3);
    EXPECT_EQ(attachments[0].type(), "image");
    EXPECT_EQ(attachments[0].location(), "/home/u/a.png");
    EXPECT_EQ(attachments[0].fileName(), QStringLiteral("a.png"));
    EXPECT_EQ(attachments[0].mimeType(), QStringLiteral("image/png"));
    // What a file names stays a name: nothing of it is taken for a file of this device.
    EXPECT_FALSE(attachments[0].localPath());
    EXPECT_EQ(attachments[1].location(), "file-123");
    EXPECT_FALSE(attachments[1].fileName());
    EXPECT_FALSE(attachments[1].mimeType());
    EXPECT_EQ(attachments[2].location(), "x");
    EXPECT_FALSE(attachments[2].fileName());
    EXPECT_FALSE(attachments[2].mimeType());
    // A value that is no list, here the string "none", counts as no attachments and doesn't spoil
    // the message.
    EXPECT_TRUE(result.messages[1].attachments().isEmpty());

    // A message that has only attachments is a message.
    const DeepSeekImportResult only = parse(
        R"({"messages":[{"role":"user","content":"","attachments":[{"type":"file","location":"f"}]}]})");
    // The body is empty, so the attachment alone keeps this message; without it the file would
    // fail as one with no readable message.
    ASSERT_EQ(only.messages.size(), 1);
    EXPECT_EQ(only.messages[0].attachments().size(), 1);
}
