/*
 * Exercises the memory work that follows a single-chat reply: asking the model for a candidate,
 * gating it, storing it or counting it as a repeat, and from time to time curating what is stored.
 * The scripted model answers three kinds of request, told apart by a key phrase, and the tests
 * compare stored rows, prompts and call counts. Jobs of one conversation take turns through
 * ConversationMemoryMutex, so a test awaits the job or waits for the mutex before it reads the
 * store. Stored times follow the manual clock, while the mutex's turn limit runs in real time.
 */
#include "ai/memory_blacklist.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/context_assembler.h"
#include "features/chat/application/conversation_memory_mutex.h"
#include "features/chat/application/single_chat_runner.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_memory_model.h"
#include "support/test_database_container.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace single_memory_extraction_test {

namespace {

const QString kDevice = QStringLiteral("dev-test");
const QString kConv = QStringLiteral("conv-1");
// These three phrases pick out the extraction, dedup and curation requests. Each has its own
// replies, call count and recorded prompts.
const QString kExtract = QStringLiteral("你是记忆价值评估员");
const QString kDedup = QStringLiteral("你是记忆去重助手");
const QString kCurate = QStringLiteral("你是记忆整理助手");
// In milliseconds, the unit of the manual clock and of lastAutoCurateMs.
constexpr qint64 kStart = 1'700'000'000'000;
constexpr qint64 kMinute = 60'000;

// Builds a reply in the labelled-line form. Importance is passed as text, so a case can give the
// exact digits the parser will see; the tags and the reasoning are filler.
QString fields(const QString& importance, const QString& summary)
{
    return QStringLiteral("IMPORTANCE: ") + importance + QStringLiteral("\nSUMMARY: ") + summary
        + QStringLiteral("\nTAGS: a\nREASONING: x");
}

class SingleMemoryExtractionTest : public ::testing::Test {
protected:
    // The manual clock goes in before anything is created, so that the times the tests compare
    // with kStart come from it.
    void SetUp() override
    {
        Clock::setInstance(clock);
        useTestDatabase(container, db, deletionLog, kDevice);
        messages = await(container.readAsync(messageStoreProvider));
        conversations = await(container.readAsync(conversationStoreProvider));
        memories = await(container.readAsync(memoryStoreProvider));
        auto views = await(container.readAsync(compactionViewStoreProvider));
        repository = await(container.readAsync(settingsRepositoryProvider));
        auto assembler
            = std::make_shared<ContextAssembler>(messages, conversations, memories, views, repository);
        runner = std::make_unique<SingleChatRunner>(
            messages, conversations, memories, repository, assembler, PlatformComplianceConfig {});
        // Only kConv gets a conversation row. The table test extracts into ids such as conv-case-0
        // that have none, so storing a memory does not depend on it.
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("测试"))));
    }
    // Clears the global clock, which would otherwise stay in force for later tests in the same
    // process.
    void TearDown() override { Clock::setInstance(nullptr); }

    // Runs one extraction and waits for it, so its outcome can be read from the store on return.
    // The assistant's reply is fixed; the user text matters only where the blacklist is tested.
    void extract(
        const QString& userText = QStringLiteral("我说了一件事"), const QString& conversation = kConv)
    {
        await(runner->extractSingleMemory(
            provider, QStringLiteral("好的"), conversation, kDevice, [this] { ++memoriesChanged; },
            userText));
    }
    QList<ImportantMemory> stored(const QString& conversation = kConv)
    {
        return await(memories->readAll(conversation));
    }
    // Stores a memory directly, without extraction, gate or dedup. The returned copy keeps the
    // state from before any repeat, for comparing vectors and times later. The foreign device id
    // shows whether a repeat takes over the authorship.
    ImportantMemory seed(const QString& summary, const QString& device = QStringLiteral("dev-other"))
    {
        const ImportantMemory memory = ImportantMemory::create(kConv, device, summary, {}, 0.9);
        await(memories->insertOrMerge(memory));
        return memory;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    // Comes after db and deletionLog so that it is destroyed before them.
    di::ProviderContainer container;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<ImportantMemoryStore> memories;
    std::shared_ptr<SettingsRepository> repository;
    std::unique_ptr<SingleChatRunner> runner;
    ScriptedMemoryModel model;
    // Members are initialised in the order they are declared, so this has to stay below model.
    std::shared_ptr<AiProvider> provider = model.provider();
    // Counts how often an extraction reported that the stored memories changed.
    int memoriesChanged = 0;
};

