#pragma once

#include "base/json.h"
#include "data/deletion_log/killer_file.h"
#include "sync/temporary_database_file.h"

#include <optional>

// A full-data package (or a bare database file) read for import and not yet imported: its
// database unpacked into a private temporary file, which goes when this does, and the settings
// and deletion log that came with it. What it holds was read within the import's limits; the
// database file's pages are checked by whoever opens it (BackupService::departingCount, the
// restore).
struct UnpackedPackage {
    // The database file named by `prefix`; throws std::runtime_error when none can be made.
    explicit UnpackedPackage(const QString& prefix)
        : database(prefix)
    {
    }
    UnpackedPackage(const UnpackedPackage&) = delete;
    UnpackedPackage& operator=(const UnpackedPackage&) = delete;

    TemporaryDatabaseFile database;
    // The size of the database as the package holds it.
    qint64 databaseBytes = 0;
    // The package's "prefs.json" object, when it held one.
    std::optional<Json> settings;
    // The deletion log that goes with the data; none when the package carried none.
    std::optional<KillerFile> deletionLog;
};
