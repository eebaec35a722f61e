/*
 * Checks how a long chat is shrunk for the model: a plan sorts the messages, model calls summarise
 * part of them, and the result is a view applied to the message list. Small builders make the same
 * messages, memories and settings on each run, so a test can name messages by index and work out
 * its counts by hand. Planning, memory matching, chunking and cost estimates are called as static
 * functions without a provider. Summarising and compressing run on a fake provider, whose replies
 * are set before the call and whose recorded calls are inspected after it.
 */
#include "ai/ai_request_error.h"
#include "ai/citation_codec.h"
#include "ai/context/context_compressor.h"
#include "ai/context/token_estimator.h"
#include "data/models/compression_markers.h"
#include "support/fake_ai_provider.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Treatment = CompressionPlan::Treatment;

const QString kConv = QStringLiteral("conv-c");
const QString kDevice = QStringLiteral("dev-c");
// Far enough apart that no message lies within minutes of another one's memory.
constexpr qint64 kStep = 10 * 60 * 1000;

// The index sets both the id and the creation time, so message(4, ...) is "m4", 40 minutes after
// the base time. Tests rely on this to swap an entry of a conversation for one with the same id
// and time but other text.
ChatMessage message(int i, const QString& content, MessageRole role = MessageRole::user)
{
    ChatMessage::Fields f;
    f.id = QStringLiteral("m%1").arg(i);
    f.conversationId = kConv;
    f.role = role;
    f.content = content;
    f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * kStep, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kDevice;
    return ChatMessage(f);
}

// `count` messages alternating user and assistant, each `length` characters long.
QList<ChatMessage> conversation(int count, int length)
{
    QList<ChatMessage> list;
    for (int i = 0; i < count; ++i) {
        // The number is part of the requested length, not added to it: for i = 7 and length 300
        // the text is "第7条" and 297 x's. It also keeps texts of the same length distinct, which
        // the checks on what a prompt contains depend on.
        const QString content = QStringLiteral("第%1条").arg(i) + QString(length, QLatin1Char('x'));
        // Even indexes are the user's and odd ones the assistant's. A length of 0 still gives one
        // character, so no message is blank.
        list.append(message(
            i, content.left(std::max(length, 1)), i % 2 ? MessageRole::assistant : MessageRole::user));
    }
    return list;
}

ImportantMemory memory(const QString& summary, const QDateTime& at)
{
    ImportantMemory::Fields f;
    // Only the first four characters of the summary go into the id, so memories whose summaries
    // start alike share one.
    f.id = QStringLiteral("mem-") + summary.left(4);
    f.conversationId = kConv;
    f.summary = summary;
    f.createdAt = at;
    return ImportantMemory(f);
}

// The defaults are the medium level with 15% newest and 10% oldest kept; level 0 is light. Many
// expected counts below are worked out from these defaults, so changing one shifts them.
ConversationSettings settings(int level = 1, double newest = 0.15, double oldest = 0.10)
{
    ConversationSettings::Fields f;
    f.conversationId = kConv;
    f.compressionLevel = level;
    f.keepRecentRatio = newest;
    f.keepOldestRatio = oldest;
    return ConversationSettings(f);
}

// Reduces the middle to its treatments in plan order, oldest message first, so one comparison
// checks both the counts and the order.
QList<Treatment> treatments(const CompressionPlan& plan)
{
    QList<Treatment> list;
    for (const auto& entry : plan.middle)
        list.append(entry.treatment);
    return list;
}

TEST(ContextCompressorPlan, RefusesTooFewMessagesWhateverTheSystemMessages)
{
    QList<ChatMessage> list = conversation(5, 50);
    // System messages do not count towards the minimum of six: seven entries are passed, but the
    // refusal speaks of 5.
    list.prepend(message(100, QStringLiteral("你是助手"), MessageRole::system));
    list.prepend(message(101, QStringLiteral("规则"), MessageRole::system));
    const CompressionPlan plan = ContextCompressor::plan(list, {}, settings());
    ASSERT_TRUE(plan.refusal.has_value());
    EXPECT_EQ(*plan.refusal, "消息只有 5 条，还不足以压缩（至少 6 条）");
    // The token count covers the whole list, system messages included, and is filled in even when
    // the plan refuses.
    EXPECT_EQ(plan.tokensBefore, TokenEstimator::estimateMessages(list));
}

