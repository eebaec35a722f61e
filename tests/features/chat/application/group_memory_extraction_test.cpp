/*
 * Runs group memory extraction against a test database with a scripted model in place of a real
 * one. Each test scripts the model's reply, calls extract() to push a fixed two-line exchange
 * through the queue, then reads back what was stored for the group. Together they cover how the
 * reply's scope and role become a summary prefix, key and tag, and when a candidate is merged or
 * dropped.
 */
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/group_memory_extraction.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_memory_model.h"
#include "support/test_database_container.h"

#include <gtest/gtest.h>

namespace {

const QString kGroup = QStringLiteral("group-1");
// These two texts are the keys under which the scripted model holds its answers; kExtract also
// looks up the prompts it received.
const QString kExtract = QStringLiteral("你是记忆价值评估员");
const QString kDedup = QStringLiteral("你是记忆去重助手");

// Importance is fixed at 0.9, high enough to be stored, so callers vary only what decides the
// scope.
QString fields(const QString& summary, const QString& scope, const QString& role)
{
    return QStringLiteral("IMPORTANCE: 0.9\nSUMMARY: ") + summary
        + QStringLiteral("\nTAGS: 爱好\nREASONING: x\nSCOPE: ") + scope + QStringLiteral("\nROLE: ") + role;
}

class GroupMemoryExtractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useTestDatabase(container, db, deletionLog, QStringLiteral("dev-test"));
        memories = await(container.readAsync(memoryStoreProvider));
        repository = await(container.readAsync(settingsRepositoryProvider));
        // A standing NONE for the deduplication prompt leaves each test to script only the
        // extraction reply.
        model.answerAlways(kDedup, QStringLiteral("NONE"));
    }

    void extract()
    {
        // Only 小北 has a memory code, STAR, which differs from both the id and the name, so a test
        // can tell which of them became the key.
        const QList<GroupMember> members { GroupMember {
                                               "m1", "小北", "STAR", std::nullopt, QString(), QString() },
            GroupMember { "m2", "小南", QString(), std::nullopt, QString(), QString() } };
        std::shared_ptr<AiProvider> provider = model.provider();
        // Waiting here means the work is done before a test calls stored(). Each call builds a new
        // GroupMemoryExtraction on the same store, where a second run can find the first one's
        // memory.
        await(GroupMemoryExtraction::queue(
            std::make_shared<GroupMemoryExtraction>(memories, repository), members, kGroup,
            QStringLiteral("dev-test"), [this] { ++changes; },
            { { QStringLiteral("我喜欢看星星"), QStringLiteral("小北") },
                { QStringLiteral("我也是"), QStringLiteral("小南") } },
            [provider]() -> QCoro::Task<std::shared_ptr<AiProvider>> { co_return provider; },
            QStringLiteral("聊聊爱好")));
    }

    QList<ImportantMemory> stored() { return await(memories->readAll(kGroup)); }

    di::ProviderContainer container;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::shared_ptr<ImportantMemoryStore> memories;
    std::shared_ptr<SettingsRepository> repository;
    ScriptedMemoryModel model;
    int changes = 0;
};

TEST_F(GroupMemoryExtractionTest, AMembersRoleMemoryIsKeyedByItsMemoryCode)
{
    // The spaces around 小北 must be ignored when the role is matched to a member; the second reply
    // below has none and leads to the same memory.
    model.answer(
        kExtract, fields(QStringLiteral("喜欢看星星"), QStringLiteral("role"), QStringLiteral(" 小北 ")));
    extract();
    ASSERT_EQ(stored().size(), 1);
    const ImportantMemory memory = stored().first();
    EXPECT_EQ(memory.summary(), QStringLiteral("【小北】喜欢看星星"));
    EXPECT_EQ(memory.scope(), QStringLiteral("role"));
    EXPECT_EQ(memory.scopeKey(), QStringLiteral("STAR"));
    EXPECT_TRUE(memory.tags().contains(QStringLiteral("群聊角色:小北")));
    // The exchange went to the model one line per answer.
    EXPECT_TRUE(model.prompts(kExtract).first().contains(QStringLiteral("小北: 我喜欢看星星\n小南: 我也是")));

    // The same memory again only counts as re-extracted.
    model.answer(
        kExtract, fields(QStringLiteral("喜欢看星星"), QStringLiteral("role"), QStringLiteral("小北")));
    extract();
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().reextractCount(), 1);
}

TEST_F(GroupMemoryExtractionTest, ARoleThatIsNoMemberMakesAGeneralMemory)
{
    // The reply asks for role scope, but 路人 matches no member, so the memory is kept as general
    // with an empty key instead of being lost.
    model.answer(
        kExtract, fields(QStringLiteral("群里周五聚餐"), QStringLiteral("role"), QStringLiteral("路人")));
    extract();
    ASSERT_EQ(stored().size(), 1);
    const ImportantMemory memory = stored().first();
    EXPECT_EQ(memory.summary(), QStringLiteral("【通用】群里周五聚餐"));
    EXPECT_EQ(memory.scope(), QStringLiteral("general"));
    EXPECT_EQ(memory.scopeKey(), QString());
    EXPECT_TRUE(memory.tags().contains(QStringLiteral("群聊通用")));
}

TEST_F(GroupMemoryExtractionTest, AWeakCandidateIsDropped)
{
    // An importance of 0.5 falls short, against the 0.9 that fields() writes, and nothing is
    // stored.
    model.answer(kExtract, QStringLiteral("IMPORTANCE: 0.5\nSUMMARY: 随便聊聊\nTAGS: a\nREASONING: x"));
    extract();
    EXPECT_TRUE(stored().isEmpty());
}

} // namespace
