/*
 * Builds the settings repository and the providers that each expose one setting from it. Fonts,
 * accent colour and theme take a repository over the preferences alone, while the others wait for
 * the full one, which also needs the secret store. The helpers watch through the caller's ref, so
 * each provider is tied to the stores it was read from. A new provider should use appearance()
 * only if its value needs no secret.
 */
#include "providers/settings_providers.h"

#include "base/di/provider_container.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"

namespace {

QCoro::Task<std::shared_ptr<SettingsRepository>> repository(di::Ref ref)
{
    std::shared_ptr<SettingsRepository> repo = co_await ref.watchAsync(settingsRepositoryProvider);
    co_return repo;
}

// Appearance lives in the preferences alone. Reading it does not wait for the secret store,
// so the root view draws its first frame in the user's theme and font before that store is
// opened (which creates or reads its key and decrypts every secret).
QCoro::Task<std::shared_ptr<SettingsRepository>> appearance(di::Ref ref)
{
    // The repository made here has a null secret store, so use it only for calls that stay within
    // the preferences. Each call makes a new one over the same shared store.
    std::shared_ptr<SharedPreferences> prefs = co_await ref.watchAsync(sharedPrefsProvider);
    co_return std::make_shared<SettingsRepository>(prefs, nullptr);
}

// The key is held by value because it is used only after the preferences have opened.
QCoro::Task<std::optional<Json>> fontOf(di::Ref ref, QString key)
{
    std::shared_ptr<SettingsRepository> repo = co_await appearance(ref);
    std::optional<Json> record = co_await repo->readFontRecord(key);
    co_return record;
}

} // namespace

const di::AsyncProvider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider(
    "settingsRepositoryProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<SettingsRepository>> {
        // The stores are awaited one after the other, and a failure of either fails this provider
        // and those waiting for it.
        std::shared_ptr<SharedPreferences> prefs = co_await ref.watchAsync(sharedPrefsProvider);
        std::shared_ptr<SecretStore> secrets = co_await ref.watchAsync(secretStoreProvider);
        co_return std::make_shared<SettingsRepository>(prefs, secrets);
    });

const di::AsyncProvider<LocalIdentity> localIdentityProvider(
    "localIdentityProvider", [](di::Ref ref) -> QCoro::Task<LocalIdentity> {
        std::shared_ptr<SettingsRepository> repo = co_await repository(ref);
        // May create the identity, so the first read of this provider is not necessarily a pure
        // read.
        LocalIdentity identity = co_await repo->loadOrCreateIdentity();
        co_return identity;
    });

const di::AsyncProvider<QString> globalModelProvider(
    "globalModelProvider", [](di::Ref ref) -> QCoro::Task<QString> {
        auto repo = co_await repository(ref);
        co_return repo->globalModel();
    });

const di::AsyncProvider<qint64> chatRenderLimitProvider(
    "chatRenderLimitProvider", [](di::Ref ref) -> QCoro::Task<qint64> {
        auto repo = co_await repository(ref);
        co_return repo->chatRenderLimit();
    });

const di::AsyncProvider<QString> globalRolePromptProvider(
    "globalRolePromptProvider", [](di::Ref ref) -> QCoro::Task<QString> {
        auto repo = co_await repository(ref);
        co_return repo->globalRolePrompt();
    });

// These three lambdas are no coroutines themselves; they pass on the task of fontOf, which owns
// its copy of the key.
const di::AsyncProvider<std::optional<Json>> fontUiProvider(
    "fontUiProvider", [](di::Ref ref) { return fontOf(ref, SettingsRepository::fontUiKey()); });
const di::AsyncProvider<std::optional<Json>> fontAiProvider(
    "fontAiProvider", [](di::Ref ref) { return fontOf(ref, SettingsRepository::fontAiKey()); });
const di::AsyncProvider<std::optional<Json>> fontUserProvider(
    "fontUserProvider", [](di::Ref ref) { return fontOf(ref, SettingsRepository::fontUserKey()); });

const di::AsyncProvider<std::optional<QColor>> accentColorProvider(
    "accentColorProvider", [](di::Ref ref) -> QCoro::Task<std::optional<QColor>> {
        auto repo = co_await appearance(ref);
        co_return repo->accentColor();
    });

const di::AsyncProvider<ThemeMode> themeModeProvider(
    "themeModeProvider", [](di::Ref ref) -> QCoro::Task<ThemeMode> {
        auto repo = co_await appearance(ref);
        co_return repo->themeMode();
    });

const di::AsyncProvider<QString> memoryBlacklistRawProvider(
    "memoryBlacklistRawProvider", [](di::Ref ref) -> QCoro::Task<QString> {
        auto repo = co_await repository(ref);
        // An absent value, or one that is not a string, becomes an empty text, so watchers cannot
        // tell "never set" from "set to nothing".
        co_return repo->prefs()->getString(SettingsRepository::memoryBlacklistKey()).value_or(QString());
    });

const di::AsyncProvider<MemorySettings> memorySettingsProvider(
    "memorySettingsProvider", [](di::Ref ref) -> QCoro::Task<MemorySettings> {
        auto repo = co_await repository(ref);
        co_return MemorySettings::fromPrefs(*repo->prefs());
    });

const di::AsyncProvider<std::optional<Json>>& fontProviderFor(const QString& key)
{
    if (key == SettingsRepository::fontAiKey())
        return fontAiProvider;
    if (key == SettingsRepository::fontUserKey())
        return fontUserProvider;
    // An unknown key ends up here without an error, so a further font key needs its own branch
    // above. The returned reference is to a global and stays valid.
    return fontUiProvider;
}