TEST(ContextCompressorPlan, KeepsTheNewestAndOldestShares)
{
    const CompressionPlan plan = ContextCompressor::plan(conversation(10, 600), {}, settings());
    // Rounding is up, not to the nearest: the 8-message test below keeps 2 newest out of 8 x 0.15
    // = 1.2.
    EXPECT_EQ(plan.keepNewest, 2); // 1.5 rounds up
    EXPECT_EQ(plan.keepOldest, 1);
    EXPECT_EQ(plan.middle.size(), 7);
    EXPECT_EQ(plan.oldestIndexes, QList<int>({ 0 }));
    EXPECT_EQ(plan.newestIndexes, QList<int>({ 8, 9 }));
}

TEST(ContextCompressorPlan, RefusesWhenTheSharesCoverEverything)
{
    // The two ratios add up to 80%, not 100%, and with six messages the plan must still refuse.
    // The text quotes both ratios as whole percentages.
    const CompressionPlan plan = ContextCompressor::plan(conversation(6, 600), {}, settings(1, 0.5, 0.3));
    ASSERT_TRUE(plan.refusal.has_value());
    EXPECT_EQ(*plan.refusal,
        "按当前设置（最新 50% + 最老 30%）已覆盖全部消息，没有中段可压。调低保留比例或提高压缩程度再试。");
}

TEST(ContextCompressorPlan, RefusesAMiddleOfMemorySourcesAndEarlierSummaries)
{
    QList<ChatMessage> list = conversation(10, 600);
    QList<ImportantMemory> memories;
    // Indexes 1 to 7 are exactly the middle of ten messages at the default ratios. Odd ones become
    // earlier summaries; even ones get a memory created 30 seconds later. The memory's text
    // matches no message, so only the time can protect them, and the ten-minute step keeps it from
    // reaching a neighbour.
    for (int i = 1; i <= 7; ++i) {
        if (i % 2)
            list[i] = message(i, CompressionMarkers::wrap(QStringLiteral("旧摘要")));
        else
            memories.append(
                memory(QStringLiteral("无关的记忆点 %1").arg(i), list.at(i).createdAt().addSecs(30)));
    }
    const CompressionPlan plan = ContextCompressor::plan(list, memories, settings());
    ASSERT_TRUE(plan.refusal.has_value());
    EXPECT_EQ(*plan.refusal, "中段没有可压缩的消息（全部是记忆点或已有摘要）");
}

TEST(ContextCompressorPlan, SplitsTheMiddleNewestFirstAtTheMediumLevel)
{
    // 20 messages: 3 newest and 2 oldest stay; 15 in the middle.
    const CompressionPlan plan = ContextCompressor::plan(conversation(20, 300), {}, settings());
    // The streamed text is evaluated only when the assertion fails, which is just when the refusal
    // holds a value to dereference.
    ASSERT_FALSE(plan.refusal.has_value()) << plan.refusal->toStdString();
    EXPECT_EQ(plan.keepNewest, 3);
    EXPECT_EQ(plan.keepOldest, 2);
    ASSERT_EQ(plan.middle.size(), 15);
    // The middle is m2 to m16. The newest five (m12 to m16) stay verbatim, the next five (m7 to
    // m11) are excerpted and the oldest five (m2 to m6) are folded. The shares are handed out from
    // the newest end, but the list itself runs oldest first.
    QList<Treatment> expected;
    for (int i = 0; i < 5; ++i)
        expected.append(Treatment::fold);
    for (int i = 0; i < 5; ++i)
        expected.append(Treatment::excerpt);
    for (int i = 0; i < 5; ++i)
        expected.append(Treatment::verbatim);
    EXPECT_EQ(treatments(plan), expected);
    EXPECT_EQ(plan.foldedCount, 5);
    EXPECT_EQ(plan.excerptedCount, 5);
    // Entry 5 is m7. Comparing the excerpt with its own first 220 characters plus the ellipsis
    // checks the ending; the size of 222 is 220 plus the two characters of "……".
    EXPECT_EQ(plan.middle.at(5).excerpt, plan.middle.at(5).excerpt.left(220) + QStringLiteral("……"));
    EXPECT_EQ(plan.middle.at(5).excerpt.size(), 222);
    // What the summary is written from: folded and excerpted, oldest first.
    ASSERT_EQ(plan.toSummarize.size(), 10);
    EXPECT_EQ(plan.toSummarize.first().id(), "m2");
    EXPECT_EQ(plan.toSummarize.last().id(), "m11");
}

