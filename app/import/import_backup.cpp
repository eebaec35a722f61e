/*
 * Runs the pre-import backup by fetching the service from the passed container and awaiting its
 * copy, so failures reach the caller.
 */
#include "import/import_backup.h"

#include "base/di/provider_container.h"
#include "sync/backup_service.h"

const di::Provider<ImportBackupStep> importBackupStepProvider(
    "importBackupStepProvider", [](di::Ref) -> ImportBackupStep {
        // Keep this capture-free: a suspended coroutine reads captures from the lambda object,
        // which may be gone by then.
        return [](di::ProviderContainer* container) -> QCoro::Task<void> {
            auto obtaining = container->readAsync(backupServiceProvider);
            const std::shared_ptr<BackupService> backups = co_await std::move(obtaining);
            auto backingUp = backups->backupBeforeImport();
            co_await std::move(backingUp);
        };
    });
