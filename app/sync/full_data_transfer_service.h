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
struct UnpackedPackage;

// Moves all of the user's data between installations as one ZIP package: "manifest.json",
// "database.db" (a consistent copy of the database), "prefs.json" (the settings that a package
// carries: see PackagePreference) and "deletion_log.json" (the deletion log that goes with the
// data, as an overwrite sends it with its data). The import takes such a package or a bare
// database file and replaces the live data through the backup service's restore, which always
// takes a safety backup first. No state; temporary files live in a private folder of the
// temporary folder and are removed in every outcome.
class FullDataTransferService {
public:
    static constexpr const char* kFormat = "morrowick-full-backup-v1";
    // The entry holding the deletion log's JSON text, beside the database it goes with.
    static constexpr const char* kDeletionLogEntry = "deletion_log.json";

    using ImportLimits = FullDataImportLimits;

    static QCoro::Task<FullDataExportResult> exportAll(std::shared_ptr<BackupService> backups,
        std::shared_ptr<DbLock> lock, std::shared_ptr<SharedPreferences> prefs,
        std::shared_ptr<const DbSnapshotAdapter> snapshots);

    // Reads a package, or a bare database file, for import within `limits`: its database goes
    // into a private temporary file, its settings and deletion log are read. Nothing of this
    // device's data changes. Throws BackupError with the user's words for a file that is neither,
    // a package without a usable database, and unreadable settings or log.
    static QCoro::Task<std::shared_ptr<UnpackedPackage>> unpack(QByteArray bytes, ImportLimits limits = {});
    // Replaces the live data with an unpacked package's through the backup service's restore
    // (a safety backup first, required) and writes its settings back. Throws BackupError with the
    // user's words; a failed restore leaves the data as it was.
    static QCoro::Task<FullDataImportResult> importUnpacked(std::shared_ptr<BackupService> backups,
        std::shared_ptr<UnpackedPackage> unpacked, std::shared_ptr<SharedPreferences> prefs,
        std::shared_ptr<SecretStore> secrets);

    // unpack, then importUnpacked. Throws BackupError with the user's words; before the restore
    // nothing has changed, and a failed restore leaves the data as it was.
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

    // The text of the deletion log that goes with a package's data: its own entry's, or, in a
    // package without one (an earlier build's), the text its settings hold under the log's key.
    // None when neither holds one: the data then keeps this device's log as it is. Whatever it
    // is, it is read as every log from elsewhere is read (RestoredDeletionLog::fromIncomingLog);
    // an entry of its own that holds no list refuses the package before anything is unpacked.
    static std::optional<QString> deletionLogTextOf(
        const std::optional<QString>& entryText, const std::optional<Json>& settings);
};