TEST(ContextCompressorPlan, ShortMessagesInTheExcerptShareStayWhole)
{
    // 264 code units is not longer than 1.2 x 220: kept.
    const CompressionPlan plan = ContextCompressor::plan(conversation(20, 264), {}, settings());
    // Messages left whole in the excerpt share do not pass their places on to folding, so the
    // folded count stays 5.
    EXPECT_EQ(plan.excerptedCount, 0);
    EXPECT_EQ(plan.foldedCount, 5);
}

TEST(ContextCompressorPlan, ExcerptsAreTakenFromTheAnswerAlone)
{
    // Medium level, 20 messages: m7..m11 fall in the excerpt share.
    QList<ChatMessage> list = conversation(20, 300);
    const QString reasoning = QString(1000, QChar(u'想'));
    // A long reasoning block over a short answer: only the answer counts, so it stays whole.
    list[11]
        = message(11, QStringLiteral("<thinking>\n") + reasoning + QStringLiteral("\n</thinking>\n答案很短"),
            MessageRole::assistant);
    // A long answer after its reasoning, with a citation block: the excerpt opens the answer.
    const QString answer = QStringLiteral("答案") + QString(400, QChar(u'甲'));
    // The answer is 402 characters long, above the 264 at which shortening starts, so m9 must be
    // excerpted once its reasoning and citations are set aside.
    list[9] = message(9,
        CitationCodec::encode(
            QStringLiteral("<thinking>\n") + reasoning + QStringLiteral("\n</thinking>\n") + answer,
            { AiCitation { QStringLiteral("来源"), QStringLiteral("https://example.com/a") } }),
        MessageRole::assistant);
    // A short answer whose citation block alone is long: nothing to shorten.
    list[7] = message(7,
        CitationCodec::encode(QStringLiteral("短答"),
            { AiCitation { QString(300, QLatin1Char('t')), QStringLiteral("https://example.com/b") } }),
        MessageRole::assistant);

    const CompressionPlan plan = ContextCompressor::plan(list, {}, settings());
    ASSERT_FALSE(plan.refusal.has_value()) << plan.refusal->toStdString();
    // Looks an entry up by its index in the message list, not by its position in the middle: m11
    // is at position 9, because the two oldest messages are not part of the middle.
    auto entryOf = [&](int index) {
        for (const auto& entry : plan.middle)
            if (entry.index == index)
                return entry;
        return CompressionPlan::MiddleEntry {};
    };
    EXPECT_EQ(entryOf(11).treatment, Treatment::verbatim);
    EXPECT_EQ(entryOf(7).treatment, Treatment::verbatim);
    ASSERT_EQ(entryOf(9).treatment, Treatment::excerpt);
    EXPECT_EQ(entryOf(9).excerpt, answer.left(220) + QStringLiteral("……"));
    // The three are m8, m9 and m10; m7 and m11 fall in the same share but stay whole.
    EXPECT_EQ(plan.excerptedCount, 3);
}

TEST(ContextCompressorPlan, AnExcerptNeverEndsInHalfACharacter)
{
    // The 220th code unit is the first half of an emoji: the cut keeps the whole character out.
    const QString text
        = QString(219, QLatin1Char('a')) + QStringLiteral("😀") + QString(100, QLatin1Char('b'));
    // Lengths are UTF-16 code units, and the emoji takes two. After 219 letters it fills units 220
    // and 221, so a plain cut at 220 would leave a lone surrogate; the excerpt stops at 219
    // instead.
    const QString excerpt = ContextCompressor::excerptOf(text, CompressionLevel::medium);
    EXPECT_EQ(excerpt, QString(219, QLatin1Char('a')) + QStringLiteral("……"));
    // With one letter fewer the emoji fills units 219 and 220, so it fits exactly and must be
    // kept.
    const QString whole
        = QString(218, QLatin1Char('a')) + QStringLiteral("😀") + QString(100, QLatin1Char('b'));
    EXPECT_EQ(ContextCompressor::excerptOf(whole, CompressionLevel::medium),
        QString(218, QLatin1Char('a')) + QStringLiteral("😀……"));
}