TEST_F(SingleMemoryExtractionTest, OnlyAStrongUnblockedWellFormedCandidateIsStored)
{
    // The raw setting holds two words separated by "|||"; the prompt check at the end of this test
    // expects them as a list of two.
    await(repository->setMemoryBlacklistRaw(QStringLiteral("前任|||工资")));
    struct Case {
        const char* name;
        QString reply;
        QString userText;
        // Empty when nothing may be stored.
        QString expected;
    };
    const QString said = QStringLiteral("我说了一件事");
    // The pairs mark the edges. 0.85 is stored and 0.849 is not, so the value is not rounded
    // before it is compared. A code fence around the reply is removed, but JSON is read only when
    // it makes up the whole reply, so the same object inside prose is refused. A number written as
    // text, "0.9", counts as a number; "high" does not. In "blocked user text" the summary itself
    // is harmless and the user's message alone blocks it.
    const QList<Case> cases {
        { "stored", fields(QStringLiteral("0.95"), QStringLiteral("用户是医生")), said,
            QStringLiteral("用户是医生") },
        { "threshold exactly", fields(QStringLiteral("0.85"), QStringLiteral("用户养猫")), said,
            QStringLiteral("用户养猫") },
        { "below threshold", fields(QStringLiteral("0.849"), QStringLiteral("用户喝茶")), said, {} },
        { "blocked summary", fields(QStringLiteral("0.99"), QStringLiteral("用户的前任叫小李")), said, {} },
        { "blocked user text", fields(QStringLiteral("0.99"), QStringLiteral("用户刚分手")),
            QStringLiteral("我和 前任 分手了"), {} },
        { "fenced",
            QStringLiteral("```json\n") + fields(QStringLiteral("0.9"), QStringLiteral("用户住上海"))
                + QStringLiteral("\n```"),
            said, QStringLiteral("用户住上海") },
        { "json in prose", QStringLiteral("结果如下 {\"importance\":0.9,\"summary\":\"用户叫阿青\"} 完"),
            said, {} },
        { "json", QStringLiteral("{\"importance\":0.9,\"summary\":\"用户叫阿青\",\"tags\":\"x\"}"), said,
            QStringLiteral("用户叫阿青") },
        { "importance as a word", QStringLiteral("{\"importance\":\"high\",\"summary\":\"用户爱跑步\"}"),
            said, {} },
        { "importance as text", QStringLiteral("{\"importance\":\"0.9\",\"summary\":\"用户爱游泳\"}"), said,
            QStringLiteral("用户爱游泳") },
        { "empty", QString(), said, {} },
        { "cut off", QStringLiteral("IMPORTANCE: 0.9\nSUMM"), said, {} },
        { "no summary", QStringLiteral("IMPORTANCE: 0.99\nTAGS: x"), said, {} },
    };
    int index = 0;
    for (const Case& c : cases) {
        // A conversation of its own for each case, so no candidate meets memories stored by an
        // earlier case and each list holds at most the row of its own case.
        const QString conversation = QStringLiteral("conv-case-%1").arg(index++);
        model.answer(kExtract, c.reply);
        extract(c.userText, conversation);
        const auto list = stored(conversation);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(list.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(list.size(), 1) << c.name;
        EXPECT_EQ(list[0].summary(), c.expected) << c.name;
        EXPECT_EQ(list[0].deviceId(), kDevice);
        EXPECT_EQ(list[0].scope(), QStringLiteral("personal"));
        // A new memory already has a time of last use, although nothing has used it yet.
        EXPECT_TRUE(list[0].lastUsedAt());
    }
    // The blacklist reaches the prompt right after its first line.
    EXPECT_TRUE(model.prompts(kExtract).value(0).contains(QStringLiteral("不要解释。\n")
        + MemoryBlacklist::promptClause({ QStringLiteral("前任"), QStringLiteral("工资") })));
    // Every conversation was empty when its candidate arrived, so there was nothing to compare
    // with and no reason to ask the model.
    EXPECT_EQ(model.calls(kDedup), 0);
}

TEST_F(SingleMemoryExtractionTest, AnExactRepeatAndAModelJudgedRepeatUpdateTheStoredPointDifferently)
{
    const ImportantMemory doctor = seed(QStringLiteral("用户是医生"));
    // Moves time on, so that an unchanged time of last use can be told from one set by the repeat.
    clock->advanceMs(kMinute);

    // Same text but for case, blanks and punctuation: no model call, one more re-extraction, a
    // use and no edit (its editor and edits stay).
    model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("用户 是医生。")));
    extract();
    ImportantMemory after = stored().value(0);
    EXPECT_EQ(stored().size(), 1);
    EXPECT_EQ(after.reextractCount(), 1);
    EXPECT_EQ(after.deviceId(), QStringLiteral("dev-other"));
    // The edit vector stays equal while the version vector moves ahead: the repeat changes the row
    // but does not count as an edit of it.
    EXPECT_EQ(after.editVector(), doctor.editVector());
    EXPECT_EQ(after.versionVector().compare(doctor.versionVector()), ClockRelation::after);
    // The change is recorded under the device that found the repeat, not the one that wrote the
    // memory.
    EXPECT_GT(after.versionVector().counter(kDevice), 0);
    // The clock is a minute further on, so equality shows that an exact repeat leaves this time
    // alone. The repeat judged by the model, below, sets it.
    EXPECT_EQ(after.lastUsedAt(), doctor.lastUsedAt());
    EXPECT_EQ(model.calls(kDedup), 0);

    // Other words judged the same: marked used, its device kept.
    const ImportantMemory cat = seed(QStringLiteral("用户养了一只猫"));
    // Separates the time of use expected below from the time the cat memory was created.
    clock->advanceMs(kMinute);
    model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("用户有猫")));
    // The number is a position in the list the prompt shows. Both stored memories have importance
    // 0.9, so the newer one, the cat, comes first and is 0.
    model.answer(kDedup, QStringLiteral("{\"match\": 0}"));
    extract();
    // Still the two seeded rows; the other wording is not stored.
    EXPECT_EQ(stored().size(), 2);
    ImportantMemory used;
    // Finds the row by id, so the check does not rely on the order in which the store returns
    // rows.
    for (const ImportantMemory& memory : stored())
        if (memory.id() == cat.id())
            used = memory;
    EXPECT_EQ(used.reextractCount(), 1);
    EXPECT_EQ(used.deviceId(), QStringLiteral("dev-other"));
    // Now equal to the current manual time, unlike after the exact repeat.
    EXPECT_EQ(used.lastUsedAt(), clock->nowUtc());
    EXPECT_EQ(used.versionVector().compare(cat.versionVector()), ClockRelation::after);
    EXPECT_GT(used.versionVector().counter(kDevice), 0);
    // The exact repeat asked nothing, so the first recorded dedup prompt is the one about the cat.
    const QString prompt = model.prompts(kDedup).value(0);
    // Most important first, then newest.
    EXPECT_TRUE(prompt.contains(QStringLiteral("已有记忆：\n0: [id=") + cat.id()
        + QStringLiteral("] 用户养了一只猫\n1: [id=") + doctor.id()
        + QStringLiteral("] 用户是医生\n\n新记忆：用户有猫")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("新记忆：用户有猫")));

    // A wrongly typed or failed answer is no match: the point is stored as new.
    model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("用户住北京")));
    // Position 0 exists, but here it comes as a string. It is not converted, so the answer names
    // no match.
    model.answer(kDedup, QStringLiteral("{\"match\":\"0\"}"));
    extract();
    model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("用户爱吃面")));
    model.fail(kDedup);
    extract();
    // Two seeded rows and two new ones. The increment below is itself a count, so 3 means that two
    // were there before: the seeds bypassed extraction, and neither repeat added one.
    EXPECT_EQ(stored().size(), 4);
    // Neither kind of repeat counted toward curation; the two new points did.
    EXPECT_EQ(await(repository->incrementAutoCurateCount(kConv)), 3);
}

