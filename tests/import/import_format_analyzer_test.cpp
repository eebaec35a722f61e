/*
 * Checks how ImportFormatAnalyzer turns a chat log, or a pair of marked heads, into an
 * ImportFormatSpec. Most tests queue a reply on a local HTTP server, run the analyzer through a
 * real provider and then inspect both the spec and the request that was sent. Failures reach the
 * caller as an empty result, so a Qt message handler collects the log lines that tell a reported
 * failure from a quiet one. The last two tests need no server: they cover the direct derivation
 * from heads and the JSON form of the spec.
 */
#include "ai/ai_request_error.h"
#include "ai/generic_open_ai_compatible_provider.h"
#include "import/analysis_prompts.h"
#include "import/import_format_analyzer.h"
#include "support/fake_ai_provider.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

const QString kPath = QStringLiteral("/chat/completions");

// Debug lines of the analyzer, caught so the tests can see whether a failure was reported.
QStringList g_debugLines;
// A plain function with a global list, because Qt takes a bare function pointer that cannot carry
// a fixture. It keeps messages of any level and prints none of them while installed.
void catchDebug(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_debugLines.append(message);
}

class ImportFormatAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server has to run before the provider is made, since the provider is given its base
        // URL.
        ASSERT_TRUE(server.start());
        g_debugLines.clear();
        previous = qInstallMessageHandler(catchDebug);
        provider = std::make_shared<GenericOpenAiCompatibleProvider>(QStringLiteral("sk-test"),
            server.baseUrl(), QStringLiteral("deepseek-chat"), QStringLiteral("测试服务"));
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    // Queues the text as the model's answer. Call it before the analysis that is to receive it.
    void reply(const QString& content)
    {
        server.enqueue(kPath, LocalAiResponse::json(LocalAiServer::completion(content)));
    }

    // The text of the first message in a request that has already arrived; index counts the
    // requests to kPath from 0.
    QString sentPrompt(int index = 0) const
    {
        const Json body = server.requestsTo(kPath).at(index).json();
        return fromStd(body["messages"][0]["content"].get<std::string>());
    }

    LocalAiServer server;
    std::shared_ptr<AiProvider> provider;
    // Stays null if SetUp stops at the server. TearDown runs even then, and a null handler makes
    // Qt return to its default one.
    QtMessageHandler previous = nullptr;
};

bool hasLineStartingWith(const QString& prefix)
{
    for (const QString& line : g_debugLines)
        if (line.startsWith(prefix))
            return true;
    return false;
}

} // namespace

TEST_F(ImportFormatAnalyzerTest, SendsTheStartOfTheLogWithTheFixedOptions)
{
    ImportFormatAnalyzer analyzer(provider);
    // Only white space: nothing is sent.
    EXPECT_FALSE(await(analyzer.analyze(QStringLiteral("  \n\t\n "))).has_value());
    EXPECT_TRUE(server.requestsTo(kPath).isEmpty());

    // Builds numbered lines until the log has at least 30000 characters, well past the 12000 that
    // may be sent. The minute is padded and wraps at 60: i = 65 gives 19:05 and 第65行.
    QString log;
    for (int i = 0; log.size() < 30000; ++i)
        log += QStringLiteral("【我】[2026-11-19 19:%1] 第%2行\n")
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i);
    reply(QStringLiteral(
        R"({"userMarkers":["【我】"],"assistantMarkers":["【AI】"],"timePattern":"","note":"n"})"));
    const auto spec = await(analyzer.analyze(log));
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->userMarkers, QStringList { QStringLiteral("【我】") });
    EXPECT_FALSE(spec->anchored);

    const QString prompt = sentPrompt();
    // Comparing with analysisPrompt proves the cut at 12000 characters. The literal checks after
    // it pin the wording itself, which a comparison with the same function would not notice
    // changing.
    EXPECT_EQ(prompt, analysisPrompt(log.left(12000)));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("---\n") + log.left(12000) + QStringLiteral("\n---\n")));
    EXPECT_TRUE(prompt.startsWith(
        QStringLiteral("你是一个\"聊天记录格式分析器\"。下面是一份聊天记录开头片段（约前5轮问答）。\n\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n  【我】[...]   /   【AI】[...]\n")));
    const Json body = server.requestsTo(kPath).at(0).json();
    // The whole instruction travels as a single user message, with no system message beside it.
    EXPECT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
    EXPECT_FALSE(body.contains("max_tokens"));
    EXPECT_FALSE(body.contains("tools"));
}