TEST(ContextCompressorPlan, TheLightLevelWithFiveCandidates)
{
    // n = 8: 2 newest, 1 oldest, 5 in the middle.
    const CompressionPlan plan = ContextCompressor::plan(conversation(8, 3000), {}, settings(0));
    ASSERT_FALSE(plan.refusal.has_value()) << plan.refusal->toStdString();
    // Five candidates at the light level give 5 x 0.6 = 3 verbatim and round(5 x 0.28) = 1
    // excerpted, which leaves 1 to fold.
    EXPECT_EQ(treatments(plan),
        QList<Treatment>({ Treatment::fold, Treatment::excerpt, Treatment::verbatim, Treatment::verbatim,
            Treatment::verbatim }));
    // The light level keeps 400 characters, and the ellipsis adds 2.
    EXPECT_EQ(plan.middle.at(1).excerpt.size(), 402);
}

TEST(ContextCompressorPlan, NothingToShortenIsRefused)
{
    // Light level, 3 candidates: round(1.8) = 2 verbatim, round(0.84) = 1 in the excerpt share, and
    // that one is short.
    QList<ChatMessage> list = conversation(6, 100);
    // Six messages keep 1 newest (0.9 rounded up) and 2 oldest (1.2 rounded up), which leaves the
    // 3 candidates. With 2 + 1 of them shared out, none is left to fold.
    const CompressionPlan plan = ContextCompressor::plan(list, {}, settings(0, 0.15, 0.2));
    ASSERT_TRUE(plan.refusal.has_value());
    EXPECT_EQ(*plan.refusal, "当前压缩程度下所有中段消息都能原样保留，无需压缩");
}

TEST(ContextCompressorPlan, AProjectionThatCannotPayOffCallsNoModel)
{
    // Short messages: the summary's allowance outweighs what folding removes.
    const CompressionPlan plan = ContextCompressor::plan(conversation(20, 20), {}, settings());
    ASSERT_TRUE(plan.refusal.has_value());
    EXPECT_TRUE(plan.refusal->startsWith(
        QStringLiteral("按当前档位（中度）压缩后约 %1 tokens，不小于压缩前的 %2 tokens")
            .arg(plan.projectedTokens)
            .arg(plan.tokensBefore)))
        << plan.refusal->toStdString();
    EXPECT_TRUE(plan.refusal->endsWith(
        "省不下空间，已跳过（没有调用模型，不扣费）。提高压缩程度或降低保留比例再试。"));

    // The same conversation goes through compress() to show that the plan's refusal ends the run
    // before the provider is used. The outcome carries the plan's text as its message, and no
    // reply is queued because none may be asked for.
    auto provider = std::make_shared<FakeAiProvider>();
    ContextCompressor compressor(provider);
    const CompressionOutcome outcome
        = await(compressor.compress(kConv, kDevice, {}, conversation(20, 20), settings()));
    EXPECT_TRUE(outcome.skipped);
    EXPECT_EQ(outcome.message, plan.refusal);
    EXPECT_EQ(outcome.foldedCount, 0);
    EXPECT_FALSE(outcome.view.has_value());
    EXPECT_TRUE(provider->replyCalls().isEmpty());
}

TEST(ContextCompressorMemory, SourcesByTextOrByTime)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    const auto withTime = [](const QString& content, const QDateTime& when) {
        ChatMessage::Fields f;
        f.id = "x";
        f.content = content;
        f.createdAt = when;
        return ChatMessage(f);
    };
    const QList<ImportantMemory> memories { memory(QStringLiteral("用户喜欢用 Rust 写命令行工具"), at) };
    // An hour away is well outside the time window, so the cases that use it can match by text
    // alone. The cases using "随便", which does not occur in the memory, can match by time alone.
    const QDateTime far = at.addSecs(3600);
    struct Case {
        const char* name;
        ChatMessage message;
        bool expected;
    };
    // The window is open at four minutes: 239 seconds on either side protects, 240 does not.
    // "Rust" does occur in the memory and is turned down only for its length. Blank text is not
    // protected even at the memory's exact time.
    const QList<Case> cases {
        { "3:59 after", withTime(QStringLiteral("随便"), at.addSecs(3 * 60 + 59)), true },
        { "4:00 after", withTime(QStringLiteral("随便"), at.addSecs(4 * 60)), false },
        { "3:59 before", withTime(QStringLiteral("随便"), at.addSecs(-(3 * 60 + 59))), true },
        { "head inside the memory", withTime(QStringLiteral("用户喜欢用 Rust 写"), far), true },
        { "head too short", withTime(QStringLiteral("Rust"), far), false },
        { "memory inside the text",
            withTime(QStringLiteral("我记得用户喜欢用 Rust 写命令行工具，对吧？"), far), true },
        { "blank text", withTime(QStringLiteral("   "), at), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContextCompressor::isMemoryProtected(c.message, memories), c.expected) << c.name;
    // A memory with a blank summary protects nothing, not even by time.
    EXPECT_FALSE(ContextCompressor::isMemoryProtected(
        withTime(QStringLiteral("随便"), at), { memory(QStringLiteral("  "), at) }));
}

