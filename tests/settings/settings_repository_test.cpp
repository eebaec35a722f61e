/*
 * Checks the repository that turns raw preference values into typed settings and back. Most tests
 * work from both sides: they write through the repository and look at the stored key, or store a
 * raw value and read it through the repository. Absent values and values of the wrong kind read as
 * defaults, so a damaged preference does not stop the app. The API key takes a separate way
 * through the secret store, which keeps its data in the same preferences.
 */
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "settings/settings_repository.h"
#include "support/qt_helpers.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Builds the repository over the preferences file and a secret store whose key file is in the data
// root. The order of the members matters: they are initialised from top to bottom, and each uses
// those above it. Two fixtures in one test open the same file.
struct Fixture {
    std::shared_ptr<SharedPreferences> prefs = SharedPreferences::open(AppPaths::preferencesFile());
    std::shared_ptr<SecretStore> secrets
        = std::make_shared<PrefsSecretStore>(prefs, AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot()));
    SettingsRepository repo { prefs, secrets };
};

} // namespace

TEST(SettingsRepository, AbsentValuesReadAsTheirDefaults)
{
    Fixture f;
    const SettingsRepository& r = f.repo;
    EXPECT_EQ(r.globalModel(), "deepseek-flash");
    EXPECT_EQ(r.globalRolePrompt(), "");
    EXPECT_EQ(r.cachedDeepSeekModels(), QStringList());
    EXPECT_EQ(r.cachedCustomModels(), QStringList());
    EXPECT_EQ(r.memoryBlacklistRaw(), "");
    EXPECT_EQ(r.memoryBlacklist(), QStringList());
    EXPECT_EQ(r.memorySettings(), (MemorySettings { 0.5, 20, 0.5 }));
    EXPECT_EQ(r.lastAutoCurateMs("c"), 0);
    // The cursor and the anchor have no value at all when absent, so a stored cursor of 0 can be
    // told from none. The time of the last curation reads as 0 instead.
    EXPECT_EQ(r.memoryCursor("c"), std::nullopt);
    EXPECT_EQ(r.slideAnchor("c"), std::nullopt);
    EXPECT_EQ(r.chatRenderLimit(), 20);
    EXPECT_EQ(r.accentColor(), std::nullopt);
    EXPECT_EQ(r.themeMode(), ThemeMode::system);
    EXPECT_EQ(await(r.readFontRecord("morrowick.font_ui")), std::nullopt);
    EXPECT_FALSE(r.isApiKeyConfigured());
    EXPECT_EQ(r.loadAiServiceConfig(), AiServiceConfig {});
}

TEST(SettingsRepository, ValuesOfTheWrongKindReadAsDefaults)
{
    Fixture f;
    ASSERT_TRUE(await(f.prefs->setInt("morrowick.default_model", 7)));
    // Text that looks like a number is not converted: the limit stays at 20 and does not become
    // 50.
    ASSERT_TRUE(await(f.prefs->setString("morrowick.chat_render_limit", "50")));
    ASSERT_TRUE(await(f.prefs->setString("morrowick.accent_color", "#ff0000")));
    ASSERT_TRUE(await(f.prefs->setBool("morrowick.theme_mode", true)));
    ASSERT_TRUE(await(f.prefs->setString("morrowick.cached_model_ids", "deepseek-chat")));
    // A fractional number is not cut to 1 either; it counts as the wrong kind and reads as 0.
    ASSERT_TRUE(await(f.prefs->setDouble("morrowick.memory.auto_curate_last.c", 1.5)));
    ASSERT_TRUE(await(f.prefs->setString("morrowick.memory_cursor.c", "12")));
    EXPECT_EQ(f.repo.globalModel(), "deepseek-flash");
    EXPECT_EQ(f.repo.chatRenderLimit(), 20);
    EXPECT_EQ(f.repo.accentColor(), std::nullopt);
    EXPECT_EQ(f.repo.themeMode(), ThemeMode::system);
    EXPECT_EQ(f.repo.cachedDeepSeekModels(), QStringList());
    EXPECT_EQ(f.repo.lastAutoCurateMs("c"), 0);
    EXPECT_EQ(f.repo.memoryCursor("c"), std::nullopt);
}