TEST_F(SingleMemoryExtractionTest, CurationRunsOnlyWhenCountAndTimeBothAllowIt)
{
    // Every new point counts as unlike the stored ones, so each is stored and raises the count.
    model.answerAlways(kDedup, QStringLiteral("{\"match\": -1}"));
    // A curation reply without JSON gives nothing to apply. The run still counts as done: its time
    // is recorded and the change callback fires.
    model.answerAlways(kCurate, QStringLiteral("没有 JSON"));
    int n = 0;
    // The running number makes each summary different, as in 第0件事 and 第1件事, so none is an exact
    // repeat of another.
    const auto addOne = [&] {
        model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("第%1件事").arg(n++)));
        extract();
    };

    // Never curated before: the sixth new point curates.
    for (int i = 0; i < 5; ++i)
        addOne();
    // Five points are not enough, even though no earlier curation holds them back.
    EXPECT_EQ(model.calls(kCurate), 0);
    addOne();
    EXPECT_EQ(model.calls(kCurate), 1);
    EXPECT_EQ(memoriesChanged, 1);
    EXPECT_EQ(repository->lastAutoCurateMs(kConv), kStart);

    // Six more within 30 minutes: the count is reached, the time is not.
    clock->advanceMs(29 * kMinute);
    for (int i = 0; i < 6; ++i)
        addOne();
    // Only 29 minutes have passed since the first curation.
    EXPECT_EQ(model.calls(kCurate), 1);
    // The seventh, 31 minutes after the last curation, curates.
    clock->advanceMs(2 * kMinute);
    // The count was kept while the time held curation back, so a single further point is enough.
    addOne();
    EXPECT_EQ(model.calls(kCurate), 2);
    EXPECT_EQ(memoriesChanged, 2);
    // Records the time of this curation, 29 + 2 minutes after the start, from which the next wait
    // is measured.
    EXPECT_EQ(repository->lastAutoCurateMs(kConv), kStart + 31 * kMinute);
}