TEST(ContextCompressorSummary, ChunksAtFortyThousandCharacters)
{
    QList<ChatMessage> lines;
    for (int i = 0; i < 50; ++i)
        lines.append(message(i, QString(1000, QLatin1Char('a'))));
    // Each line is "用户: " (4 characters), 1000 letters and a newline, 1005 in all. Forty of them
    // would be 40200, over the limit, so a chunk holds at most 39 and fifty lines need two chunks.
    const QStringList chunks = ContextCompressor::chunksOf(lines);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_TRUE(chunks.first().startsWith("用户: aaa"));
    EXPECT_LE(chunks.first().size(), ContextCompressor::chunkLimit);
    // The sizes must add up to all fifty lines, so nothing is lost, repeated or added where the
    // chunks meet.
    EXPECT_EQ(chunks.first().size() + chunks.last().size(), 50 * 1005);

    // A single line longer than the limit is a chunk of its own.
    const QStringList big = ContextCompressor::chunksOf({ message(1, QStringLiteral("短")),
        message(2, QString(45000, QLatin1Char('b')), MessageRole::assistant) });
    // The short line is not joined to the long one, and the 45000-character line is not split, so
    // this chunk does exceed the limit.
    ASSERT_EQ(big.size(), 2);
    EXPECT_EQ(big.first(), "用户: 短\n");
    EXPECT_TRUE(big.last().startsWith("AI: bbb"));
}

TEST(ContextCompressorSummary, SevenChunksMergeInTwoLayers)
{
    auto provider = std::make_shared<FakeAiProvider>();
    int n = 0;
    // Numbering the replies makes the order of calls visible in later prompts. The padding around
    // each reply must be gone before it is merged or returned.
    provider->setReplyHandler(
        [&n](const FakeAiProvider::Call&) { return QStringLiteral("  要点%1 \n").arg(++n); });
    QList<ChatMessage> parts;
    // A line is 4 + 39990 + 1 = 39995 characters, just under the limit, so each message fills a
    // chunk of its own.
    for (int i = 0; i < 7; ++i)
        parts.append(message(i, QString(39990, QChar(u'字'))));
    ContextCompressor compressor(provider);
    const QString summary = await(compressor.summarize(1600, parts));

    const QList<FakeAiProvider::Call>& calls = provider->replyCalls();
    // Seven chunk calls come first. A merge takes up to six parts, so the first layer merges 要点1
    // to 要点6 into 要点8 and carries the lone seventh over without a call. The second layer merges
    // 要点8 and 要点7 into 要点9: 7 + 1 + 1 = 9 calls.
    ASSERT_EQ(calls.size(), 9);
    const QString head = ContextCompressor::promptHead(1600);
    EXPECT_TRUE(head.contains("摘要总长度不超过 1600 个字符。"));
    EXPECT_EQ(calls.at(0).messages.first().content, head + "\n\n---\n用户: " + parts.at(0).content() + "\n");
    const QString merge1 = calls.at(7).messages.first().content;
    EXPECT_EQ(merge1,
        head
            + "\n\n以上是同一段对话不同部分的要点（第 1 "
              "层归并），请按时间顺序合并去重成一份完整摘要，不要遗漏未完成事项。"
              "\n\n---\n【第 1 段要点】\n要点1\n\n【第 2 段要点】\n要点2\n\n【第 3 段要点】\n要点3\n\n"
              "【第 4 段要点】\n要点4\n\n【第 5 段要点】\n要点5\n\n【第 6 段要点】\n要点6");
    const QString merge2 = calls.at(8).messages.first().content;
    EXPECT_TRUE(merge2.contains("（第 2 层归并）"));
    // The carried-over 要点7 stays behind the merged 要点8, which keeps the parts in the order of the
    // conversation.
    EXPECT_TRUE(merge2.endsWith("【第 1 段要点】\n要点8\n\n【第 2 段要点】\n要点7"));
    EXPECT_EQ(summary, "要点9");

    // Every call: one user message, thinking and search off, temperature 0.3, effort "high".
    for (const auto& call : calls) {
        ASSERT_EQ(call.messages.size(), 1);
        EXPECT_EQ(call.messages.first().role, "user");
        EXPECT_TRUE(call.messages.first().attachments.isEmpty());
        EXPECT_FALSE(call.options.thinking);
        EXPECT_FALSE(call.options.webSearch);
        EXPECT_DOUBLE_EQ(call.options.temperature, 0.3);
        EXPECT_EQ(call.options.reasoningEffort, "high");
        EXPECT_FALSE(call.options.systemPrompt.has_value());
        // No token cap is sent. The length limit is stated in the prompt, and a reply that ignores
        // it is cut afterwards.
        EXPECT_FALSE(call.options.maxTokens.has_value());
    }
}

