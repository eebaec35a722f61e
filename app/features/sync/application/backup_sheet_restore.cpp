#include "features/sync/application/backup_sheet_restore.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "sync/backup_service.h"
#include "sync/sync_policy.h"

#include <QPointer>

#include <optional>
#include <utility>

QCoro::Task<void> restoreFromBackupSheet(di::ProviderContainer* containerPtr, BackupEntry entry)
{
    QPointer<di::ProviderContainer> container = containerPtr;
    std::shared_ptr<SharedPreferences> prefs;
    // The behaviour stored and in use before the pause, while it is to be put back.
    std::optional<std::pair<SyncPolicy, SyncPolicy>> pausedFrom;
    std::exception_ptr failure;
    try {
        // Both sync paths pause before anything is replaced and stay paused until the user
        // chooses again: a sync starting between the restore and the pause (or a crash there)
        // would merge the newer versions right back over the restored rows.
        auto repoReading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(repoReading);
        prefs = repo->prefs();
        pausedFrom.emplace(loadSyncBehavior(*prefs), container->read(syncBehaviorProvider));
        container->setState(syncBehaviorProvider, SyncPolicy::none);
        auto pausing = saveSyncBehavior(prefs, SyncPolicy::none);
        co_await std::move(pausing);
        auto reading = container->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> service = co_await std::move(reading);
        // The current data is only replaced once its own backup exists: the dialog promises it.
        // This device's deletion log stays whole: what the restore brings back is a write of this
        // device that no deletion recorded before has seen, and a deletion made since the backup
        // of something the backup lacks must still keep it from coming back from a peer.
        auto restoring = service->restore(entry.path, true, RestoredDeletionLog::keepLocal(), true);
        co_await std::move(restoring);
        pausedFrom.reset();
        // Every store and screen opens the restored data again, whether or not the sheet is
        // still shown.
        if (container)
            container->invalidate(databaseProvider);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing was replaced: sync goes on as the user had it. When even that cannot be stored,
    // the pause stays, and the user chooses again in the settings as after a restore.
    if (pausedFrom && container) {
        try {
            auto putting = saveSyncBehavior(prefs, pausedFrom->first);
            co_await std::move(putting);
            container->setState(syncBehaviorProvider, pausedFrom->second);
        } catch (const std::exception&) {
            // The pause stays; the user chooses again in the settings.
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
