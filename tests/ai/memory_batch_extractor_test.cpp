/*
 * Runs batch memory extraction over SQLite stores, with a hand-driven clock and a scripted model
 * whose answers are chosen by the opening of the prompt. Pending messages are cut into batches of
 * 40, each batch's answer is filtered into stored memories, and a refine step then rewrites or
 * deletes the new ones. Message times matter throughout, because the time of the last handled
 * message serves as the cursor for the next pass. The fixture therefore installs the clock before
 * it opens the stores.
 */
#include "ai/context/token_estimator.h"
#include "ai/memory_batch_extractor.h"
#include "ai/memory_blacklist.h"
#include "base/clock.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_memory_model.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

const QString kConv = QStringLiteral("conv-a");
const QString kDevice = QStringLiteral("dev-a");
const QString kBatch = QStringLiteral("你是记忆提取助手");
const QString kRefine = QStringLiteral("你是记忆精简助手");
constexpr qint64 kStart = 1'700'000'000'000;

ChatMessage message(const QString& content, MessageRole role = MessageRole::user)
{
    return ChatMessage::create(content, kConv, kDevice, role);
}

class MemoryBatchExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(clock);
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("a.db"))));
        messages = await(SqliteMessageStore::open(db, nullptr, kDevice));
        memories = await(SqliteImportantMemoryStore::open(db, kDevice));
        extractor = std::make_unique<MemoryBatchExtractor>(model.provider(), messages, memories);
    }
    // The clock is shared by the whole process, so it is taken out again or the next test would
    // run on this one's time.
    void TearDown() override { Clock::setInstance(nullptr); }

    // Stored one second apart, alternating user and AI.
    void say(int count, const QString& prefix)
    {
        for (int i = 0; i < count; ++i) {
            await(messages->insertOrMerge(message(
                prefix + QString::number(i), i % 2 == 0 ? MessageRole::user : MessageRole::assistant)));
            // The step after each insert keeps creation times distinct; messages sharing a time
            // could not be told apart by a cursor.
            clock->advanceMs(1000);
        }
    }

    // Runs the extractor with summaries limited to 20 characters and no cancelling unless asked.
    // The progress list is not cleared, so a second run in the same test appends to the first
    // one's entries.
    BatchMemoryOutcome run(
        const QList<ChatMessage>& pending, QStringList blacklist = {},
        std::function<bool()> cancel = [] { return false; })
    {
        MemorySettings settings;
        settings.maxSummaryChars = 20;
        return await(extractor->run(
            blacklist, kConv, kDevice, pending,
            [this](int done, int total) {
                progress.append({ done, total });
            },
            settings, cancel));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteMessageStore> messages;
    std::shared_ptr<SqliteImportantMemoryStore> memories;
    ScriptedMemoryModel model;
    std::unique_ptr<MemoryBatchExtractor> extractor;
    QList<QPair<int, int>> progress;
};

TEST(MemoryBatchEstimateTest, EightyFiveMessagesMakeThreeBatches)
{
    QList<ChatMessage> list;
    // 84 messages of 55 tokens and one of 40, each plus 4: 5000 in all; the system one is not counted.
    for (int i = 0; i < 84; ++i)
        list.append(message(QString(84, QChar(0x597D))));
    list.append(message(QString(61, QChar(0x597D))));
    list.append(message(QStringLiteral("system prompt"), MessageRole::system));

    const BatchMemoryEstimate estimate = MemoryBatchExtractor::estimate(list);
    EXPECT_EQ(estimate.batches, 3);
    // Each batch adds 260 tokens of fixed prompt: 5000 + 3 * 260 = 5780.
    EXPECT_EQ(estimate.inputTokens, 5780);
    // Input costs 5780 * 0.000002 = 0.01156 and output 3 * 600 * 0.000003 = 0.0054, together
    // 0.01696. The text form rounds this to 0.017.
    EXPECT_NEAR(estimate.costYuan, 0.01696, 1e-12);
    EXPECT_EQ(estimate.display(), QStringLiteral("3 批 · 输入约 5780 token · 预计 ¥0.017"));
    EXPECT_EQ(MemoryBatchExtractor::estimate({}).batches, 0);
}