TEST(ContextCompressorSummary, ALongReplyIsCutToTheLimit)
{
    auto provider = std::make_shared<FakeAiProvider>();
    provider->enqueueReply(QStringLiteral("  ") + QString(1200, QChar(u'长')) + QStringLiteral("  "));
    ContextCompressor compressor(provider);
    const QString summary = await(compressor.summarize(1000, { message(1, QStringLiteral("你好")) }));
    // Trimming has to come before cutting: the other way round, the two leading spaces would use
    // up part of the limit and leave only 998 characters.
    EXPECT_EQ(summary, QString(1000, QChar(u'长')));
    // With no messages the summary is empty and no call is made, so the count below is still 1.
    EXPECT_EQ(await(compressor.summarize(1000, {})), "");
    EXPECT_EQ(provider->replyCalls().size(), 1);

    // A character across the limit is left out whole rather than cut in half.
    provider->enqueueReply(QString(999, QChar(u'长')) + QStringLiteral("😀尾"));
    EXPECT_EQ(await(compressor.summarize(1000, { message(1, QStringLiteral("你好")) })),
        QString(999, QChar(u'长')));
}

TEST(ContextCompressorCost, EstimatesCallsAndPrice)
{
    const CompressionCostEstimate light
        = ContextCompressor::estimateCost(30000, 10000, CompressionLevel::light);
    EXPECT_EQ(light.modelCalls, 1);
    // The input part is 10000 x 2 / 1e6 = 0.02 and the output part adds 0.00468; the display
    // rounds the sum to three decimals.
    EXPECT_NEAR(light.costYuan, 0.02468, 1e-12);
    EXPECT_EQ(light.display(), "预计 1 次模型调用，约 ¥0.025");

    const CompressionCostEstimate medium
        = ContextCompressor::estimateCost(300000, 120000, CompressionLevel::medium);
    // 300000 characters make 8 chunks. Merging up to six at a time takes 2 calls for the first
    // layer and 1 for the second: 8 + 2 + 1 = 11.
    EXPECT_EQ(medium.modelCalls, 11);
    EXPECT_TRUE(medium.display().endsWith("约 ¥0.281")) << medium.display().toStdString();

    // From messages: their characters and their estimate.
    const QList<ChatMessage> list = conversation(3, 100);
    const CompressionCostEstimate fromMessages = ContextCompressor::estimateCost(list, settings(2));
    EXPECT_EQ(fromMessages.modelCalls, 1);
    // One call adds 1000 x 0.65 = 650 output tokens at 3 per million, or 0.00195, to the price of
    // the input.
    EXPECT_NEAR(fromMessages.costYuan,
        double(TokenEstimator::estimateMessages(list)) * 2 / 1e6 + 1000 * 0.65 * 3 / 1e6, 1e-12);
}

