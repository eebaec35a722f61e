/*
 * Runs memory curation on a SQLite store with a scripted model and checks what it leaves in the
 * table. Curation sets aside locked, blocked and repeated memories, sends the rest to the model,
 * and writes the returned texts back onto the most important sources; surplus sources are
 * soft-deleted and surplus texts become new rows. Since deletion is a versioned write, the tests
 * read raw rows as well as the live list. The clock must be installed before memories are added,
 * as their age comes from it.
 */
#include "ai/memory_blacklist.h"
#include "ai/memory_curator.h"
#include "ai/memory_reply_text.h"
#include "base/clock.h"
#include "data/store/sqlite_important_memory_store.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_memory_model.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace memory_curator_test {

namespace {

const QString kConv = QStringLiteral("conv-a");
const QString kDevice = QStringLiteral("dev-a");
const QString kCurate = QStringLiteral("你是记忆整理助手");
constexpr qint64 kStart = 1'700'000'000'000;

// Goes through the JSON library so that quotes and other special characters in the texts are
// escaped.
QString memoriesJson(const QStringList& texts)
{
    Json list = Json::array();
    for (const QString& text : texts)
        list.push_back(text);
    Json answer = Json::object();
    answer["memories"] = list;
    return QString::fromStdString(answer.dump());
}

class MemoryCuratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(clock);
        db = openDb(QStringLiteral("a.db"));
        store = await(SqliteImportantMemoryStore::open(db, kDevice));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    static std::shared_ptr<Database> openDb(const QString& name)
    {
        return await(Database::open(QDir(TestHomeListener::home()).filePath(name)));
    }

    // Stored one millisecond apart, so "older" is the order of the calls.
    ImportantMemory add(const QString& summary, double importance, bool locked = false)
    {
        // Created under a device of its own, so a later count for kDevice in the version vector
        // comes from curation and not from this insert.
        ImportantMemory memory
            = ImportantMemory::create(kConv, QStringLiteral("dev-origin"), summary, {}, importance);
        if (locked)
            memory = memory.copyWith({ .locked = true });
        await(store->insertOrMerge(memory));
        clock->advanceMs(1);
        return memory;
    }

    // Reads the table itself, which includes the soft-deleted rows that readAll leaves out.
    QList<ImportantMemory> rows(const std::shared_ptr<Database>& from)
    {
        QList<ImportantMemory> all;
        for (const SqlRow& row : await(from->query(QStringLiteral("important_memories"))))
            all.append(ImportantMemory::fromRow(row));
        return all;
    }
    ImportantMemory row(const QString& id)
    {
        for (const ImportantMemory& memory : rows(db))
            if (memory.id() == id)
                return memory;
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and an empty memory returned; the caller's own checks then fail too.
        ADD_FAILURE() << "no row " << id.toStdString();
        return {};
    }

