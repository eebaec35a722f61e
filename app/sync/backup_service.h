#pragma once

#include "base/di/provider.h"
#include "data/deletion_log/restored_deletion_log.h"
#include "sync/backup_entry.h"
#include "sync/backup_taker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class Database;
class DbLock;
class DbSnapshotAdapter;
class KillerFileStore;
class SharedPreferences;

// Safety copies of the live database in the folder "backups" beside it, taken before anything
// that may destroy data, and the restore of any file of that folder. The switches and the size
// limit are read from the preferences at each use, the list from the folder each time; the only
// state is the manual backup being written. Copies and restores each run as one job of the
// database lock.
class BackupService : public BackupTaker {
public:
    static QString enabledKey() { return QStringLiteral("morrowick.backup_enabled"); }
    static QString beforeSyncKey() { return QStringLiteral("morrowick.backup_before_sync"); }
    static QString beforeImportKey() { return QStringLiteral("morrowick.backup_before_import"); }
    static QString limitBytesKey() { return QStringLiteral("morrowick.backup_limit_bytes"); }
    static constexpr qint64 defaultLimitBytes = 104857600;
    // Files a paired device sent ("shared_" names) have room of their own, apart from the
    // limit the user sets for this device's backups: a peer's files never push this device's
    // out, and this device's limit is never spent on them. One such file arrives as one
    // channel message (at most 1 MiB joined, so well under 1 MiB of file): eight of them are a
    // few of a peer's latest backups and a few MiB, and the byte cap holds the folder whatever
    // the message cap becomes.
    static constexpr int sharedQuotaFiles = 8;
    static constexpr qint64 sharedQuotaBytes = 8 * 1048576;

    // `deviceId` is this device's id, whose counter a restore as a new write ticks, and which
    // every restore raises past what the file holds of it.
    BackupService(std::shared_ptr<Database> db, std::shared_ptr<SharedPreferences> prefs, QString deviceName,
        std::shared_ptr<DbLock> lock, std::shared_ptr<const DbSnapshotAdapter> snapshots,
        KillerFileStore* deletionLog, QString deviceId = {});

    const std::shared_ptr<Database>& database() const { return db_; }
    const QString& deviceName() const { return deviceName_; }
    const QString& deviceId() const { return deviceId_; }
    KillerFileStore* deletionLog() const { return deletionLog_; }

    // A manual backup asked for while one is being written joins it: both get its file.
    QCoro::Task<std::optional<BackupEntry>> backup(QString reason, bool force = false) override;
    QCoro::Task<std::optional<BackupEntry>> backupBeforeSync() override;
    QCoro::Task<std::optional<BackupEntry>> backupBeforeImport() override;

    // Every ".db" file directly in the folder, newest first.
    QCoro::Task<QList<BackupEntry>> list();
    // Deletes this device's oldest files while they are over the limit, always keeping the
    // newest and the newest safety backup of a restore, of an import and of a memory clearing (the
    // data they hold is what that replaced or removed); then keeps files from paired devices within their
    // quota. Yields how many went.
    QCoro::Task<int> enforceLimit();
    // Deletes the oldest files from paired devices while there are more than the quota's files
    // or bytes; no other file is touched. Yields how many went.
    QCoro::Task<int> enforceSharedQuota();
    // Deletes the file; a missing one is no error.
    QCoro::Task<void> remove(QString path);
    // Takes a safety backup ("restore"), then replaces the live data with the file's. Without
    // `requireSafetyBackup` a failing safety backup is passed over. Yields the safety backup.
    // Throws BackupError with the user's words; the live data is then unchanged.
    // `deletionLog` is the log that goes with the file's data; the restore is done only once it
    // is in place: a log that cannot be saved fails the restore before any row changes, and a
    // crash after the rows are committed leaves it to be taken up at the next start.
    // With `asNewWrite`, the restore is a write of this device where the file differs from what
    // this device held, and nowhere else (RestoredRows, in the copy's own transaction): what it
    // brings back outranks everything this device had seen and nothing an earlier deletion had
    // seen takes it; what it left as it was keeps its stamps; a conversation it deletes is recorded
    // in the log that goes with the data, as the user's deletion records it. Without it (a peer's
    // overwrite) the file's rows are copied as they are. The file restored is never pruned by the
    // restore itself. `safetyReason` names the safety backup by what it is made before: "import"
    // when the file is a full-data package's.
    QCoro::Task<std::optional<BackupEntry>> restore(QString path, bool requireSafetyBackup = false,
        RestoredDeletionLog deletionLog = RestoredDeletionLog::forBackupFile(), bool asNewWrite = false,
        QString safetyReason = QStringLiteral("restore"));

    // How many conversations held here the database file at `path` lacks: the ones a restore of
    // it as this device's write deletes, here and, through the deletion log, on every device this
    // one syncs with. The file is checked as a restore checks it first, and is only read. Throws
    // BackupError with the user's words for a missing or damaged file.
    QCoro::Task<int> departingCount(QString path);

    // The folder, created when missing.
    QString backupDirectory() const;

    bool enabled() const;
    bool autoBackupBeforeSync() const;
    bool autoBackupBeforeImport() const;
    qint64 limitBytes() const;
    QCoro::Task<void> setEnabled(bool value);
    QCoro::Task<void> setBackupBeforeSync(bool value);
    QCoro::Task<void> setBackupBeforeImport(bool value);
    QCoro::Task<void> setLimitBytes(qint64 value);

private:
    // Deletes the oldest of the listed files from paired devices while they are over their
    // quota; yields how many went.
    static int pruneShared(const QList<BackupEntry>& listed);
    // enforceLimit, never deleting `keep`.
    QCoro::Task<int> enforceLimitKeeping(std::optional<QString> keep);
    // The copy itself; `prune` runs the limit afterwards.
    QCoro::Task<BackupEntry> writeBackup(QString reason, bool prune);

    std::shared_ptr<Database> db_;
    std::shared_ptr<SharedPreferences> prefs_;
    QString deviceName_;
    std::shared_ptr<DbLock> lock_;
    std::shared_ptr<const DbSnapshotAdapter> snapshots_;
    KillerFileStore* deletionLog_;
    QString deviceId_;
    struct ManualRun;
    std::shared_ptr<ManualRun> manualRun_;
};

// The one backup service over the open database, the preferences, this device's name, the lock,
// the snapshot adapter and the deletion log; rebuilt when any of them is.
extern const di::AsyncProvider<std::shared_ptr<BackupService>> backupServiceProvider;