TEST(ContextCompressorCompress, BuildsTheViewFromTheSummary)
{
    auto provider = std::make_shared<FakeAiProvider>();
    provider->enqueueReply(QStringLiteral("用户在做一个 Qt 项目。"));
    const QList<ChatMessage> list = conversation(20, 300);
    ContextCompressor compressor(provider);
    const CompressionOutcome outcome = await(compressor.compress(kConv, kDevice, {}, list, settings()));
    ASSERT_FALSE(outcome.skipped) << outcome.message.value_or("").toStdString();
    ASSERT_TRUE(outcome.view.has_value());
    EXPECT_EQ(outcome.tokensBefore, TokenEstimator::estimateMessages(list));
    EXPECT_EQ(outcome.foldedCount, 5);
    EXPECT_EQ(outcome.excerptedCount, 5);
    EXPECT_EQ(outcome.protectedCount, 0);
    EXPECT_EQ(outcome.keptOldest, 2);
    EXPECT_EQ(outcome.keptNewest, 3);
    const CompactionView& view = *outcome.view;
    EXPECT_EQ(view.conversationId(), kConv);
    EXPECT_EQ(view.deviceId(), kDevice);
    EXPECT_EQ(view.level(), 1);
    EXPECT_EQ(view.summary(), "用户在做一个 Qt 项目。");
    EXPECT_EQ(view.foldedIds(), QStringList({ "m2", "m3", "m4", "m5", "m6" }));
    ASSERT_EQ(view.excerpts().size(), 5);
    EXPECT_EQ(view.excerpts().first().first, "m7");
    EXPECT_EQ(view.excerpts().first().second,
        ContextCompressor::excerptOf(list.at(7).content(), CompressionLevel::medium));
    ASSERT_EQ(provider->replyCalls().size(), 1);
    const QString prompt = provider->replyCalls().first().messages.first().content;
    // The prompt starts at m2, the first message after the two oldest ones. The "AI: " that
    // follows is m3, so lines stand one after another in conversation order.
    EXPECT_TRUE(prompt.startsWith(
        ContextCompressor::promptHead(1600) + "\n\n---\n用户: " + list.at(2).content() + "\nAI: "));
    // The excerpted ones go in whole.
    EXPECT_TRUE(prompt.contains(list.at(11).content()));
    // m12 is the first message kept verbatim; the view still shows it, so the summary is not
    // written from it.
    EXPECT_FALSE(prompt.contains(list.at(12).content()));

    const QList<ChatMessage> seen = view.materialize(list);
    EXPECT_LT(TokenEstimator::estimateMessages(seen), outcome.tokensBefore);
}

TEST(ContextCompressorCompress, MemorySourcesStayAndAreCounted)
{
    QList<ChatMessage> list = conversation(20, 300);
    // m4 (folded otherwise) is where a memory came from.
    const QList<ImportantMemory> memories { memory(
        QStringLiteral("记住这个"), list.at(4).createdAt().addSecs(60)) };
    auto provider = std::make_shared<FakeAiProvider>();
    provider->enqueueReply(QStringLiteral("摘要"));
    ContextCompressor compressor(provider);
    const CompressionOutcome outcome = await(compressor.compress(kConv, kDevice, memories, list, settings()));
    ASSERT_TRUE(outcome.view.has_value());
    EXPECT_EQ(outcome.protectedCount, 1);
    // Taking m4 out shifts the shares: m12 to m16 stay verbatim, m8 to m11 are excerpted, and m7,
    // excerpted without the memory, is now folded with m2, m3, m5 and m6.
    EXPECT_FALSE(outcome.view->isFolded("m4"));
    // 14 candidates: round(4.9) = 5 verbatim, round(4.2) = 4 excerpted, 5 folded.
    EXPECT_EQ(outcome.foldedCount, 5);
    EXPECT_EQ(outcome.excerptedCount, 4);
}

TEST(ContextCompressorCompress, AnEmptyReplyStillMakesAView)
{
    auto provider = std::make_shared<FakeAiProvider>();
    provider->enqueueReply(QStringLiteral("   "));
    ContextCompressor compressor(provider);
    const CompressionOutcome outcome
        = await(compressor.compress(kConv, kDevice, {}, conversation(20, 300), settings()));
    // A blank reply is not treated as a failure. It is trimmed to an empty summary, and the view
    // still folds the five messages the plan chose.
    ASSERT_TRUE(outcome.view.has_value());
    EXPECT_EQ(outcome.view->summary(), "");
    EXPECT_EQ(outcome.view->foldedCount(), 5);
}

TEST(ContextCompressorCompress, AFailedSummaryCallPropagates)
{
    auto provider = std::make_shared<FakeAiProvider>();
    provider->enqueueReplyError(std::runtime_error("boom"));
    ContextCompressor compressor(provider);
    // The provider's exception must reach the caller with its own type, not be turned into a
    // skipped outcome. Ten messages of 300 characters fit in one chunk, so the one queued error
    // meets the first and only call.
    EXPECT_THROW(await(compressor.compress(kConv, kDevice, {}, conversation(20, 300), settings())),
        std::runtime_error);
}

} // namespace