TEST_F(MemoryBatchExtractorTest, ARunKeepsStrongItemsRefinesThemAndALaterRunContinuesFromTheCursor)
{
    // Stored beforehand so that one of the model's items can turn out to be a repeat of it.
    const ImportantMemory known
        = ImportantMemory::create(kConv, kDevice, QStringLiteral("用户养了一只猫"), {}, 0.9);
    await(memories->insertOrMerge(known));
    say(45, QStringLiteral("第一轮"));
    // Neither a blank message nor a system one is pending, so the count stays at 45.
    await(messages->insertOrMerge(message(QStringLiteral("   "))));
    await(messages->insertOrMerge(message(QStringLiteral("你是助手"), MessageRole::system)));

    const QList<ChatMessage> pending = await(extractor->pendingMessages(kConv, std::nullopt));
    ASSERT_EQ(pending.size(), 45);

    // Two of these items become new memories. 0.84 is too weak while 0.85 is just enough, and the
    // item without a score falls back to a value below that bound. The former partner is on the
    // blacklist, and the cat repeats the known memory once spaces, punctuation and case are
    // ignored. The bare string is skipped, and the last summary, 25 characters long, is cut to 20
    // plus an ellipsis.
    model.answer(kBatch,
        QStringLiteral("```json\n{\"memories\":[{\"importance\":0.84,\"summary\":\"弱\"},"
                       "{\"importance\":0.85,\"summary\":\" 用户是医生 \",\"tags\":[\" Job \",\"\"]},"
                       "{\"summary\":\"没有分数\"},"
                       "{\"importance\":0.99,\"summary\":\"用户的前任叫小李\"},"
                       "{\"importance\":0.9,\"summary\":\"用户养了 一只猫！\"},"
                       "\"not an object\","
                       "{\"importance\":0.95,\"summary\":"
                       "\"一二三四五六七八九十一二三四五六七八九十一二三四五\"}]}\n```"));
    // The second batch fails without ending the run: progress still reaches 2 of 2 and all 45
    // messages count as processed.
    model.fail(kBatch);
    // Index 0 is rewritten. Index 7 is outside the two memories offered and is ignored, and index
    // 1, which no group names, is deleted. That leaves 2 - 1 = 1 added.
    model.answer(
        kRefine, QStringLiteral("{\"groups\":[{\"keep\":0,\"refined\":\"用户是一名医生\"},{\"keep\":7}]}"));

    const BatchMemoryOutcome first = run(pending, { QStringLiteral("前任") });

    const QStringList batchPrompts = model.prompts(kBatch);
    ASSERT_EQ(batchPrompts.size(), 2);
    // The blacklist clause sits between the opening sentence and the length budget, so both limits
    // come before the dialogue.
    EXPECT_TRUE(batchPrompts[0].startsWith(QStringLiteral("你是记忆提取助手。下面是一段用户与 AI 的对话。\n")
        + MemoryBlacklist::promptClause({ QStringLiteral("前任") })
        + QStringLiteral("【硬性字数预算】每条记忆的 summary 最多 20 个字")));
    EXPECT_TRUE(batchPrompts[0].contains(QStringLiteral("\n\n对话：\n用户: 第一轮0\nAI: 第一轮1\n")));
    // The second batch starts at message 40, which shows where the list was cut.
    EXPECT_TRUE(batchPrompts[1].endsWith(QStringLiteral(
        "对话：\n用户: 第一轮40\nAI: 第一轮41\n用户: 第一轮42\nAI: 第一轮43\n用户: 第一轮44")));
    EXPECT_EQ(progress, (QList<QPair<int, int>> { { 1, 2 }, { 2, 2 } }));
    // Refining sees the new memories alone, numbered from 0 and already clipped; the known one is
    // not offered. value(0) gives an empty string if no refine prompt was sent, so the check fails
    // instead of reading past the end.
    EXPECT_TRUE(model.prompts(kRefine).value(0).endsWith(
        QStringLiteral("记忆摘要：\n0: 用户是医生\n1: 一二三四五六七八九十一二三四五六七八九十…")));

    const QList<ImportantMemory> live = await(memories->readAll(kConv));
    ASSERT_EQ(live.size(), 2);
    QStringList summaries;
    for (const ImportantMemory& memory : live)
        summaries.append(memory.summary());
    EXPECT_TRUE(summaries.contains(QStringLiteral("用户是一名医生")));
    for (const ImportantMemory& memory : live) {
        // The repeat raised the count on the known memory and made no row of its own.
        if (memory.id() == known.id())
            EXPECT_EQ(memory.reextractCount(), 1);
        else {
            EXPECT_EQ(memory.tags(), QStringList { QStringLiteral("job") });
            // The memory is dated at the first message of its batch, not at the time of the run,
            // which is some 45 seconds later on this clock.
            EXPECT_EQ(memory.createdAt(), pending.first().createdAt());
        }
    }

    EXPECT_EQ(first.processed, 45);
    EXPECT_EQ(first.batches, 2);
    EXPECT_EQ(first.added, 1);
    EXPECT_FALSE(first.cancelled);
    EXPECT_TRUE(first.display().startsWith(QStringLiteral("处理 45 条，新增 1 个记忆点（2 批，约 ¥")));
    EXPECT_TRUE(first.display().endsWith(QStringLiteral("）")));

    // The caller keeps the last pending message's time as the cursor; a later pass sees only what came after.
    const qint64 cursor = pending.last().createdAt().toMSecsSinceEpoch();
    say(3, QStringLiteral("第二轮"));
    const QList<ChatMessage> later = await(extractor->pendingMessages(kConv, cursor));
    ASSERT_EQ(later.size(), 3);
    model.answer(
        kBatch, QStringLiteral("{\"memories\":[{\"importance\":0.9,\"summary\":\"用户住在杭州\"}]}"));
    const BatchMemoryOutcome second = run(later);
    EXPECT_TRUE(model.prompts(kBatch).value(2).endsWith(
        QStringLiteral("对话：\n用户: 第二轮0\nAI: 第二轮1\n用户: 第二轮2")));
    EXPECT_EQ(second.added, 1);
    // One new memory is not worth a refine call, so the count stays at the one made by the first
    // run.
    EXPECT_EQ(model.calls(kRefine), 1);
    EXPECT_EQ(await(memories->readAll(kConv)).size(), 3);
    EXPECT_TRUE(
        await(extractor->pendingMessages(kConv, later.last().createdAt().toMSecsSinceEpoch())).isEmpty());
}