TEST(SettingsRepository, TextSettingsAreTrimmed)
{
    Fixture f;
    EXPECT_TRUE(await(f.repo.setGlobalModel("  deepseek-chat ")));
    EXPECT_EQ(f.prefs->getString("morrowick.default_model"), "deepseek-chat");
    // Stored directly, past the setter, to show that reading trims as well as writing.
    ASSERT_TRUE(await(f.prefs->setString("morrowick.default_model", " custom-x  ")));
    EXPECT_EQ(f.repo.globalModel(), "custom-x");
    // Blank text counts as absent once trimmed, so the default model comes back.
    ASSERT_TRUE(await(f.prefs->setString("morrowick.default_model", " \t ")));
    EXPECT_EQ(f.repo.globalModel(), "deepseek-flash");

    EXPECT_TRUE(await(f.repo.setGlobalRolePrompt("\n 你是助手 \n")));
    EXPECT_EQ(f.prefs->getString("morrowick.global_system_prompt"), QString::fromUtf8("你是助手"));
    EXPECT_TRUE(await(f.repo.setDeviceName("  书房  ")));
    EXPECT_EQ(f.prefs->getString("morrowick.device_name"), QString::fromUtf8("书房"));

    // The blacklist keeps what the user typed.
    EXPECT_TRUE(await(f.repo.setMemoryBlacklistRaw(" a ||| b ")));
    EXPECT_EQ(f.repo.memoryBlacklistRaw(), " a ||| b ");
    // Only the parsed list is split at the bars and trimmed.
    EXPECT_EQ(f.repo.memoryBlacklist(), (QStringList { "a", "b" }));
}

TEST(SettingsRepository, CustomModelsFallBackToTheOfficialList)
{
    Fixture f;
    EXPECT_TRUE(await(f.repo.setCachedDeepSeekModels({ "deepseek-chat", "deepseek-reasoner" })));
    // An empty custom list counts as none, so reading it gives the official list just saved.
    EXPECT_TRUE(await(f.repo.setCachedCustomModels({})));
    EXPECT_EQ(f.repo.cachedCustomModels(), (QStringList { "deepseek-chat", "deepseek-reasoner" }));
    EXPECT_TRUE(await(f.repo.setCachedCustomModels({ "qwen" })));
    EXPECT_EQ(f.repo.cachedCustomModels(), QStringList { "qwen" });
}

TEST(SettingsRepository, AutoCurateCounterAndCursors)
{
    Fixture f;
    EXPECT_EQ(await(f.repo.incrementAutoCurateCount("c1")), 1);
    EXPECT_EQ(f.prefs->getInt("morrowick.memory.auto_curate_count.c1"), 1);

    // Two increments in flight at once both count.
    auto a = f.repo.incrementAutoCurateCount("c1");
    // Started before the first has been awaited. If each merely read the count and wrote it back,
    // both could read 1 and return 2; the second has to see the first one's result and return 3.
    auto b = f.repo.incrementAutoCurateCount("c1");
    EXPECT_EQ(await(std::move(a)), 2);
    EXPECT_EQ(await(std::move(b)), 3);

    // A reset does two things: it sets the count to zero and records the given time as the last
    // curation. Counting then starts again at 1.
    EXPECT_TRUE(await(f.repo.resetAutoCurate("c1", 1700000000000LL)));
    EXPECT_EQ(f.prefs->getInt("morrowick.memory.auto_curate_count.c1"), 0);
    EXPECT_EQ(f.repo.lastAutoCurateMs("c1"), 1700000000000LL);
    EXPECT_EQ(await(f.repo.incrementAutoCurateCount("c1")), 1);
    // Both values are kept for each conversation, so resetting c1 leaves c2 untouched.
    EXPECT_EQ(f.repo.lastAutoCurateMs("c2"), 0);
    // A curation dated past now plus the allowed skew (a package from a device whose clock runs
    // ahead) holds none off here.
    EXPECT_TRUE(await(f.repo.resetAutoCurate("c2", 253402300799999LL)));
    EXPECT_EQ(f.repo.lastAutoCurateMs("c2"), 0);

    EXPECT_TRUE(await(f.repo.setMemoryCursor("c1", 42)));
    EXPECT_EQ(f.repo.memoryCursor("c1"), 42);
    EXPECT_TRUE(await(f.repo.setSlideAnchor("c1", " msg-1 ")));
    // The anchor keeps its blanks, unlike the text settings.
    EXPECT_EQ(f.repo.slideAnchor("c1"), " msg-1 ");
    EXPECT_EQ(f.prefs->getString("morrowick.slide_anchor.c1"), " msg-1 ");
}

