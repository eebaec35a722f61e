/*
 * Checks the gate that decides whether an extracted memory is strong enough to keep, and the step
 * that then stores it or counts it as a repeat. The fixture runs a real memory store and settings
 * repository over a test database, while a scripted model stands in for the AI service. The repeat
 * tests go through keep, which hands the keeper the rows stored at that moment, so what was stored
 * earlier in a test decides the next result.
 */
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/memory_candidate_keeper.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/scripted_memory_model.h"
#include "support/test_database_container.h"

#include <gtest/gtest.h>

#include <cmath>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace memory_candidate_keeper_test {

namespace {

const QString kDevice = QStringLiteral("dev-test");
const QString kGroup = QStringLiteral("group-1");
// Selects the scripted model's dedup request: its queued outcome, its call count and its recorded
// prompts.
const QString kDedup = QStringLiteral("你是记忆去重助手");

class MemoryCandidateKeeperTest : public ::testing::Test {
protected:
    // useTestDatabase has to come before the reads, because both stores are resolved from the
    // container it prepares.
    void SetUp() override
    {
        Clock::setInstance(clock);
        useTestDatabase(container, db, deletionLog, kDevice);
        memories = await(container.readAsync(memoryStoreProvider));
        repository = await(container.readAsync(settingsRepositoryProvider));
        keeper = std::make_unique<MemoryCandidateKeeper>(memories, repository);
    }
    // The clock is global state, so it is cleared here to keep the manual time from leaking into
    // tests that run later in the same process.
    void TearDown() override { Clock::setInstance(nullptr); }

    // Builds a memory without storing it; a test either inserts it or passes it to keep as the
    // fresh candidate.
    ImportantMemory memory(const QString& summary, const QString& scope, const QString& scopeKey = {})
    {
        ImportantMemory::CreateOptions options;
        options.scope = scope;
        options.scopeKey = scopeKey;
        return ImportantMemory::create(kGroup, QStringLiteral("dev-other"), summary, {}, 0.9, options);
    }

