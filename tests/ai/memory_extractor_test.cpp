/*
 * Follows a model's raw reply on its way to becoming a memory candidate, and then the check of a
 * candidate against memories already held. The plain tests call the static parsing and prompt
 * functions directly. The two fixtures put a ScriptedMemoryModel behind the object under test: a
 * test queues replies under a phrase that names the kind of request, awaits the call, and reads
 * back what was sent. Replies have to be queued before the call that uses them, and they are
 * handed out in queue order.
 */
#include "ai/context/token_estimator.h"
#include "ai/memory_deduplicator.h"
#include "ai/memory_extractor.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_memory_model.h"

#include <gtest/gtest.h>

namespace {

// These are the opening words of the extraction system prompt, as the prompt test below spells
// out. If the prompt is reworded, this key has to follow, or the queued answers no longer belong
// to the request.
const QString kExtract = QStringLiteral("你是记忆价值评估员");
const QString kDedup = QStringLiteral("你是记忆去重助手");

TEST(MemoryFieldsTest, LinesFencesAndJsonGiveTheSameFields)
{
    const QString lines = QStringLiteral(
        "IMPORTANCE: 0.95\nSUMMARY: 用户是医生\nTAGS: job, 职业\nREASONING: 删掉就不知道用户的职业");
    // The same reply as bare lines, in a fence with a lower-case tag, in a fence whose upper-case
    // tag shares its line with the first field, with CRLF line ends, and as a JSON object. The
    // JSON keys are lower case and the importance is a number there, yet both come out under the
    // upper-case names as text.
    const QString forms[] = {
        lines,
        QStringLiteral("```json\n") + lines + QStringLiteral("\n```"),
        QStringLiteral("```JSON ") + lines + QStringLiteral("  ```"),
        QStringLiteral("IMPORTANCE: 0.95\r\nSUMMARY: 用户是医生\r\nTAGS: job, 职业\r\n"),
        QStringLiteral("{\"importance\":0.95,\"summary\":\"用户是医生\",\"tags\":[\"job\",\" "
                       "职业\"],\"reasoning\":\"x\"}"),
    };
    for (const QString& form : forms) {
        const auto fields = MemoryExtractor::parseMemoryFields(form);
        EXPECT_EQ(fields.value(QStringLiteral("SUMMARY")), QStringLiteral("用户是医生"))
            << form.toStdString();
        // Comparing doubles exactly works here because the text 0.95 and the literal both become
        // the double nearest to 0.95.
        EXPECT_EQ(MemoryExtractor::readImportance(fields.value(QStringLiteral("IMPORTANCE"))), 0.95)
            << form.toStdString();
    }
}

TEST(MemoryFieldsTest, OnlyUpperCaseKeysWithAnAsciiColonMakeFieldLines)
{
    struct Case {
        const char* reply;
        const char* summary;
    };
    // A repeated key keeps its last value, so 第一 gives way to 第二, and blanks around key and value
    // are trimmed. A key that was not found reads as an empty string, which is how the ignored
    // lines show up.
    const Case cases[] = {
        { "importance: 0.9\nsummary: 小写", "" },
        { "SUMMARY：全角冒号", "" },
        { "SUMMARY: 第一\nSUMMARY: 第二", "第二" },
        { "  SUMMARY :  留白  \nOTHER: x", "留白" },
        { "今天天气不错", "" },
        { "[1, 2]", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            MemoryExtractor::parseMemoryFields(QString::fromUtf8(c.reply)).value(QStringLiteral("SUMMARY")),
            QString::fromUtf8(c.summary))
            << c.reply;
}

TEST(MemoryFieldsTest, ImportanceIsAPlainDecimalOnly)
{
    EXPECT_EQ(MemoryExtractor::readImportance(QStringLiteral(" 1 ")), 1.0);
    EXPECT_EQ(MemoryExtractor::readImportance(QStringLiteral("0.85")), 0.85);
    for (const char* text : { "high", "", "1e3", "nan", "inf", "0.9分" })
        EXPECT_FALSE(MemoryExtractor::readImportance(QString::fromUtf8(text))) << text;
}

TEST(MemoryExtractorPromptTest, TheBudgetAppearsFiveTimesAndTheClauseAfterTheFirstLine)
{
    const QString plain = MemoryExtractor::systemPromptFor(20, {});
    // The count is of the digits 20 anywhere in the text. An unrelated 20 added to the wording
    // changes it just as dropping one use of the budget would.
    EXPECT_EQ(plain.count(QStringLiteral("20")), 5);
    EXPECT_TRUE(plain.startsWith(
        QStringLiteral("你是记忆价值评估员。严格按下面的【纯文本格式】逐行输出，不要 JSON、"
                       "不要 markdown、不要代码块、不要解释。\n【硬性字数预算】summary 最多 20 个字")));
    EXPECT_TRUE(
        plain.endsWith(QStringLiteral("TAGS: 逗号分隔的小写标签\nREASONING: 一句话说明删除测试结论")));
    // The clause brings its own line breaks. Its leading one follows the break that ends the first
    // line, which gives the blank line before 【黑名单】, and its trailing one puts 【硬性 at the start of
    // a line.
    const QString clause = QStringLiteral("\n【黑名单】\n");
    EXPECT_TRUE(
        MemoryExtractor::systemPromptFor(20, clause)
            .startsWith(QStringLiteral("你是记忆价值评估员。严格按下面的【纯文本格式】逐行输出，不要 JSON、"
                                       "不要 markdown、不要代码块、不要解释。\n\n【黑名单】\n【硬性")));
}

class MemoryExtractorTest : public ::testing::Test {
protected:
    ScriptedMemoryModel model;
    // Has to stay below model: members are built in declaration order, and this initialiser
    // already calls model.provider().
    MemoryExtractor extractor { model.provider() };
};

TEST_F(MemoryExtractorTest, AnExchangeBecomesOneCandidateWithTheModelsValues)
{
    model.answer(kExtract,
        QStringLiteral(
            "IMPORTANCE: 0.95\nSUMMARY: 用户是医生，在上海的医院工作很多年了\nTAGS: job，职业, ,x"));

    // The assistant's reply is the first argument and the user's words the last, the reverse of
    // their order in the transcript checked below.
    const auto extraction
        = await(extractor.extract(QStringLiteral("好的医生"), {}, 20, QStringLiteral("我是医生")));

    ASSERT_TRUE(extraction);
    EXPECT_EQ(extraction->importance, 0.95);
    // Never shortened here, however long.
    EXPECT_EQ(extraction->summary, QStringLiteral("用户是医生，在上海的医院工作很多年了"));
    // Only the ASCII comma separates tags, so job，职业 with its full-width comma stays one tag. The
    // blank between the two ASCII commas is dropped.
    EXPECT_EQ(extraction->tags, (QStringList { QStringLiteral("job，职业"), QStringLiteral("x") }));
    EXPECT_EQ(extraction->scope, QStringLiteral("personal"));
    ASSERT_EQ(model.server.requests().size(), 1);
    const Json body = model.server.requests()[0].json();
    EXPECT_EQ(body.at("messages")[0].at("role"), "system");
    EXPECT_EQ(body.at("messages")[0].at("content").get<std::string>(),
        MemoryExtractor::systemPromptFor(20, {}).toStdString());
    EXPECT_EQ(body.at("messages").back().at("content"), "User: 我是医生\nAssistant: 好的医生");
}

TEST_F(MemoryExtractorTest, GroupModeReadsScopeAndRole)
{
    model.answer(
        kExtract, QStringLiteral("IMPORTANCE: 0.9\nSUMMARY: 小明答应讲故事\nSCOPE: role\nROLE:  小明 "));
    model.answer(kExtract, QStringLiteral("IMPORTANCE: 0.9\nSUMMARY: 用户叫阿青"));

    // The list of member names at the end is what switches the extractor to group mode.
    const auto role = await(extractor.extract(QStringLiteral("小明：好"), {}, 20, QStringLiteral("讲故事"),
        { QStringLiteral("小明"), QStringLiteral("小红") }));
    const auto general = await(extractor.extract(
        QStringLiteral("小明：你好阿青"), {}, 20, QStringLiteral("我叫阿青"), { QStringLiteral("小明") }));

    ASSERT_TRUE(role && general);
    EXPECT_EQ(role->scope, QStringLiteral("role"));
    EXPECT_EQ(role->role, QStringLiteral("小明"));
    // The second reply has no SCOPE line. Group mode then falls back to general, where a call
    // without members gives personal.
    EXPECT_EQ(general->scope, QStringLiteral("general"));
    const QString prompt = model.prompts(kExtract).value(0);
    EXPECT_TRUE(prompt.contains(QStringLiteral("群成员有：小明、小红。")));
    // The user's words stand bare and the reply keeps its own speaker name, in place of the User:
    // and Assistant: labels of a private chat.
    EXPECT_TRUE(prompt.contains(QStringLiteral("群聊对话记录：\n讲故事\n小明：好")));
}

TEST_F(MemoryExtractorTest, UnreadableOrFailedRepliesGiveNoCandidate)
{
    // Queued for the five passes below, in this order: an empty reply, an importance without a
    // summary, prose without a field, and two HTTP errors. The errors have to come out as an
    // absent candidate too, since an exception leaving await would fail the test.
    model.answer(kExtract, QString());
    model.answer(kExtract, QStringLiteral("IMPORTANCE: 0.99\nTAGS: a"));
    model.answer(kExtract, QStringLiteral("我觉得这段对话很重要"));
    model.fail(kExtract, 500);
    model.fail(kExtract, 401);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(await(extractor.extract(QStringLiteral("a"), {}, 20, QStringLiteral("b")))) << i;

    // A word for the importance still gives a candidate, of importance 0.
    model.answer(kExtract, QStringLiteral("{\"importance\":\"high\",\"summary\":\"用户养猫 \"}"));
    const auto worded = await(extractor.extract(QStringLiteral("a"), {}, 20, QStringLiteral("b")));
    ASSERT_TRUE(worded);
    EXPECT_EQ(worded->importance, 0.0);
    // The blank at the end survives in the JSON form, while the line form trims its values.
    EXPECT_EQ(worded->summary, QStringLiteral("用户养猫 "));
}

class MemoryDeduplicatorTest : public ::testing::Test {
protected:
    // The summaries run 记忆000, 记忆001 and so on. Three digits keep them equally long for up to 1000
    // memories, and the budget test relies on that when it takes the estimate of the first one for
    // all.
    static QList<ImportantMemory> memories(int count)
    {
        QList<ImportantMemory> list;
        for (int i = 0; i < count; ++i)
            list.append(ImportantMemory::create(QStringLiteral("c"), QStringLiteral("d"),
                QStringLiteral("记忆%1").arg(i, 3, 10, QLatin1Char('0')), {}, 0.9));
        return list;
    }

    ScriptedMemoryModel model;
    MemoryDeduplicator deduplicator { model.provider() };
    ImportantMemory fresh
        = ImportantMemory::create(QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("新的"), {}, 0.9);
};

TEST_F(MemoryDeduplicatorTest, TheAnswerNamesAnOfferedMemoryOrNothing)
{
    const QList<ImportantMemory> existing = memories(5);
    struct Case {
        const char* reply;
        int expected;
    };
    // With five memories the valid numbers are 0 to 4. So 5 is out, 4.7 loses its fraction and
    // names memory 4, and -0.5 must not be cut to 0 and match the first memory. A string or a
    // boolean is not taken as a number. The object may sit inside prose or a fence, but a bare
    // array or an object cut short matches nothing.
    const Case cases[] = {
        { "{\"match\": -1}", -1 },
        { "{\"match\": 5}", -1 },
        { "{\"match\": \"2\"}", -1 },
        { "{\"match\": 2.0}", 2 },
        { "{\"match\": 2}", 2 },
        { "{\"match\": 4.7}", 4 },
        { "{\"match\": -0.5}", -1 },
        { "{\"match\": true}", -1 },
        { "这条和第 1 条重复：{\"match\": 1}。", 1 },
        { "```json\n{\"match\": 3}\n```", 3 },
        { "{\"match\": ", -1 },
        { "", -1 },
        { "[0]", -1 },
    };
    for (const Case& c : cases) {
        model.answer(kDedup, QString::fromUtf8(c.reply));
        const DedupResult result = await(deduplicator.check(fresh, existing, 3000));
        if (c.expected < 0)
            EXPECT_FALSE(result.matchedId) << c.reply;
        else
            EXPECT_EQ(result.matchedId, existing[c.expected].id()) << c.reply;
    }
    // A failed request gives the same result as an answer naming nothing, and the caller sees no
    // exception.
    model.fail(kDedup);
    EXPECT_FALSE(await(deduplicator.check(fresh, existing, 3000)).matchedId);
}

TEST_F(MemoryDeduplicatorTest, OffersWhatFitsTheBudgetAsNumberedLines)
{
    const QList<ImportantMemory> existing = memories(400);
    model.answerAlways(kDedup, QStringLiteral("{\"match\": -1}"));
    // A line costs the estimate of its summary plus 12. If that came to 20, 3000 / 20 = 150
    // memories would be offered, numbered 0 to 149. The 400 cannot all fit, as the added 12 alone
    // makes 4800.
    const qint64 each = TokenEstimator::estimate(existing[0].summary()) + 12;
    await(deduplicator.check(fresh, existing, 3000));

    const QString prompt = model.prompts(kDedup).value(0);
    const qint64 offered = 3000 / each;
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n%1: [id=").arg(offered - 1)));
    EXPECT_FALSE(prompt.contains(QStringLiteral("\n%1: [id=").arg(offered)));
    EXPECT_TRUE(prompt.contains(
        QStringLiteral("已有记忆：\n0: [id=") + existing[0].id() + QStringLiteral("] 记忆000\n1: ")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("\n\n新记忆：新的")));

    // Nothing to offer: no call at all.
    EXPECT_FALSE(await(deduplicator.check(fresh, {}, 3000)).matchedId);
    // A budget of 5 is below the 12 charged for a line before its text is counted. The standing
    // answer would serve a further call without complaint, so the call count below is what shows
    // that none was made.
    EXPECT_FALSE(await(deduplicator.check(fresh, existing, 5)).matchedId);
    EXPECT_EQ(model.calls(kDedup), 1);
}

} // namespace