TEST_F(SingleMemoryExtractionTest, JobsOfOneConversationRunInTurnAndAFailureDoesNotStopTheNext)
{
    // The three replies are used in the order they are queued, one by each job: a failure, a slow
    // answer and a quick one.
    model.fail(kExtract);
    // Slow enough that a second job running beside it would find nothing stored yet.
    model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("用户是医生")), 150);
    // Differs from the slow answer only in its punctuation, so it is an exact repeat provided the
    // first point is already stored.
    model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("用户是医生！")));

    // All three jobs are started before any is awaited, so they really compete for the
    // conversation's turn.
    auto failing
        = runner->extractSingleMemory(provider, QStringLiteral("a"), kConv, kDevice, {}, QStringLiteral("b"));
    auto first
        = runner->extractSingleMemory(provider, QStringLiteral("a"), kConv, kDevice, {}, QStringLiteral("b"));
    auto second
        = runner->extractSingleMemory(provider, QStringLiteral("a"), kConv, kDevice, {}, QStringLiteral("b"));
    // The mutex is taken as soon as a job is started, before anything is awaited.
    EXPECT_TRUE(ConversationMemoryMutex::isBusy(kConv));
    // Returns normally although the model call failed: the failure stays inside the job and is not
    // thrown at whoever awaits it.
    await(std::move(failing));
    await(std::move(first));
    await(std::move(second));

    // The second job saw what the first stored: one point, found twice.
    const auto list = stored();
    ASSERT_EQ(list.size(), 1);
    // One repeat on top of the first find. Had the jobs overlapped, the second would have found an
    // empty store and added a row of its own.
    EXPECT_EQ(list[0].reextractCount(), 1);
    EXPECT_FALSE(ConversationMemoryMutex::isBusy(kConv));
}

