/*
 * Exercises how saved settings turn into an AI client, a model list and an account balance. A
 * local HTTP server plays the official service, and also a custom one when its address is saved as
 * the base URL. The container builds these values when they are read, so a test first prepares the
 * server's replies and the settings and then reads the providers. The fixture supplies the
 * compliance settings, which lets a test demand consent for each recipient.
 */
#include "ai/deepseek_provider.h"
#include "ai/generic_open_ai_compatible_provider.h"
#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "features/chat/application/chat_controller.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// Tries the concrete client types in turn. A null pointer or another type gives an empty string,
// which matches no model expected below.
QString modelOf(const std::shared_ptr<AiProvider>& client)
{
    if (auto deepSeek = std::dynamic_pointer_cast<DeepSeekProvider>(client))
        return deepSeek->model();
    if (auto generic = std::dynamic_pointer_cast<GenericOpenAiCompatibleProvider>(client))
        return generic->model();
    return QString();
}

QStringList idsOf(const QList<ModelInfo>& catalog)
{
    QStringList ids;
    for (const ModelInfo& info : catalog)
        ids.append(info.id);
    return ids;
}

class AiProvidersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // Clients of the official service take their address from this environment, so their
        // requests go to the local server.
        container.overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), AiTimeouts {} };
        });
        // The member is copied when the provider is built, so a test has to change it before
        // anything reads that provider.
        container.overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
    }

    std::shared_ptr<SettingsRepository> repository()
    {
        return await(container.readAsync(settingsRepositoryProvider));
    }
    // An empty base URL stands for the official service, and a given one for a custom service.
    // Waiting for the save makes sure that later reads see the new settings.
    void configure(const QString& key, const QString& baseUrl = QString())
    {
        await(saveApiService(&container, AiServiceConfig { baseUrl, key, QString() }));
    }
    std::shared_ptr<AiProvider> defaultClient() { return await(container.readAsync(aiProviderProvider)); }

    LocalAiServer server;
    PlatformComplianceConfig compliance;
    // Declared last and so destroyed first: the overrides above hold a pointer to the fixture and
    // use the server and the compliance settings.
    di::ProviderContainer container;
};

TEST_F(AiProvidersTest, TheDefaultClientUsesTheCanonicalDefaultModel)
{
    configure(QStringLiteral("sk-1"));
    // The default client has to turn this stored name into "deepseek-flash", whereas
    // "deepseek-chat", asked for by name below, stays as it is.
    await(repository()->setGlobalModel(QStringLiteral("deepseek-v4-flash")));
    // The model was written straight to the repository, so a value the provider may already hold
    // has to be dropped before the client is read.
    container.invalidate(globalModelProvider);

    EXPECT_EQ(modelOf(defaultClient()), QStringLiteral("deepseek-flash"));
    EXPECT_EQ(modelOf(await(aiProviderForModel(&container, QStringLiteral("deepseek-chat")))),
        QStringLiteral("deepseek-chat"));
}

TEST_F(AiProvidersTest, ACustomServiceServesEveryConversationWithAListedModel)
{
    server.setStanding(QStringLiteral("/models"),
        LocalAiResponse::json(Json::parse(R"({"data":[{"id":"qwen-max"},{"id":"qwen-plus"}]})")));
    configure(QStringLiteral("sk-1"), server.baseUrl());

    const auto client = defaultClient();
    // No model was chosen, so the first entry of the service's list is used.
    EXPECT_EQ(modelOf(client), QStringLiteral("qwen-max"));
    // Shared pointers compare by address, so this expects the very same client. Asking for
    // "qwen-plus" does not create a second one, and the model stays "qwen-max".
    EXPECT_EQ(await(aiProviderForModel(&container, QStringLiteral("qwen-plus"))), client);
    EXPECT_EQ(repository()->cachedCustomModels(),
        (QStringList { QStringLiteral("qwen-max"), QStringLiteral("qwen-plus") }));
    EXPECT_FALSE(await(container.readAsync(balanceProvider)).has_value());
}

TEST_F(AiProvidersTest, ACustomServiceWithoutAListFallsBackToTheOfficialCache)
{
    // Status 500 makes the listing fail, which leaves the names cached for the official service as
    // the only ones to choose from.
    server.setStanding(
        QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"error":"nope"})"), 500));
    await(repository()->setCachedDeepSeekModels({ QStringLiteral("deepseek-chat") }));
    configure(QStringLiteral("sk-1"), server.baseUrl());

    EXPECT_EQ(idsOf(await(container.readAsync(modelCatalogProvider))),
        QStringList { QStringLiteral("deepseek-chat") });
    EXPECT_EQ(modelOf(defaultClient()), QStringLiteral("deepseek-chat"));
}

TEST_F(AiProvidersTest, WithoutConsentNothingIsAskedAndRequestsAreRefused)
{
    // Set before the first read of the provider. No recipient has been allowed yet, so the
    // official service counts as refused from the start.
    compliance.perRecipientConsent = true;
    await(repository()->setCachedDeepSeekModels({ QStringLiteral("deepseek-x") }));
    configure(QStringLiteral("sk-1"));

    const QStringList ids = idsOf(await(container.readAsync(modelCatalogProvider)));
    // The cached name is the last of five, so the other four entries are available without asking
    // the service.
    EXPECT_EQ(ids.size(), 5);
    EXPECT_EQ(ids.last(), QStringLiteral("deepseek-x"));
    EXPECT_FALSE(await(container.readAsync(balanceProvider)).has_value());
    EXPECT_THROW(await(defaultClient()->sendMessage(
                     { AiMessage { QStringLiteral("user"), QStringLiteral("hi"), {} } })),
        std::exception);
    // The refusal has to come before anything is sent: the catalog, the balance and the chat
    // message together must leave no request at the server.
    EXPECT_TRUE(server.requests().isEmpty());

    // Consent given later reaches the clients already built.
    await(repository()->setDataRecipientAllowed(DataRecipient::deepSeek, true));
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("hi"))));
    EXPECT_EQ(await(defaultClient()->sendMessage(
                        { AiMessage { QStringLiteral("user"), QStringLiteral("hi"), {} } }))
                  .content,
        QStringLiteral("hi"));
}

TEST_F(AiProvidersTest, TheBalanceAndTheLiveModelListComeFromTheService)
{
    server.setStanding(QStringLiteral("/user/balance"),
        LocalAiResponse::json(Json::parse(
            R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"12.50"}]})")));
    server.setStanding(
        QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"data":[{"id":"deepseek-new"}]})")));
    configure(QStringLiteral("sk-1"));

    const auto balance = await(container.readAsync(balanceProvider));
    ASSERT_TRUE(balance.has_value());
    // The currency code CNY becomes the sign ¥, and the amount keeps both decimals of the text
    // "12.50".
    EXPECT_EQ(balance->display(), QStringLiteral("¥12.50"));
    EXPECT_EQ(idsOf(await(container.readAsync(modelCatalogProvider))).last(), QStringLiteral("deepseek-new"));
    // Once the catalog has been read, the names sent by the service are cached, and only those;
    // the cache can then serve when the service is not asked.
    EXPECT_EQ(repository()->cachedDeepSeekModels(), QStringList { QStringLiteral("deepseek-new") });
}

} // namespace