TEST(SettingsRepository, AccentColourThemeAndSyncMode)
{
    Fixture f;
    EXPECT_TRUE(await(f.repo.setAccentColor(QColor(0x12, 0x34, 0x56, 0x80))));
    // Stored as alpha, red, green, blue from the highest byte down, and as a positive number
    // although the top bit is set.
    EXPECT_EQ(f.prefs->getInt("morrowick.accent_color"), 0x80123456LL);
    EXPECT_EQ(f.repo.accentColor(), QColor(0x12, 0x34, 0x56, 0x80));
    // The same kind of colour stored as a signed 32-bit number: 0xFF00FF00 becomes -16711936.
    // Reading has to use the low 32 bits to get opaque green back.
    ASSERT_TRUE(await(f.prefs->setInt("morrowick.accent_color", qint64(qint32(0xFF00FF00)))));
    EXPECT_EQ(f.repo.accentColor(), QColor(0, 0xFF, 0, 0xFF));
    // No colour removes the key instead of storing a marker, so the setting reads as absent again.
    EXPECT_TRUE(await(f.repo.setAccentColor(std::nullopt)));
    EXPECT_FALSE(f.prefs->containsKey("morrowick.accent_color"));

    struct Case {
        const char* stored;
        ThemeMode mode;
    };
    // The match is exact, capitals included: Dark is not known and falls back to the system theme.
    const Case themes[] = { { "light", ThemeMode::light }, { "dark", ThemeMode::dark },
        { "Dark", ThemeMode::system }, { "system", ThemeMode::system }, { "", ThemeMode::system } };
    for (const Case& c : themes) {
        ASSERT_TRUE(await(f.prefs->setString("morrowick.theme_mode", c.stored)));
        EXPECT_EQ(f.repo.themeMode(), c.mode) << c.stored;
    }
    EXPECT_TRUE(await(f.repo.setThemeMode(ThemeMode::dark)));
    EXPECT_EQ(f.prefs->getString("morrowick.theme_mode"), "dark");

    PlatformComplianceConfig noCloud;
    noCloud.cloudSyncAllowed = false;
    // Where cloud sync is not allowed, a request for it is stored as p2p. The call still reports
    // success, so the caller cannot tell from the result that the mode was changed.
    EXPECT_TRUE(await(f.repo.setSyncMode(SyncMode::cos, noCloud)));
    EXPECT_EQ(f.prefs->getString("morrowick.sync_mode"), "p2p");
    EXPECT_TRUE(await(f.repo.setSyncMode(SyncMode::cos, PlatformComplianceConfig::current())));
    EXPECT_EQ(f.prefs->getString("morrowick.sync_mode"), "cos");
    EXPECT_TRUE(await(f.repo.setSyncMode(SyncMode::p2p, PlatformComplianceConfig::current())));
    EXPECT_EQ(f.prefs->getString("morrowick.sync_mode"), "p2p");
}

TEST(SettingsRepository, FontRecords)
{
    Fixture f;
    const QString encoded = SettingsRepository::encodeFontRecord("custom_1", "/gone/font.ttf", "霞鹜");
    // The text is compared whole, so the order of the fields is part of the format.
    EXPECT_EQ(encoded, QString::fromUtf8(R"({"family":"custom_1","path":"/gone/font.ttf","label":"霞鹜"})"));

    EXPECT_TRUE(await(f.repo.saveFontRecord("morrowick.font_ai", jsonParse(encoded))));
    EXPECT_EQ(f.prefs->getString("morrowick.font_ai"), encoded);
    // The file is gone, but the choice is still returned.
    const auto record = await(f.repo.readFontRecord("morrowick.font_ai"));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["family"], "custom_1");

    // In turn: a missing label, a label that is no text, a list instead of an object, and broken
    // JSON. Each reads as no font, without an exception.
    const char* unreadable[] = {
        R"({"family":"f","path":"p"})",
        R"({"family":"f","path":"p","label":3})",
        R"(["f","p","l"])",
        "{",
    };
    for (const char* text : unreadable) {
        ASSERT_TRUE(await(f.prefs->setString("morrowick.font_user", QString::fromUtf8(text))));
        EXPECT_EQ(await(f.repo.readFontRecord("morrowick.font_user")), std::nullopt) << text;
    }
    // Saving is stricter than reading: a record without its fields is refused with an exception,
    // so it does not reach the preferences.
    EXPECT_THROW(await(f.repo.saveFontRecord("morrowick.font_user", Json::object())), std::invalid_argument);
    EXPECT_TRUE(await(f.repo.saveFontRecord("morrowick.font_ai", std::nullopt)));
    EXPECT_FALSE(f.prefs->containsKey("morrowick.font_ai"));
}

TEST(SettingsRepository, AiServiceConfigGoesThroughTheSecretStore)
{
    Fixture f;
    EXPECT_TRUE(await(f.repo.saveAiServiceConfig({ "", " sk-repo-secret ", "DeepSeek 官方" })));
    EXPECT_TRUE(f.repo.isApiKeyConfigured());
    // The key comes back without the blanks it was saved with.
    EXPECT_EQ(f.repo.loadAiServiceConfig().apiKey, "sk-repo-secret");
    EXPECT_TRUE(f.repo.loadAiServiceConfig().isDeepSeek());
    // Reads the raw file, not the repository, to see that the key is not written there as plain
    // text.
    QFile file(AppPaths::preferencesFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("sk-repo-secret"));

    // A key supplied by the saved endpoint list counts as configured.
    Fixture other;
    // Both fixtures share one file, so the key saved above has to go first. Otherwise it would
    // make the last check pass without the endpoint list.
    await(other.prefs->clear());
    ASSERT_TRUE(await(other.prefs->setString(
        "morrowick.ai_endpoints.v1", R"([{"name":"R","baseUrl":"https://r.example","apiKey":"sk-list"}])")));
    EXPECT_TRUE(other.repo.isApiKeyConfigured());
}
