/*
 * Waits for the settings repository, writes the policy through its preferences, then publishes it
 * to syncBehaviorProvider.
 */
#include "sync/save_default_sync_behavior.h"

#include "base/di/provider_container.h"
#include "providers/settings_providers.h"

QCoro::Task<void> saveDefaultSyncBehavior(di::ProviderContainer* container, SyncPolicy policy)
{
    auto reading = container->readAsync(settingsRepositoryProvider);
    const std::shared_ptr<SettingsRepository> repo = co_await std::move(reading);
    auto saving = saveSyncBehavior(repo->prefs(), policy);
    co_await std::move(saving);
    // Reached only after the write completes: an exception from either co_await leaves the
    // provider untouched.
    container->setState(syncBehaviorProvider, policy);
}