TEST_F(SingleMemoryExtractionTest, AnExtractionThatOnlyTricklesEndsWithItsTurnAndTheNextJobRuns)
{
    // Shortened for the test; the client's own limits stay minutes long, so only the turn ends it.
    struct ShortTurns {
        // The limit is global, so the destructor restores it even when a failed ASSERT leaves the
        // test early.
        ShortTurns() { ConversationMemoryMutex::setTurnLimit(std::chrono::milliseconds(500)); }
        ~ShortTurns() { ConversationMemoryMutex::setTurnLimit(std::nullopt); }
    } shortTurns;
    // Queued first, so the first job gets the endless reply and the second the proper answer.
    model.trickle(kExtract, 100);
    model.answer(kExtract, fields(QStringLiteral("0.9"), QStringLiteral("用户是医生")));

    auto trickled
        = runner->extractSingleMemory(provider, QStringLiteral("a"), kConv, kDevice, {}, QStringLiteral("b"));
    auto next
        = runner->extractSingleMemory(provider, QStringLiteral("a"), kConv, kDevice, {}, QStringLiteral("b"));
    // Waits for the mutex instead of the two jobs. Twenty seconds leave ample room over the 500 ms
    // after which the first job's turn ends.
    ASSERT_TRUE(waitUntil([&] { return !ConversationMemoryMutex::isBusy(kConv); }, std::chrono::seconds(20)));

    // The next job ran and stored its point; the first one let the trickling service go.
    const auto list = stored();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].summary(), QStringLiteral("用户是医生"));
    // One call for each job: the extraction that ran out of time is not tried again.
    EXPECT_EQ(model.calls(kExtract), 2);
    EXPECT_TRUE(waitUntil([&] { return model.tricklesLetGo() == 1; }));
}

TEST_F(SingleMemoryExtractionTest, ASentReplyFeedsTheMemoryInTheBackground)
{
    // Serves the chat reply itself; the line below serves the extraction that follows it.
    model.streamAnswer(QStringLiteral("记住了，你是医生。"));
    model.answer(kExtract, fields(QStringLiteral("0.95"), QStringLiteral("用户是医生")));
    SingleChatCallbacks callbacks;
    auto token = std::make_shared<ChatCancelToken>();

    await(runner->run(provider, token,
        SendRequest { kConv, QStringLiteral("我是医生"), {}, false, false, kDevice, {} },
        QStringLiteral("deepseek-flash"), ConversationSettings::forNew(kConv), callbacks));
    // run returns once the reply is complete, while the extraction may still be working. This wait
    // is sound only because the conversation is already marked busy by then; otherwise it would
    // pass at once and the store could still be empty.
    ASSERT_TRUE(waitUntil([&] { return !ConversationMemoryMutex::isBusy(kConv); }));

    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].summary(), QStringLiteral("用户是医生"));
    // The extraction sees the turn just finished, question first, at the very end of its prompt.
    EXPECT_TRUE(model.prompts(kExtract).value(0).endsWith(
        QStringLiteral("User: 我是医生\nAssistant: 记住了，你是医生。")));

    // With automatic memory off nothing is asked.
    model.server.clearRequests();
    // The recorded requests were cleared just before, so the zero calls expected below refer to
    // this second turn alone.
    ConversationSettings off = ConversationSettings::forNew(kConv).copyWith({ .autoMemory = false });
    await(runner->run(provider, token,
        SendRequest { kConv, QStringLiteral("再说一次"), {}, false, false, kDevice, {} },
        QStringLiteral("deepseek-flash"), off, callbacks));
    // Needs no waiting: a job would already have marked the conversation as busy when run
    // returned.
    EXPECT_FALSE(ConversationMemoryMutex::isBusy(kConv));
    EXPECT_EQ(model.calls(kExtract), 0);
}

} // namespace

} // namespace single_memory_extraction_test