    // Curates with half of the tokens as the target and a new curator each time, so state passes
    // between calls through the store alone.
    CuratorOutcome curate(QStringList blacklist = {}, int maxChars = 20)
    {
        MemoryCurator curator(model.provider(), store);
        return await(curator.curate(blacklist, kConv, kDevice, maxChars, 0.5));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteImportantMemoryStore> store;
    ScriptedMemoryModel model;
};

TEST(MemoryCuratorEstimateTest, CountsBatchesInputAndCostAsShown)
{
    const auto many = [](int count, const QString& text) {
        QList<ImportantMemory> list;
        for (int i = 0; i < count; ++i)
            list.append(ImportantMemory::create(kConv, kDevice, text, {}, 0.9));
        return list;
    };
    // "好好" costs 2 + 6 tokens.
    const CuratorEstimate thousand = MemoryCurator::estimate(many(125, QStringLiteral("好好")), 0.5);
    EXPECT_EQ(thousand.batches, 1);
    // 125 * 8 = 1000 tokens of memories plus 300 for the prompt.
    EXPECT_EQ(thousand.inputTokens, 1300);
    // 1300 * 0.000002 + 650 * 0.000003 = 0.0026 + 0.00195 = 0.00455, shown as 0.005.
    EXPECT_NEAR(thousand.costYuan, 0.00455, 1e-12);
    EXPECT_EQ(thousand.display(), QStringLiteral("约 1 次调用，输入约 1300 token，预计 ¥0.005"));

    const CuratorEstimate none = MemoryCurator::estimate({}, 0.5);
    // Even an empty list is estimated as one call, with the prompt's 300 tokens as its whole
    // input.
    EXPECT_EQ(none.batches, 1);
    EXPECT_EQ(none.inputTokens, 300);

    const CuratorEstimate large = MemoryCurator::estimate(many(1750, QStringLiteral("好好")), 0.5);
    EXPECT_EQ(large.batches, 3);
    // 1750 * 8 = 14000, and each of the three batches adds its own 300.
    EXPECT_EQ(large.inputTokens, 14900);
}

TEST(MemoryTextTest, ClippingCountsCodePoints)
{
    const QString twentyFive = QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五");
    // The ellipsis comes on top of the limit, so the result has 21 characters. A text exactly at
    // the limit is left alone, and 0 means no limit.
    EXPECT_EQ(memorytext::clipToChars(twentyFive, 20), twentyFive.left(20) + QStringLiteral("…"));
    EXPECT_EQ(memorytext::clipToChars(twentyFive, 25), twentyFive);
    EXPECT_EQ(memorytext::clipToChars(twentyFive, 0), twentyFive);
    const QString emoji = QStringLiteral("😀😀😀");
    // Each emoji takes two UTF-16 units, so cutting by units would keep one emoji here instead of
    // two.
    EXPECT_EQ(memorytext::clipToChars(emoji, 2), QStringLiteral("😀😀…"));
    // The key ignores case, spaces and punctuation but keeps the bar, unlike the blacklist's
    // normalizing, which drops it.
    EXPECT_EQ(memorytext::textKey(QStringLiteral(" A，b。\"c\"|d! ")), QStringLiteral("abc|d"));
}

TEST_F(MemoryCuratorTest, ALongFirstAnswerGetsASecondPassAndTheRestIsSoftDeleted)
{
    QList<ImportantMemory> added;
    // Each text is filled with a different character, so none is a repeat, and importance falls
    // from 0.9 to 0.81 to fix which sources come first.
    for (int i = 0; i < 10; ++i)
        added.append(
            add(QStringLiteral("用户的第%1件事：").arg(i) + QString(60, QChar(0x597D + i)), 0.9 - 0.01 * i));
    qint64 total = 0;
    for (const ImportantMemory& memory : added)
        total += MemoryCurator::tokensOf(memory.summary());
    // The target is half of the present tokens but at least 200, so small sets are not squeezed to
    // nothing.
    const qint64 target = std::max<qint64>(200, std::llround(double(total) * 0.5));

    // Five long texts: still more than 1.6 times the target.
    QStringList longTexts;
    for (int i = 0; i < 5; ++i)
        longTexts.append(QString(qsizetype(target / 2), QChar(0x4E00 + i)));
    // This script matches on the start of the source list, which the first prompt alone contains.
    // The second pass lists the long texts instead and falls to the script below.
    model.answer(QStringLiteral("待整理条目：\n- 用户的第0件事"), memoriesJson(longTexts));
    // Leading words are ignored, and the blank text and the repeated one drop out, which leaves
    // two final texts.
    model.answer(kCurate,
        QStringLiteral("整理好了：{\"memories\": [\"用户是医生\", \"  \", \"用户是医生\", "
                       "\"用户养了一只叫小花的猫，每天晚上都要陪它玩很久\"]}"));

    // With the usual limit of 20 the cat text, 23 characters long, would be clipped; 200 leaves it
    // whole.
    const CuratorOutcome outcome = curate({}, 200);

    const QStringList prompts = model.prompts(kCurate);
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_TRUE(prompts[0].contains(QStringLiteral("总长度控制在 %1 token 以内").arg(target)));
    // The second pass keeps the target worked out from the original memories and does not halve
    // again from the shortened ones.
    EXPECT_TRUE(prompts[1].contains(QStringLiteral("总长度控制在 %1 token 以内").arg(target)));
    EXPECT_TRUE(prompts[1].contains(QStringLiteral("待整理条目：\n- ") + longTexts[0]));
    EXPECT_TRUE(prompts[0].contains(QStringLiteral("每条记忆最多 200 个字")));

    const QString clipped = QStringLiteral("用户养了一只叫小花的猫，每天晚上都要陪它玩很久");
    EXPECT_EQ(outcome.memoriesBefore, 10);
    EXPECT_EQ(outcome.memoriesAfter, 2);
    EXPECT_EQ(outcome.tokensBefore, total);
    EXPECT_EQ(outcome.tokensAfter,
        MemoryCurator::tokensOf(QStringLiteral("用户是医生")) + MemoryCurator::tokensOf(clipped));
    EXPECT_EQ(outcome.modelCalls, 2);

    // The two most important sources carry the final texts; the others are soft-deleted with a
    // version of this device, fields kept.
    EXPECT_EQ(row(added[0].id()).summary(), QStringLiteral("用户是医生"));
    EXPECT_EQ(row(added[1].id()).summary(), clipped);
    EXPECT_EQ(row(added[1].id()).importance(), added[1].importance());
    for (int i = 2; i < 10; ++i) {
        const ImportantMemory gone = row(added[i].id());
        EXPECT_TRUE(gone.deleted()) << i;
        EXPECT_EQ(gone.summary(), added[i].summary());
        EXPECT_EQ(gone.versionVector().counter(kDevice), 1) << i;
        EXPECT_EQ(gone.deviceId(), kDevice);
    }
    EXPECT_EQ(await(store->readAll(kConv)).size(), 2);
}

TEST_F(MemoryCuratorTest, RepeatsLockedAndBlockedMemoriesEachTakeTheirOwnPath)
{
    // Six memories take four paths. The two cat texts have the same key, so the one at 0.9 stands
    // for both; the city joins it in the prompt. The locked name is kept out of the model's hands,
    // and both texts on the blacklist are deleted, the lock being no protection.
    const ImportantMemory cat = add(QStringLiteral("用户喜欢猫"), 0.9);
    const ImportantMemory catAgain = add(QStringLiteral("用户 喜欢猫！"), 0.6);
    const ImportantMemory city = add(QStringLiteral("用户住在上海"), 0.8);
    const ImportantMemory name = add(QStringLiteral("用户叫小明"), 1.0, true);
    const ImportantMemory ex = add(QStringLiteral("用户的前任叫小李"), 0.7);
    const ImportantMemory lockedEx = add(QStringLiteral("前任的电话"), 0.95, true);
    // Three texts come back for two sources: the first two replace the cat and the city, and the
    // third needs a row of its own.
    model.answer(kCurate,
        memoriesJson({ QStringLiteral("用户爱猫"), QStringLiteral("用户住上海"),
            QStringLiteral("用户每天早上都要喝一杯不加糖的绿茶才能开始工作") }));

    const CuratorOutcome outcome = curate({ QStringLiteral("前任") });

    const QString prompt = model.prompts(kCurate).value(0);
    EXPECT_TRUE(
        prompt.startsWith(QStringLiteral("你是记忆整理助手。下面是用户在不同对话里累积的\"重要记忆点\"。\n")
            + MemoryBlacklist::promptClause({ QStringLiteral("前任") }) + QStringLiteral("任务：\n1.")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("待整理条目：\n- 用户喜欢猫\n- 用户住在上海")));

    EXPECT_EQ(row(cat.id()).summary(), QStringLiteral("用户爱猫"));
    EXPECT_EQ(row(city.id()).summary(), QStringLiteral("用户住上海"));
    // The less important repeat takes no part.
    EXPECT_EQ(row(catAgain.id()).versionVector(), catAgain.versionVector());
    EXPECT_FALSE(row(catAgain.id()).deleted());
    // An unchanged version vector proves that the locked memory was not written at all, which
    // comparing texts alone would not.
    EXPECT_EQ(row(name.id()).versionVector(), name.versionVector());
    EXPECT_TRUE(row(ex.id()).deleted());
    EXPECT_TRUE(row(lockedEx.id()).deleted());

    const auto live = await(store->readAll(kConv));
    // The new row's id is not known beforehand, so it is found by its text, cut to 20 characters
    // and an ellipsis.
    ImportantMemory tea;
    for (const ImportantMemory& memory : live)
        if (memory.summary() == QStringLiteral("用户每天早上都要喝一杯不加糖的绿茶才能开…"))
            tea = memory;
    ASSERT_FALSE(tea.id().isEmpty());
    EXPECT_EQ(tea.importance(), 0.8);
    EXPECT_FALSE(tea.lastUsedAt());
    EXPECT_EQ(tea.scope(), QStringLiteral("personal"));
    EXPECT_EQ(tea.versionVector().counter(kDevice), 1);

    EXPECT_EQ(outcome.memoriesBefore, 6);
    // The three final texts and the locked name make 4. The repeat that was left untouched is
    // still live but is not in this count.
    EXPECT_EQ(outcome.memoriesAfter, 4);
    EXPECT_EQ(outcome.modelCalls, 1);
}

TEST_F(MemoryCuratorTest, ModelFailuresKeepTheTextsAndAnEmptyAnswerWritesNothing)
{
    const ImportantMemory a = add(QStringLiteral("用户是医生"), 0.9);
    const ImportantMemory b = add(QStringLiteral("用户养猫"), 0.8);

    model.fail(kCurate);
    CuratorOutcome failed = curate();
    // A failed call is not counted, and the batch's own texts stand in for the answer, so both
    // memories survive unchanged.
    EXPECT_EQ(failed.modelCalls, 0);
    EXPECT_EQ(failed.memoriesAfter, 2);
    EXPECT_EQ(row(a.id()).summary(), a.summary());
    EXPECT_FALSE(row(b.id()).deleted());

    // Text that is not JSON and a list of the wrong kind are handled like a failure: nothing is
    // lost.
    for (const char* reply : { "不是 JSON", "{\"memories\": \"x\"}" }) {
        model.answer(kCurate, QString::fromUtf8(reply));
        curate();
        EXPECT_EQ(await(store->readAll(kConv)).size(), 2) << reply;
    }

    model.answer(kCurate, QStringLiteral("{\"memories\": []}"));
    const QList<ImportantMemory> before = rows(db);
    const CuratorOutcome empty = curate();
    // A well-formed empty list is different. The outcome reports 0 memories and one call, yet the
    // rows are not touched, since acting on it would delete everything at once.
    EXPECT_EQ(empty.memoriesAfter, 0);
    EXPECT_EQ(empty.modelCalls, 1);
    EXPECT_EQ(rows(db).size(), before.size());
    for (const ImportantMemory& memory : before)
        EXPECT_EQ(row(memory.id()).versionVector(), memory.versionVector());
}

TEST_F(MemoryCuratorTest, AMemoryDeletedByCurationStaysDeletedOnBothDevicesAfterAnExchange)
{
    auto otherDb = openDb(QStringLiteral("b.db"));
    auto other = await(SqliteImportantMemoryStore::open(otherDb, QStringLiteral("dev-b")));
    const ImportantMemory keep = add(QStringLiteral("用户是医生"), 0.9);
    const ImportantMemory drop = add(QStringLiteral("用户今天吃了面"), 0.5);
    await(other->insertOrMerge(keep));
    await(other->insertOrMerge(drop));
    // Meanwhile the other device found the soon-deleted memory again.
    clock->advanceMs(60'000);
    // The mark made on the other device and the deletion below are made without knowledge of each
    // other, so the merge has to settle a conflict in which the other side's use is newer than the
    // creation.
    await(other->insertOrMerge(drop.markUsed(QStringLiteral("dev-b"))));

    model.answer(kCurate, memoriesJson({ QStringLiteral("用户是医生") }));
    curate();
    ASSERT_TRUE(row(drop.id()).deleted());

    // The rows travel one way and then back, so the second loop carries the merged result home.
    // The deletion has to win in both directions, or the memory would return.
    for (const ImportantMemory& memory : rows(db))
        await(other->insertOrMerge(memory));
    for (const ImportantMemory& memory : rows(otherDb))
        await(store->insertOrMerge(memory));

    for (const auto& side : { db, otherDb }) {
        for (const ImportantMemory& memory : rows(side))
            if (memory.id() == drop.id())
                EXPECT_TRUE(memory.deleted());
    }
    EXPECT_EQ(await(store->readAll(kConv)).size(), 1);
    EXPECT_EQ(await(other->readAll(kConv)).size(), 1);
    // A later exchange changes nothing.
    for (const ImportantMemory& memory : rows(db))
        EXPECT_FALSE(await(other->insertOrMerge(memory)).updated());
}

} // namespace

} // namespace memory_curator_test
