#pragma once

#include "sync/backup_entry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// What a caller needs to protect the data before risky work: take a backup now. Imports,
// memory clean-ups and syncs hold this (tests hand them a fake); BackupService implements it.
class BackupTaker {
public:
    virtual ~BackupTaker() = default;

    // Writes a copy of the live database tagged with `reason` ("sync", "import", "restore",
    // "post_merge", "clear_memories" or "manual") and yields it; nothing (and no file) when backups are
    // switched off and `force` is false. Throws when the copy could not be written.
    virtual QCoro::Task<std::optional<BackupEntry>> backup(QString reason, bool force = false) = 0;
    // A backup with reason "import", unless the user switched backups or this kind off.
    virtual QCoro::Task<std::optional<BackupEntry>> backupBeforeImport() = 0;
    // A backup with reason "sync", unless switched off or one was taken less than a minute ago.
    virtual QCoro::Task<std::optional<BackupEntry>> backupBeforeSync() = 0;
};