TEST_F(ImportFormatAnalyzerTest, ReadsEachShapeOfReply)
{
    struct Case {
        const char* name;
        QString reply;
        bool valid;
        QStringList user;
        QStringList assistant;
        bool reported; // a debug line says the analysis failed
    };
    // The results fit a reading that cuts from the first opening brace to the last closing one,
    // which drops fences, prose and an enclosing list. Inside the object, 7 becomes text, blank
    // markers vanish and " Q: " is trimmed. A wrong type or broken JSON rejects the whole reply
    // and is reported; a reply without an object, or with both lists empty, is rejected quietly.
    const Case cases[] = {
        { "fenced",
            QStringLiteral("```json\n{\"userMarkers\":[\"User:\"],\"assistantMarkers\":[\"AI:\"]}\n```"),
            true, { QStringLiteral("User:") }, { QStringLiteral("AI:") }, false },
        { "prose around",
            QStringLiteral("格式如下：{\"userMarkers\":[\"我：\"],\"assistantMarkers\":[\"助手：\"]} 以上。"),
            true, { QStringLiteral("我：") }, { QStringLiteral("助手：") }, false },
        { "number and empty text", QStringLiteral("{\"userMarkers\":[7,\"  \",\" Q: \"]}"), true,
            { QStringLiteral("7"), QStringLiteral("Q:") }, {}, false },
        { "markers as text", QStringLiteral("{\"userMarkers\":\"User:\"}"), false, {}, {}, true },
        { "note of wrong type", QStringLiteral("{\"userMarkers\":[\"U:\"],\"note\":3}"), false, {}, {},
            true },
        { "both lists empty", QStringLiteral("{\"userMarkers\":[],\"assistantMarkers\":[]}"), false, {}, {},
            false },
        { "no object", QStringLiteral("无法判断格式"), false, {}, {}, false },
        { "closing brace first", QStringLiteral("} nothing {"), false, {}, {}, false },
        { "broken JSON", QStringLiteral("{\"userMarkers\":[\"U:\"}"), false, {}, {}, true },
        { "an object inside a list", QStringLiteral("[{\"userMarkers\":[\"U:\"]}]"), true,
            { QStringLiteral("U:") }, {}, false },
    };
    ImportFormatAnalyzer analyzer(provider);
    for (const Case& c : cases) {
        // Emptied for each case, or the report of an earlier one would count for the next.
        g_debugLines.clear();
        reply(c.reply);
        const auto spec = await(analyzer.analyze(QStringLiteral("User: hi\nAI: hello")));
        EXPECT_EQ(spec.has_value(), c.valid) << c.name;
        if (spec) {
            EXPECT_EQ(spec->userMarkers, c.user) << c.name;
            EXPECT_EQ(spec->assistantMarkers, c.assistant) << c.name;
        }
        EXPECT_EQ(hasLineStartingWith(QStringLiteral("ImportFormatAnalyzer failed: ")), c.reported) << c.name;
    }
}

TEST_F(ImportFormatAnalyzerTest, ARefusedRequestYieldsNothing)
{
    // The refusal must not escape as an exception: the caller gets an empty result, and the reason
    // goes to the log.
    server.enqueue(kPath, LocalAiResponse::json(Json { { "error", { { "message", "bad key" } } } }, 401));
    ImportFormatAnalyzer analyzer(provider);
    EXPECT_FALSE(await(analyzer.analyze(QStringLiteral("User: hi"))).has_value());
    EXPECT_TRUE(hasLineStartingWith(QStringLiteral("ImportFormatAnalyzer failed: ")));

    auto fake = std::make_shared<FakeAiProvider>();
    fake->enqueueReplyError(AiRequestError(AiRequestError::Kind::ConnectionError, QStringLiteral("offline")));
    ImportFormatAnalyzer offline(fake);
    // Removes the report of the 401, so the next check can be met by the second analyzer alone.
    g_debugLines.clear();
    EXPECT_FALSE(await(offline.analyzeWithAnchors(QStringLiteral("AI："), QStringLiteral("好"),
                           QStringLiteral("我："), QStringLiteral("嗨")))
                     .has_value());
    // This entry point reports under its own prefix. Neither prefix is the start of the other, so
    // the check cannot confuse the two.
    EXPECT_TRUE(hasLineStartingWith(QStringLiteral("ImportFormatAnalyzer.analyzeWithAnchors failed: ")));
}

