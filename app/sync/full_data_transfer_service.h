#pragma once

#include "base/json.h"
#include "data/deletion_log/restored_deletion_log.h"
#include "sync/full_data_export_result.h"
#include "sync/full_data_import_limits.h"
#include "sync/full_data_import_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class BackupService;
class DbLock;
class DbSnapshotAdapter;
class SecretStore;
class SharedPreferences;

// Moves all of the user's data between installations as one ZIP package: "manifest.json",
// "database.db" (a consistent copy of the database) and "prefs.json" (the settings that a
// package carries: see PackagePreference). The import takes such a package or a bare database
// file and replaces the live data through the backup service's restore, which always takes a
// safety backup first. No state; temporary files live in a private folder of the temporary
// folder and are removed in every outcome.
class FullDataTransferService {
public:
    static constexpr const char* kFormat = "morrowick-full-backup-v1";

    using ImportLimits = FullDataImportLimits;

    static QCoro::Task<FullDataExportResult> exportAll(std::shared_ptr<BackupService> backups,
        std::shared_ptr<DbLock> lock, std::shared_ptr<SharedPreferences> prefs,
        std::shared_ptr<const DbSnapshotAdapter> snapshots);

    // Throws BackupError with the user's words; before the restore nothing has changed, and a
    // failed restore leaves the data as it was.
    static QCoro::Task<FullDataImportResult> importAll(std::shared_ptr<BackupService> backups,
        QByteArray bytes, std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets,
        ImportLimits limits = {});

    // Every setting a package carries as {"type", "value"}, keys ascending.
    static Json serializePrefs(const SharedPreferences& prefs);
    // Writes back the settings of a "prefs.json" object that a package may carry; yields how
    // many were written. Secrets and this installation's own settings are passed over.
    static QCoro::Task<int> restorePrefs(
        std::shared_ptr<SharedPreferences> prefs, Json settings, std::shared_ptr<SecretStore> secrets);

    static bool isSqliteBytes(const QByteArray& bytes);

    // The text of the deletion log that goes with a package's data. This app's packages carry
    // none (the log is this installation's own record), so their data keeps this device's log
    // whole; a package whose settings hold a log under the log's own key (a hand-made one, or one
    // of another build) brings that log, read as every log from elsewhere is read.
    static std::optional<QString> deletionLogTextOf(const std::optional<Json>& settings);
};
