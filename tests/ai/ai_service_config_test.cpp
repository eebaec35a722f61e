/*
 * Pins down how the AI service settings are cleaned, stored and read back. Saving puts the base
 * URL in the preferences and the key in the secret store. Loading reads both and, when no base URL
 * is configured, turns to the first entry of the stored endpoint list. The storage tests share one
 * preferences file, so values stay visible from one case to the next until cleared.
 */
#include "ai/ai_endpoint.h"
#include "ai/ai_service_config.h"
#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// prefs must stay declared before secrets: members are initialised in declaration order, and the
// secret store is built on the opened preferences.
struct Stores {
    std::shared_ptr<SharedPreferences> prefs = SharedPreferences::open(AppPaths::preferencesFile());
    std::shared_ptr<SecretStore> secrets
        = std::make_shared<PrefsSecretStore>(prefs, AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot()));
};

} // namespace

TEST(AiServiceConfig, NormalisesTheBaseUrl)
{
    EXPECT_EQ((AiServiceConfig { "  https://api.example.com/v1// ", "", "" }).normalizedBaseUrl(),
        "https://api.example.com/v1");
    // Outer blanks have to go before the trailing slashes can be stripped; the two slashes after
    // the scheme are not trailing and stay.
    EXPECT_EQ((AiEndpoint { "n", " http://h/// ", "", {} }).normalizedBaseUrl(), "http://h");
    EXPECT_FALSE((AiEndpoint { "n", " / ", "", {} }).isValid());
}

TEST(AiServiceConfig, RecognisesTheOfficialServiceByItsHost)
{
    struct Case {
        const char* url;
        bool deepSeek;
    };
    // A blank URL counts as the official service, and neither scheme nor letter case matters. The
    // rejected URLs carry the official name as a subdomain prefix, in the path, before an "@"
    // (user info, not host) or in the query, so a plain substring search would fail here.
    const Case cases[] = {
        { "", true },
        { "   ", true },
        { "https://api.deepseek.com", true },
        { "https://API.DeepSeek.com/v1/", true },
        { "api.deepseek.com", true },
        { "https://api.deepseek.com.evil.example/v1", false },
        { "https://evil.example/api.deepseek.com", false },
        { "https://api.deepseek.com@evil.example/", false },
        { "https://evil.example/?u=https://api.deepseek.com", false },
        { "https://api.siliconflow.cn/v1", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ((AiServiceConfig { c.url, "", "" }).isDeepSeek(), c.deepSeek) << c.url;
}

TEST(AiServiceConfig, SavesTheKeyAsASecretAndLoadsItBack)
{
    Stores s;
    const AiServiceConfig config { "  https://api.siliconflow.cn/v1 ", " sk-abc ", " 硅基流动 " };
    EXPECT_TRUE(await(config.save(s.prefs, s.secrets)));
    const AiServiceConfig loaded = AiServiceConfig::load(*s.prefs, *s.secrets);
    EXPECT_EQ(loaded, (AiServiceConfig { "https://api.siliconflow.cn/v1", "sk-abc", "硅基流动" }));
    EXPECT_FALSE(loaded.isDeepSeek());
    EXPECT_EQ(s.prefs->getString("morrowick.api_base_url"), "https://api.siliconflow.cn/v1");

    QFile file(AppPaths::preferencesFile());
    // This has to be an assertion: an unopened file reads as empty, and the check below would then
    // pass without proving anything.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("sk-abc"));
}

TEST(AiServiceConfig, FallsBackToTheFirstSavedEndpointOnly)
{
    struct Case {
        const char* name;
        const char* endpoints;
        AiServiceConfig expected;
    };
    // The secret "sk-secret" is present in every case, so an expected key of "sk-relay" shows that
    // the entry's key replaced it. The relay URL is expected with its blanks: load hands it on as
    // stored, and trimming is left to normalizedBaseUrl.
    const Case cases[] = {
        { "no list", nullptr, { "", "sk-secret", "" } },
        { "valid first",
            R"([{"name":"Relay","baseUrl":" https://relay.example/v1 ","apiKey":"sk-relay","models":["m"]}])",
            { " https://relay.example/v1 ", "sk-relay", "Relay" } },
        { "empty key keeps the secret", R"([{"name":"","baseUrl":"https://relay.example","apiKey":""}])",
            { "https://relay.example", "sk-secret", "" } },
        { "blank first is invalid, second unused",
            R"([{"name":"A","baseUrl":"  ","apiKey":"k"},{"name":"B","baseUrl":"https://b.example","apiKey":"kb"}])",
            { "", "sk-secret", "" } },
        { "not json", "[{", { "", "sk-secret", "" } },
        { "not a list", R"({"baseUrl":"https://x"})", { "", "sk-secret", "" } },
        { "first not an object", R"(["https://x",{"baseUrl":"https://y"}])", { "", "sk-secret", "" } },
        { "null members", R"([{"name":null,"baseUrl":"https://n.example","apiKey":null,"models":null}])",
            { "https://n.example", "sk-secret", "" } },
    };
    for (const Case& c : cases) {
        Stores s;
        await(s.secrets->write(SecretStore::deepSeekApiKey(), "sk-secret"));
        if (c.endpoints) {
            ASSERT_TRUE(
                await(s.prefs->setString("morrowick.ai_endpoints.v1", QString::fromUtf8(c.endpoints))));
        }
        EXPECT_EQ(AiServiceConfig::load(*s.prefs, *s.secrets), c.expected) << c.name;
        if (c.endpoints) { // the stored list is never rewritten
            EXPECT_EQ(s.prefs->getString("morrowick.ai_endpoints.v1"), QString::fromUtf8(c.endpoints));
        }
        // Each case opens the same file, so a list left here would still be found by the next
        // case.
        await(s.prefs->clear());
    }

    // A configured base URL ignores the list.
    Stores s;
    ASSERT_TRUE(await(s.prefs->setString("morrowick.api_base_url", "https://own.example")));
    ASSERT_TRUE(
        await(s.prefs->setString("morrowick.ai_endpoints.v1", R"([{"baseUrl":"https://relay.example"}])")));
    EXPECT_EQ(AiServiceConfig::load(*s.prefs, *s.secrets).baseUrl, "https://own.example");
}

TEST(AiEndpoint, JsonForm)
{
    const AiEndpoint e { "名", "https://x", "k", { "a", "b" } };
    EXPECT_EQ(jsonDump(e.toJson()), R"({"name":"名","baseUrl":"https://x","apiKey":"k","models":["a","b"]})");
    EXPECT_EQ(AiEndpoint::fromJson(e.toJson()), e);
    // Reading is lenient about members: the number 5 becomes "5" and missing ones become empty.
    // Only a top level that is no object throws.
    EXPECT_EQ(AiEndpoint::fromJson(jsonParse(QStringLiteral(R"({"name":5,"models":[1,"m"]})"))),
        (AiEndpoint { "5", "", "", { "1", "m" } }));
    EXPECT_THROW(AiEndpoint::fromJson(jsonParse(QStringLiteral("[]"))), std::invalid_argument);
}