    // Reads the group's rows anew on every call and passes them as the list to compare with. True
    // means the candidate was stored as a new row, false that it was counted on an existing one.
    bool keep(const ImportantMemory& fresh, MemoryCandidateKeeper::RepeatScope scope)
    {
        return await(keeper->keep(model.provider(), fresh, await(memories->readAll(kGroup)), kDevice, scope));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000);
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    // Declared after db and deletionLog, so it is destroyed before them.
    di::ProviderContainer container;
    std::shared_ptr<ImportantMemoryStore> memories;
    std::shared_ptr<SettingsRepository> repository;
    std::unique_ptr<MemoryCandidateKeeper> keeper;
    ScriptedMemoryModel model;
};

TEST_F(MemoryCandidateKeeperTest, OnlyAStrongCandidateThatNothingBlocksIsWorthKeeping)
{
    const QStringList blacklist { QStringLiteral("工资") };
    const auto candidate = [](double importance, const QString& summary) {
        MemoryExtraction extraction;
        extraction.importance = importance;
        extraction.summary = summary;
        return std::optional<MemoryExtraction>(extraction);
    };
    const QString said = QStringLiteral("随便聊聊");
    // The threshold is inclusive: 0.85 passes and 0.84 does not.
    EXPECT_TRUE(
        MemoryCandidateKeeper::isWorthKeeping(candidate(0.85, QStringLiteral("用户养猫")), blacklist, said));
    EXPECT_FALSE(
        MemoryCandidateKeeper::isWorthKeeping(candidate(0.84, QStringLiteral("用户养猫")), blacklist, said));
    // Every ordered comparison with NaN is false, so a test for "below the threshold" alone would
    // let it through; it has to be refused all the same.
    EXPECT_FALSE(MemoryCandidateKeeper::isWorthKeeping(
        candidate(std::nan(""), QStringLiteral("用户养猫")), blacklist, said));
    // A blocked word in the summary outweighs even an importance of 0.99.
    EXPECT_FALSE(MemoryCandidateKeeper::isWorthKeeping(
        candidate(0.99, QStringLiteral("用户的工资很高")), blacklist, said));
    // This summary holds no blocked word, but the user's own message does, and that is enough to
    // refuse it.
    EXPECT_FALSE(MemoryCandidateKeeper::isWorthKeeping(
        candidate(0.99, QStringLiteral("用户换了工作")), blacklist, QStringLiteral("我的工资涨了")));
    EXPECT_FALSE(MemoryCandidateKeeper::isWorthKeeping(std::nullopt, blacklist, said));
}

TEST_F(MemoryCandidateKeeperTest, InAGroupARepeatCountsOnlyWithinTheCandidatesOwnScope)
{
    const ImportantMemory general = memory(QStringLiteral("【通用】用户喜欢爬山"), QStringLiteral("general"));
    await(memories->insertOrMerge(general));

    // The same words as a member's role memory are no repeat of the general one, and the model
    // is not asked, having nothing of that scope to compare with.
    const ImportantMemory first
        = memory(QStringLiteral("【通用】用户喜欢爬山"), QStringLiteral("role"), QStringLiteral("m1"));
    EXPECT_TRUE(keep(first, MemoryCandidateKeeper::RepeatScope::sameScope));
    EXPECT_EQ(await(memories->readAll(kGroup)).size(), 2);
    EXPECT_EQ(model.calls(kDedup), 0);

    // Another member's memory of the same words is no exact repeat either; the model is shown
    // only the role memories.
    model.fail(kDedup);
    // Both role memories have the same scope and differ only in key, m1 against m2. The exact
    // comparison therefore looks at the key too, while the list shown to the model goes by scope
    // alone. The failed model call counts as no match, so the candidate becomes the third row.
    EXPECT_TRUE(
        keep(memory(QStringLiteral("【通用】用户喜欢爬山"), QStringLiteral("role"), QStringLiteral("m2")),
            MemoryCandidateKeeper::RepeatScope::sameScope));
    EXPECT_EQ(await(memories->readAll(kGroup)).size(), 3);
    // Must hold before the prompt is read: with no call, value(0) would be an empty string and the
    // check that the general id is absent would pass without proving anything.
    ASSERT_EQ(model.calls(kDedup), 1);
    EXPECT_TRUE(model.prompts(kDedup).value(0).contains(first.id()));
    EXPECT_FALSE(model.prompts(kDedup).value(0).contains(general.id()));

    // Within its own scope it is: the stored one is counted again, nothing new is stored.
    EXPECT_FALSE(keep(memory(QStringLiteral("【通用】用户 喜欢爬山。"), QStringLiteral("general")),
        MemoryCandidateKeeper::RepeatScope::sameScope));
    // The candidate just passed differs from the stored text by a blank and a full stop, which the
    // exact comparison ignores.
    const QList<ImportantMemory> after = await(memories->readAll(kGroup));
    EXPECT_EQ(after.size(), 3);
    for (const ImportantMemory& stored : after) {
        if (stored.id() == general.id()) {
            EXPECT_EQ(stored.reextractCount(), 1);
        }
    }
}

TEST_F(MemoryCandidateKeeperTest, InASingleChatAnyStoredMemoryCanBeRepeated)
{
    const ImportantMemory general = memory(QStringLiteral("用户喜欢爬山"), QStringLiteral("general"));
    await(memories->insertOrMerge(general));
    // The candidate is personal and the stored memory general. Under wholeConversation that
    // difference does not matter, whereas sameScope would have kept them apart.
    EXPECT_FALSE(keep(memory(QStringLiteral("用户喜欢爬山"), QStringLiteral("personal")),
        MemoryCandidateKeeper::RepeatScope::wholeConversation));
    const QList<ImportantMemory> after = await(memories->readAll(kGroup));
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.value(0).reextractCount(), 1);
}

} // namespace

} // namespace memory_candidate_keeper_test