TEST_F(ImportFormatAnalyzerTest, AnchoredAnalysisSendsTheHeadsAndMarksTheSpec)
{
    // The pattern is escaped twice: four backslashes here are two in the JSON text and one in the
    // parsed pattern, as the expectation for timePattern shows.
    reply(QStringLiteral("{\"userMarkers\":[\"我:\"],\"assistantMarkers\":[\"【AI】\"],\"timePattern\":"
                         "\"\\\\[\\\\d{4}-\\\\d{2}-\\\\d{2} \\\\d{2}:\\\\d{2}\\\\]\"}"));
    ImportFormatAnalyzer analyzer(provider);
    // 70 characters, of which the prompt may quote the first 60; the short body of the other side
    // goes in whole.
    const QString longBody = QString(70, QChar(u'长'));
    const auto spec = await(analyzer.analyzeWithAnchors(QStringLiteral("【AI】[2026-11-19 19:44]"), longBody,
        QStringLiteral("我: 19:45"), QStringLiteral("你好呀")));
    ASSERT_TRUE(spec.has_value());
    // The reply has no such field, so the analyzer itself must set the mark.
    EXPECT_TRUE(spec->anchored);
    EXPECT_EQ(spec->timePattern, QStringLiteral("\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\]"));
    const QString prompt = sentPrompt();
    EXPECT_EQ(prompt,
        anchoredAnalysisPrompt(QStringLiteral("【AI】[2026-11-19 19:44]"), longBody.left(60),
            QStringLiteral("我: 19:45"), QStringLiteral("你好呀")));
    EXPECT_TRUE(prompt.contains(
        QStringLiteral("- 标记串（正文前面紧邻的内容，正文本身已被框走）：「【AI】[2026-11-19 19:44]」\n")));
    EXPECT_TRUE(prompt.contains(
        QStringLiteral("- 正文开头（供参考）：「") + longBody.left(60) + QStringLiteral("」\n")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("- 只输出上述 JSON，字段名和类型不能变。\n")));
    // Anchored analysis asks for temperature 0, where the plain analysis uses 0.1.
    EXPECT_DOUBLE_EQ(server.requestsTo(kPath).at(0).json()["temperature"].get<double>(), 0.0);
}

TEST(ImportFormatDirectDerivation, CleansTheHeads)
{
    // The assistant's head comes first, then the user's. Stamps and the space before them are cut
    // while the marker keeps its own punctuation: "我: 19:45" leaves "我:".
    const auto spec = ImportFormatAnalyzer::specFromAnchorsDirectly(
        QStringLiteral("【AI】[2026-11-19 19:44]"), QStringLiteral("我: 19:45"));
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->assistantMarkers, QStringList { QStringLiteral("【AI】") });
    EXPECT_EQ(spec->userMarkers, QStringList { QStringLiteral("我:") });
    EXPECT_EQ(spec->note, QStringLiteral("由手动标注的标记头直接提取（未经大模型）"));
    // The stamps are just removed; no time pattern is derived from them.
    EXPECT_FALSE(spec->timePattern.has_value());
    EXPECT_TRUE(spec->anchored);

    // 25 characters is too long a head, and a bare bracketed stamp cleans to nothing.
    EXPECT_FALSE(ImportFormatAnalyzer::specFromAnchorsDirectly(
        QString(25, QChar(u'甲')), QStringLiteral("[2026-11-19 19:44]"))
                     .has_value());
    // One usable head is enough; the other side stays empty.
    const auto one
        = ImportFormatAnalyzer::specFromAnchorsDirectly(QStringLiteral("Bot 2026/1/2 3:04"), QString());
    // A date with slashes and single digits is recognised as a stamp too, leaving "Bot".
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->assistantMarkers, QStringList { QStringLiteral("Bot") });
    EXPECT_TRUE(one->userMarkers.isEmpty());
}

TEST(ImportFormatSpecJson, RoundTripsAndRejectsWrongTypes)
{
    ImportFormatSpec spec;
    spec.userMarkers = { QStringLiteral("我：") };
    spec.note = QStringLiteral("说明");
    spec.anchored = true;
    // Compared as text, so the order of the keys counts as well. Unset fields are still written:
    // an empty list for the assistant's markers and null for the time pattern.
    EXPECT_EQ(jsonDumpString(spec.toJson()),
        QStringLiteral(
            R"({"userMarkers":["我："],"assistantMarkers":[],"timePattern":null,"note":"说明","anchored":true})"));
    EXPECT_EQ(ImportFormatSpec::fromJson(spec.toJson()), spec);
    // A wrong type throws instead of falling back to a default, in keeping with the replies above
    // that are rejected and reported for one bad field.
    EXPECT_THROW(ImportFormatSpec::fromJson(Json { { "anchored", "yes" } }), JsonParseError);
    EXPECT_THROW(ImportFormatSpec::fromJson(Json { { "timePattern", 1 } }), JsonParseError);
    // An empty object can be read, since missing fields are allowed, but a spec without any marker
    // is not valid.
    EXPECT_FALSE(ImportFormatSpec::fromJson(Json::object()).isValid());
}
