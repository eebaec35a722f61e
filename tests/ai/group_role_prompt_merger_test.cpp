/*
 * Merges group role prompts against a local HTTP server and a test database, and tells a cached
 * result from a fresh one by counting the requests at the chat path. A merge trims and
 * de-duplicates its prompts, looks in a JSON object kept in shared preferences, then asks the
 * model, and joins the prompts itself when no usable answer comes. The fixture starts the server
 * before the container is given its address, and saves the API service last, once the overrides
 * are in place.
 */
#include "ai/group_role_prompt_merger.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "platform/shared_preferences.h"
#include "providers/ai_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"

#include <gtest/gtest.h>

namespace {

const QString kPath = QStringLiteral("/chat/completions");
const QString kA = QStringLiteral("你是一只猫，说话带喵。");
const QString kB = QStringLiteral("你叫小北，喜欢天文。");

// The container comes as a QPointer by value, so the coroutine frame holds its own copy while it
// is suspended.
QCoro::Task<std::shared_ptr<AiProvider>> readDefaultClient(QPointer<di::ProviderContainer> container)
{
    auto reading = container->readAsync(aiProviderProvider);
    std::shared_ptr<AiProvider> client = co_await std::move(reading);
    co_return client;
}

class GroupRolePromptMergerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-merge"));
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), AiTimeouts {} };
        });
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-merge"), QString() }));
    }

    // A new merger is built for each call, so a result met again on a second call cannot come from
    // a member of the first; it has to come from what the container holds.
    QString merge(const QStringList& prompts)
    {
        QPointer<di::ProviderContainer> source(container.get());
        GroupRolePromptMerger merger(container.get(), [source]() { return readDefaultClient(source); });
        return await(merger.merge(prompts));
    }

    std::shared_ptr<SharedPreferences> prefs() { return await(container->readAsync(sharedPrefsProvider)); }

    // Members are destroyed in reverse order, so the container goes before the log, the database
    // and the server that its overrides refer to.
    LocalAiServer server;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
};

TEST_F(GroupRolePromptMergerTest, MergesADistinctSetOnceWhateverItsOrder)
{
    server.enqueue(
        kPath, LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("  合并后的角色  "))));

    // Four inputs make two prompts: the padded copy of kA equals the first after trimming, and the
    // empty one drops out. The padding of the model's answer is trimmed too.
    EXPECT_EQ(merge({ kA, QStringLiteral("  ") + kA + QStringLiteral("\n"), QString(), kB }),
        QStringLiteral("合并后的角色"));
    ASSERT_EQ(server.requestsTo(kPath).size(), 1);
    const Json request = server.requestsTo(kPath).first().json();
    EXPECT_EQ(request.at("messages").size(), 2u);
    EXPECT_EQ(request.at("messages").at(0).at("role").get<std::string>(), "system");
    EXPECT_TRUE(QString::fromStdString(request.at("messages").at(0).at("content").get<std::string>())
                    .startsWith(QStringLiteral("你是提示词整合专家。")));
    // Blocks are numbered after duplicates are gone, so kB, fourth in the input, becomes prompt 2.
    EXPECT_EQ(QString::fromStdString(request.at("messages").at(1).at("content").get<std::string>()),
        QStringLiteral("【提示词 1】\n") + kA + QStringLiteral("\n\n【提示词 2】\n") + kB);
    EXPECT_DOUBLE_EQ(request.at("temperature").get<double>(), 0.3);
    // at() throws on a missing key, so contains() has to be asked first; an absent flag and a
    // false one both pass.
    EXPECT_FALSE(request.contains("stream") && request.at("stream").get<bool>());

    // The same set in the other order is read from the cache.
    EXPECT_EQ(merge({ kB, kA }), QStringLiteral("合并后的角色"));
    EXPECT_EQ(server.requestsTo(kPath).size(), 1);

    // The whole cache is one JSON object under one preference key, with the merged text stored by
    // cache key.
    const Json cache = jsonParse(*prefs()->getString(GroupRolePromptMerger::cachePreferenceKey));
    const std::string key = GroupRolePromptMerger::cacheKey({ kA, kB }).toStdString();
    EXPECT_EQ(cache.at(key).get<std::string>(), "合并后的角色");
    EXPECT_EQ(GroupRolePromptMerger::cacheKey({ kA, kB }), GroupRolePromptMerger::cacheKey({ kB, kA }));
    EXPECT_EQ(GroupRolePromptMerger::cacheKey({ kA, kB }).size(), 32);
}

TEST_F(GroupRolePromptMergerTest, ASinglePromptNeedsNeitherCacheNorModel)
{
    // One distinct prompt comes back trimmed, and none at all gives an empty string.
    EXPECT_EQ(merge({ kA, QStringLiteral(" ") + kA }), kA);
    EXPECT_EQ(merge({ QStringLiteral(" "), QString() }), QString());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(prefs()->containsKey(GroupRolePromptMerger::cachePreferenceKey));
}

TEST_F(GroupRolePromptMergerTest, AnUnreachableModelGivesTheJoinWhichIsCachedToo)
{
    server.setStanding(kPath, LocalAiResponse::json(Json::parse(R"({"error":{"message":"down"}})"), 500));

    const QString joined = kA + QStringLiteral("\n\n---\n\n") + kB;
    EXPECT_EQ(merge({ kA, kB }), joined);
    // The client may ask more than once before giving up, so the count is noted here and compared
    // later instead of being fixed at 1.
    const qsizetype asked = server.requestsTo(kPath).size();
    EXPECT_GE(asked, 1);
    // A join rebuilt from this call's order would begin with kB; getting kA first, with no further
    // request, shows the stored join was read.
    EXPECT_EQ(merge({ kB, kA }), joined);
    EXPECT_EQ(server.requestsTo(kPath).size(), asked);
}

TEST_F(GroupRolePromptMergerTest, AnEmptyAnswerAlsoGivesTheJoin)
{
    // This answer is a success with nothing but spaces, which trims to empty and is treated like a
    // failed call.
    server.enqueue(kPath, LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("   "))));
    EXPECT_EQ(merge({ kA, kB }), kA + QStringLiteral("\n\n---\n\n") + kB);
}

TEST_F(GroupRolePromptMergerTest, CachedValuesAreReadInTheirTextFormAndBrokenCachesAreEmpty)
{
    const std::string key = GroupRolePromptMerger::cacheKey({ kA, kB }).toStdString();
    Json cache = Json::object();
    // A number where text is expected is still a hit: 42 comes back as "42" and the model is not
    // asked.
    cache[key] = 42;
    cache["other"] = "kept";
    await(
        prefs()->setString(GroupRolePromptMerger::cachePreferenceKey, QString::fromStdString(cache.dump())));
    EXPECT_EQ(merge({ kA, kB }), QStringLiteral("42"));
    EXPECT_TRUE(server.requests().isEmpty());

    // Valid JSON that is not an object counts as an empty cache, so the model is asked and the
    // value is replaced by a proper object.
    await(prefs()->setString(GroupRolePromptMerger::cachePreferenceKey, QStringLiteral("[1, 2]")));
    server.enqueue(kPath, LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("新的"))));
    EXPECT_EQ(merge({ kA, kB }), QStringLiteral("新的"));
    EXPECT_EQ(server.requestsTo(kPath).size(), 1);
    const Json written = jsonParse(*prefs()->getString(GroupRolePromptMerger::cachePreferenceKey));
    EXPECT_TRUE(written.is_object());
    EXPECT_EQ(written.at(key).get<std::string>(), "新的");
}

} // namespace
