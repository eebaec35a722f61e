/*
 * Checks the settings providers through a container in which just the secret protector is
 * replaced. One test reads the defaults; the other writes through the repository and shows that a
 * value already read stays as it was until its provider is invalidated. Invalidating the
 * repository also drops the values built on it. The reads are asynchronous and each is finished
 * with await before the next statement, so the order of write, invalidate and read is exact.
 */
#include "base/di/provider_container.h"
#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/secret_protector.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "support/qt_helpers.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<di::ProviderContainer> makeContainer()
{
    auto container = std::make_unique<di::ProviderContainer>();
    // The override is in place before the container is handed out, so no provider can have been
    // built on the default protector.
    container->overrideProvider(
        secretProtectorProvider, [](di::Ref) -> QCoro::Task<std::shared_ptr<SecretProtector>> {
            co_return AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
        });
    return container;
}

} // namespace

TEST(SettingsProviders, ExposeTheDefaults)
{
    auto c = makeContainer();
    EXPECT_EQ(await(c->readAsync(globalModelProvider)), "deepseek-flash");
    EXPECT_EQ(await(c->readAsync(chatRenderLimitProvider)), 20);
    EXPECT_EQ(await(c->readAsync(globalRolePromptProvider)), "");
    // An unset font reads as no value, while the unset role prompt above reads as an empty string.
    EXPECT_EQ(await(c->readAsync(fontUiProvider)), std::nullopt);
    EXPECT_EQ(await(c->readAsync(fontAiProvider)), std::nullopt);
    EXPECT_EQ(await(c->readAsync(fontUserProvider)), std::nullopt);
    EXPECT_EQ(await(c->readAsync(accentColorProvider)), std::nullopt);
    EXPECT_EQ(await(c->readAsync(themeModeProvider)), ThemeMode::system);
    EXPECT_EQ(await(c->readAsync(memoryBlacklistRawProvider)), "");
    EXPECT_EQ(await(c->readAsync(memorySettingsProvider)), MemorySettings {});
    const LocalIdentity identity = await(c->readAsync(localIdentityProvider));
    EXPECT_TRUE(identity.deviceId.startsWith("dev-"));
}

TEST(SettingsProviders, KeepTheirValueUntilTheCallerInvalidates)
{
    auto c = makeContainer();
    auto repo = await(c->readAsync(settingsRepositoryProvider));
    EXPECT_EQ(await(c->readAsync(themeModeProvider)), ThemeMode::system);
    // Compares the first eight characters, so the rest of the default name may vary.
    EXPECT_EQ(await(c->readAsync(localIdentityProvider)).deviceName.left(8), "Morrowin");

    EXPECT_TRUE(await(repo->setThemeMode(ThemeMode::dark)));
    // The name goes in with blanks around it; after the invalidation it is expected back without
    // them.
    EXPECT_TRUE(await(repo->setDeviceName(" 客厅 ")));
    EXPECT_TRUE(await(repo->saveFontRecord(
        "morrowick.font_user", jsonParse(SettingsRepository::encodeFontRecord("f", "p", "l")))));
    // A setter alone refreshes nothing.
    EXPECT_EQ(await(c->readAsync(themeModeProvider)), ThemeMode::system);

    c->invalidate(themeModeProvider);
    c->invalidate(localIdentityProvider);
    c->invalidate(fontProviderFor("morrowick.font_user"));
    EXPECT_EQ(await(c->readAsync(themeModeProvider)), ThemeMode::dark);
    EXPECT_EQ(await(c->readAsync(localIdentityProvider)).deviceName, QString::fromUtf8("客厅"));
    EXPECT_TRUE(await(c->readAsync(fontUserProvider)));
    // Addresses are compared because the lookup must return the provider object itself, not a
    // copy. An unknown key falls back to the UI font's provider.
    EXPECT_EQ(&fontProviderFor("morrowick.font_ai"), &fontAiProvider);
    EXPECT_EQ(&fontProviderFor("morrowick.font_other"), &fontUiProvider);

    // Rebuilding the repository rebuilds every provider built on it.
    EXPECT_EQ(await(c->readAsync(globalModelProvider)), "deepseek-flash");
    EXPECT_TRUE(await(repo->setGlobalModel("deepseek-chat")));
    c->invalidate(settingsRepositoryProvider);
    // Checked before the next read: the invalidation itself has to drop the dependent value.
    EXPECT_FALSE(c->hasValue(globalModelProvider));
    EXPECT_EQ(await(c->readAsync(globalModelProvider)), "deepseek-chat");
}