// Rows an earlier build dated 2099 and a catch-up that handed them over: its cursor, 2099, still
// marks them, and nothing is offered twice. Once a question asked here has held them below now
// plus the skew, no message is dated at the cursor any more: it marks nothing, and the question
// is offered with the rest rather than passed by until 2099.
TEST_F(MemoryBatchExtractorTest, ACursorPastTheBoundMarksOnlyWhileMessagesAreDatedThere)
{
    const qint64 y2099 = 4084214400000;
    for (int i = 0; i < 2; ++i) {
        // The rows go straight into the table, past the store, so that they keep the dates given
        // here.
        ChatMessage::Fields f = message(QStringLiteral("早") + QString::number(i)).fields();
        f.createdAt = f.updatedAt = QDateTime::fromMSecsSinceEpoch(y2099 + i, Qt::UTC);
        await(db->insert(QStringLiteral("chat_messages"), ChatMessage(std::move(f)).toRow()));
    }
    const QList<ChatMessage> handed = await(extractor->pendingMessages(kConv, std::nullopt));
    ASSERT_EQ(handed.size(), 2);
    const qint64 cursor = handed.last().createdAt().toMSecsSinceEpoch();
    EXPECT_EQ(cursor, y2099 + 1);
    // Both rows are dated at or before the cursor, so neither is offered.
    EXPECT_TRUE(await(extractor->pendingMessages(kConv, cursor)).isEmpty());

    await(messages->insertOrMerge(message(QStringLiteral("这里的问题"))));
    QStringList offered;
    for (const ChatMessage& m : await(extractor->pendingMessages(kConv, cursor)))
        offered << m.content();
    EXPECT_EQ(offered,
        (QStringList { QStringLiteral("早0"), QStringLiteral("早1"), QStringLiteral("这里的问题") }));
}

TEST_F(MemoryBatchExtractorTest, TheRefineStepDeletesWhatItDidNotKeep)
{
    say(4, QStringLiteral("话"));
    const QList<ChatMessage> pending = await(extractor->pendingMessages(kConv, std::nullopt));
    model.answer(kBatch,
        QStringLiteral(
            "{\"memories\":[{\"importance\":0.9,\"summary\":\"甲\"},{\"importance\":0.9,\"summary\":\"乙\"},"
            "{\"importance\":0.9,\"summary\":\"丙\"},{\"importance\":0.9,\"summary\":\"丁\"}]}"));
    // Of indexes 0 to 3, 0 is kept, 2.6 is cut to 2 and takes its new text, and 7 is out of range.
    // Indexes 1 and 3 are named by no group and go, leaving two.
    model.answer(kRefine,
        QStringLiteral("{\"groups\":[{\"keep\":0,\"refined\":\"甲\"},{\"keep\":2.6,\"refined\":\"丙丙\"},{"
                       "\"keep\":7,\"refined\":\"x\"}]}"));

    const BatchMemoryOutcome outcome = run(pending);

    EXPECT_EQ(outcome.added, 2);
    QStringList summaries;
    for (const ImportantMemory& memory : await(memories->readAll(kConv)))
        summaries.append(memory.summary());
    summaries.sort();
    EXPECT_EQ(summaries, (QStringList { QStringLiteral("丙丙"), QStringLiteral("甲") }));
    // One batch, the refine step counted once.
    const qint64 tokens = TokenEstimator::estimate(MemoryBatchExtractor::batchText(pending)) + 260;
    // Input is charged at 0.000002 a token and 600 tokens of output at 0.000003; the refine step
    // adds a flat 0.0009.
    EXPECT_NEAR(outcome.costYuan, double(tokens) * 0.000002 + 600 * 0.000003 + 0.0009, 1e-12);
}

TEST_F(MemoryBatchExtractorTest, CancellingBeforeTheFirstBatchSendsNothing)
{
    say(2, QStringLiteral("话"));
    const QList<ChatMessage> pending = await(extractor->pendingMessages(kConv, std::nullopt));

    // Cancelling is asked about before a batch is sent, so a callback that is true from the start
    // stops the run with no request made.
    const BatchMemoryOutcome outcome = run(pending, {}, [] { return true; });

    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.added, 0);
    // 0.0018 equals 600 * 0.000003, the output share of one batch, with nothing for input or
    // refining.
    EXPECT_NEAR(outcome.costYuan, 0.0018, 1e-12);
    EXPECT_EQ(outcome.display(), QStringLiteral("已取消：处理 2 条，新增 0 个记忆点"));
    EXPECT_TRUE(model.server.requests().isEmpty());
    // An empty list is a normal run of no batches, not a cancelled one, and costs nothing.
    EXPECT_EQ(run({}).display(), QStringLiteral("处理 0 条，新增 0 个记忆点（0 批，约 ¥0.000）"));
}

} // namespace
