#include "sync/backup_service.h"

#include "sync/one_shot_wait.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/run_in_background.h"
#include "core/app_database.h"
#include "core/database.h"
#include "core/database_error.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/held_tombstones.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/deletion_log/log_merge.h"
#include "data/deletion_log/restore_marker.h"
#include "data/models/new_ids.h"
#include "data/store/outside_stamps.h"
#include "data/store/own_writes.h"
#include "platform/app_paths.h"
#include "platform/directory_sync.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "sync/backup_error.h"
#include "sync/backup_table_copy.h"
#include "sync/one_shot_wait.h"
#include "sync/restored_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

constexpr qint64 kSyncBackupSpacingSeconds = 60;
constexpr qint64 kStalePartialSeconds = 3600;

QString freeName(const QDir& dir, const QString& stem)
{
    QString name = stem + QStringLiteral(".db");
    for (int n = 1; QFileInfo::exists(dir.filePath(name)); ++n)
        name = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".db");
    return name;
}

// A database file may carry its journal files along; they go with it.
void removeWithJournals(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QFile::remove(path + QStringLiteral("-journal"));
}

// A file a paired device sent.
bool isShared(const BackupEntry& e)
{
    return e.kind == QLatin1String("p2p");
}

// A backup this device took itself: neither a peer's file nor a cloud download.
bool isOwn(const BackupEntry& e)
{
    return e.kind == QLatin1String("local");
}

} // namespace

BackupService::BackupService(std::shared_ptr<Database> db, std::shared_ptr<SharedPreferences> prefs,
    QString deviceName, std::shared_ptr<DbLock> lock, std::shared_ptr<const DbSnapshotAdapter> snapshots,
    KillerFileStore* deletionLog, QString deviceId)
    : db_(std::move(db))
    , prefs_(std::move(prefs))
    , deviceName_(std::move(deviceName))
    , lock_(std::move(lock))
    , snapshots_(std::move(snapshots))
    , deletionLog_(deletionLog)
    , deviceId_(std::move(deviceId))
{
}

QString BackupService::backupDirectory() const
{
    return AppPaths::ensureDir(QFileInfo(db_->path()).absoluteDir().filePath(QStringLiteral("backups")));
}

bool BackupService::enabled() const
{
    return prefs_->getBool(enabledKey()).value_or(true);
}

bool BackupService::autoBackupBeforeSync() const
{
    return prefs_->getBool(beforeSyncKey()).value_or(true);
}

bool BackupService::autoBackupBeforeImport() const
{
    return prefs_->getBool(beforeImportKey()).value_or(true);
}

qint64 BackupService::limitBytes() const
{
    return prefs_->getInt(limitBytesKey()).value_or(defaultLimitBytes);
}

namespace {

QCoro::Task<void> requirePersisted(QCoro::Task<bool> write)
{
    const bool persisted = co_await std::move(write);
    if (!persisted)
        throw BackupError(QStringLiteral("无法保存备份设置"));
}

} // namespace

QCoro::Task<void> BackupService::setEnabled(bool value)
{
    auto write = requirePersisted(prefs_->setBool(enabledKey(), value));
    co_await std::move(write);
}

QCoro::Task<void> BackupService::setBackupBeforeSync(bool value)
{
    auto write = requirePersisted(prefs_->setBool(beforeSyncKey(), value));
    co_await std::move(write);
}

QCoro::Task<void> BackupService::setBackupBeforeImport(bool value)
{
    auto write = requirePersisted(prefs_->setBool(beforeImportKey(), value));
    co_await std::move(write);
}

QCoro::Task<void> BackupService::setLimitBytes(qint64 value)
{
    auto write = requirePersisted(prefs_->setInt(limitBytesKey(), value));
    co_await std::move(write);
}

// The manual backup being written, and whoever asked for it meanwhile.
struct BackupService::ManualRun {
    std::optional<BackupEntry> entry;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<OneShotWait<bool>>> joined;
};

QCoro::Task<std::optional<BackupEntry>> BackupService::backup(QString reason, bool force)
{
    if (!force && !enabled())
        co_return std::nullopt;
    if (reason != QLatin1String("manual")) {
        auto writing = writeBackup(reason, true);
        BackupEntry entry = co_await std::move(writing);
        co_return entry;
    }
    // Two presses of "立即备份" ask for one backup: a second file would only push an older
    // backup out of the limit.
    if (const std::shared_ptr<ManualRun> running = manualRun_) {
        auto wait = std::make_shared<OneShotWait<bool>>();
        running->joined.push_back(wait);
        OneShotWait<bool>::Awaiter waiting { wait };
        co_await waiting;
        if (running->failure)
            std::rethrow_exception(running->failure);
        // A copy: co_return would move out of the run the other callers read too.
        std::optional<BackupEntry> entry = running->entry;
        co_return entry;
    }
    const auto run = std::make_shared<ManualRun>();
    manualRun_ = run;
    try {
        auto writing = writeBackup(reason, true);
        run->entry = co_await std::move(writing);
    } catch (...) {
        // Handed to this caller and to every one that joined, below.
        run->failure = std::current_exception();
    }
    if (manualRun_ == run)
        manualRun_.reset();
    for (const std::shared_ptr<OneShotWait<bool>>& wait : run->joined)
        wait->finish(true);
    if (run->failure)
        std::rethrow_exception(run->failure);
    std::optional<BackupEntry> entry = run->entry;
    co_return entry;
}

QCoro::Task<BackupEntry> BackupService::writeBackup(QString reason, bool prune)
{
    const QDir dir(backupDirectory());
    const QDateTime now = Clock::instance().nowLocal();
    const QString stem = now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-')
        + BackupEntry::deviceTag(deviceName_) + QLatin1Char('-') + reason;
    // The copy is written under a name the list ignores and renamed when complete, so a copy
    // cut short (a full disk, a killed process) never shows up as a backup. Each copy has a
    // name of its own: two backups started in one second (two syncs at once) would otherwise
    // write, and remove, one file. Leftovers of a crash go with the sweep of old partial copies.
    const QString partial = dir.filePath(stem + QLatin1Char('-') + newUuid() + QStringLiteral(".db.part"));
    auto db = db_;
    auto snapshots = snapshots_;
    auto job = [db, snapshots, partial]() -> QCoro::Task<void> {
        return snapshots->writeDatabaseSnapshot(db, partial);
    };
    try {
        auto copying = lock_->run(job);
        co_await std::move(copying);
    } catch (...) {
        removeWithJournals(partial);
        throw;
    }
    // The name is chosen only now that the copy is complete, so a backup that finished first
    // holds the plain name. Renaming never replaces an existing file.
    QString name = freeName(dir, stem);
    bool placed = QFile::rename(partial, dir.filePath(name));
    if (!placed) {
        name = freeName(dir, stem);
        placed = QFile::rename(partial, dir.filePath(name));
    }
    if (!placed) {
        removeWithJournals(partial);
        throw BackupError(QStringLiteral("无法保存备份文件：") + dir.filePath(name));
    }
    // The copy's pages are on the disk already; the new name must be too, or a power cut could
    // leave the backup under its partial name, which the sweep of old partial copies removes.
    if (!syncDirectory(dir.path()))
        qWarning().noquote() << "Backup folder not flushed after the rename:" << dir.path();

    BackupEntry entry;
    entry.path = dir.filePath(name);
    entry.fileName = name;
    entry.time = now;
    entry.size = QFileInfo(entry.path).size();
    entry.reason = reason;
    entry.kind = QStringLiteral("local");
    if (prune) {
        auto pruning = enforceLimit();
        co_await std::move(pruning);
    }
    co_return entry;
}

QCoro::Task<std::optional<BackupEntry>> BackupService::backupBeforeSync()
{
    if (!enabled() || !autoBackupBeforeSync())
        co_return std::nullopt;
    auto listing = list();
    const QList<BackupEntry> entries = co_await std::move(listing);
    // Only a backup this device took counts: a peer's file or a cloud download may carry any
    // name, "-sync.db" too, and would otherwise skip the backup before the next merge.
    const auto newest = std::find_if(entries.begin(), entries.end(),
        [](const BackupEntry& e) { return isOwn(e) && e.reason == QLatin1String("sync"); });
    if (newest != entries.end()) {
        const qint64 ageSeconds = (Clock::instance().nowMs() - newest->time.toMSecsSinceEpoch()) / 1000;
        if (ageSeconds < kSyncBackupSpacingSeconds)
            co_return std::nullopt;
    }
    auto taking = backup(QStringLiteral("sync"));
    std::optional<BackupEntry> entry = co_await std::move(taking);
    co_return entry;
}

QCoro::Task<std::optional<BackupEntry>> BackupService::backupBeforeImport()
{
    if (!enabled() || !autoBackupBeforeImport())
        co_return std::nullopt;
    auto taking = backup(QStringLiteral("import"));
    std::optional<BackupEntry> entry = co_await std::move(taking);
    co_return entry;
}

QCoro::Task<QList<BackupEntry>> BackupService::list()
{
    const QDir dir(backupDirectory());
    QList<BackupEntry> entries;
    const QFileInfoList files
        = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : files) {
        const QString name = info.fileName();
        if (!name.endsWith(QLatin1String(".db"), Qt::CaseSensitive))
            continue;
        BackupEntry entry;
        entry.path = info.absoluteFilePath();
        entry.fileName = name;
        entry.time = info.lastModified();
        entry.size = info.size();
        entry.kind = BackupEntry::kindOf(name);
        entry.reason = BackupEntry::reasonOf(name);
        entries.append(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
        if (a.time != b.time)
            return a.time > b.time;
        return a.fileName > b.fileName;
    });
    co_return entries;
}

QCoro::Task<int> BackupService::enforceLimit()
{
    return enforceLimitKeeping(std::nullopt);
}

QCoro::Task<int> BackupService::enforceLimitKeeping(std::optional<QString> keep)
{
    // Copies cut short by a crash are never listed; sweep the old ones away here.
    const QDir dir(backupDirectory());
    const QDateTime stale = QDateTime::currentDateTime().addSecs(-kStalePartialSeconds);
    for (const QFileInfo& info :
        dir.entryInfoList({ QStringLiteral("*.db.part") }, QDir::Files | QDir::Hidden)) {
        if (info.lastModified() < stale)
            removeWithJournals(info.absoluteFilePath());
    }
    auto listing = list();
    const QList<BackupEntry> listed = co_await std::move(listing);
    // Files from paired devices are kept within a quota of their own, below: counted here,
    // they would push this device's backups out.
    QList<BackupEntry> entries;
    for (const BackupEntry& e : listed)
        if (!isShared(e))
            entries.append(e);
    // What a restore or an import replaced, or a clearing removed, lives only in its safety
    // backup. A limit set low afterwards (by hand, or before the import) must not take it with the
    // next backup.
    QSet<QString> kept;
    if (keep)
        kept.insert(QFileInfo(*keep).absoluteFilePath());
    for (const QLatin1String reason :
        { QLatin1String("restore"), QLatin1String("import"), QLatin1String("clear_memories") }) {
        const auto newest = std::find_if(entries.begin(), entries.end(),
            [reason](const BackupEntry& e) { return isOwn(e) && e.reason == reason; });
        if (newest != entries.end())
            kept.insert(newest->path);
    }
    qint64 total = 0;
    for (const BackupEntry& e : entries)
        total += e.size;
    const qint64 limit = limitBytes();
    int deleted = 0;
    // The newest file always stays, whatever its size: it is usually the backup just taken.
    for (qsizetype i = entries.size() - 1; i >= 1; --i) {
        if (total <= limit)
            break;
        if (kept.contains(entries.at(i).path)
            || kept.contains(QFileInfo(entries.at(i).path).absoluteFilePath()))
            continue;
        const QFileInfo info(entries.at(i).path);
        if (!info.exists())
            continue;
        const qint64 size = info.size();
        removeWithJournals(entries.at(i).path);
        total -= size;
        ++deleted;
    }
    // Deleting this device's files leaves the peers' as they were listed.
    co_return deleted + pruneShared(listed);
}

QCoro::Task<int> BackupService::enforceSharedQuota()
{
    auto listing = list();
    const QList<BackupEntry> listed = co_await std::move(listing);
    co_return pruneShared(listed);
}

int BackupService::pruneShared(const QList<BackupEntry>& listed)
{
    QList<BackupEntry> shared;
    qint64 total = 0;
    for (const BackupEntry& e : listed) {
        if (isShared(e)) {
            shared.append(e);
            total += e.size;
        }
    }
    qsizetype remaining = shared.size();
    int deleted = 0;
    // Oldest first; nothing of a peer's is worth keeping over the quota, the newest included.
    for (qsizetype i = shared.size() - 1; i >= 0; --i) {
        if (remaining <= sharedQuotaFiles && total <= sharedQuotaBytes)
            break;
        const QFileInfo info(shared.at(i).path);
        --remaining;
        if (!info.exists()) {
            total -= shared.at(i).size;
            continue;
        }
        total -= info.size();
        removeWithJournals(shared.at(i).path);
        ++deleted;
    }
    return deleted;
}

QCoro::Task<void> BackupService::remove(QString path)
{
    if (QFileInfo::exists(path))
        removeWithJournals(path);
    co_return;
}

namespace {

const QString kPreRead = QStringLiteral("restored");

// What `read` finds with the file attached to the live database as `alias`; detached again in
// every outcome. The file's pages must have been checked (BackupTableCopy::checkFile).
template <class Result>
QCoro::Task<Result> readAttached(std::shared_ptr<Database> db, QString file, QString alias,
    std::function<Result(SqlExecutor&, const QString&)> read)
{
    auto reading = db->run([file, alias, read](SqlExecutor& sql) {
        try {
            sql.attachDatabase(file, alias);
        } catch (const DatabaseError&) {
            throw BackupError(QStringLiteral("备份文件已损坏或无法打开，已取消回溯，当前数据未改动。"));
        }
        Result found;
        try {
            found = read(sql, alias);
        } catch (...) {
            try {
                sql.detachDatabase(alias);
            } catch (const DatabaseError&) {
                // The error that brought us here is the one reported.
            }
            throw;
        }
        sql.detachDatabase(alias);
        return found;
    });
    Result found = co_await std::move(reading);
    co_return found;
}

// The deletions a restore that is this device's write makes: each conversation held here that
// the file lacks, as its user's deletion records it. Read before anything is staged or copied.
QCoro::Task<std::vector<KillerRecord>> departingOf(std::shared_ptr<Database> db, QString file, qint64 atMs)
{
    auto reading = readAttached<std::vector<KillerRecord>>(db, file, kPreRead,
        [atMs](SqlExecutor& sql, const QString& alias) { return RestoredRows::departing(sql, alias, atMs); });
    std::vector<KillerRecord> departing = co_await std::move(reading);
    co_return departing;
}

// The replacement from the file, inside the restore's lock job, from the log's staging to its
// adoption: two restores at once never hold one staged log between them.
QCoro::Task<void> replaceFrom(std::shared_ptr<Database> db, QString file, KillerFileStore* log,
    RestoredDeletionLog restored, QString ownDevice, std::optional<QString> asWriteOf, qint64 nowMs)
{
    // Deletions that committed with their tombstones held in the database and not yet in the
    // log count as this device's log here, as they will once recorded.
    std::vector<KillerRecord> held;
    // Only these rows go with the log the restore replaces: a deletion that commits while the
    // restore runs holds its tombstone in a row of its own, which stays for the next start.
    QList<qint64> heldIds;
    if (log) {
        auto reading = db->run([](SqlExecutor& sql) { return HeldTombstones::readAll(sql); });
        for (HeldTombstones::Held& entry : co_await std::move(reading)) {
            heldIds << entry.id;
            for (KillerRecord& record : entry.records)
                if (record.isValid())
                    held.push_back(std::move(record));
        }
    }
    KillerFile ownLog;
    if (log) {
        ownLog = log->current();
        ownLog.addAll(held);
    }
    std::optional<RestoredRows::OwnWrite> own;
    std::vector<KillerRecord> departing;
    if (asWriteOf) {
        auto reading = departingOf(db, file, nowMs);
        departing = co_await std::move(reading);
        own = RestoredRows::OwnWrite { *asWriteOf, nowMs, {}, {} };
        for (const KillerRecord& tombstone : departing)
            own->departing.insert(tombstone.conversationId());
        // What this device had seen deleted: in its own log, and in the one coming with the data.
        // Its own deletions' sights also count as what it held of those conversations.
        if (log) {
            RestoredRows::addSeenByDeletions(own->seen, ownLog);
            RestoredRows::addSights(own->sights, ownLog);
        }
        if (restored.replacesLocal())
            RestoredRows::addSeenByDeletions(own->seen, restored.log());
    }
    // The log that goes with the data is saved aside under a mark that the copy commits with the
    // rows: whatever happens after the commit, the next start finds which log is the data's.
    // Every restore leaves its own mark, so the database never holds one a restored file brought.
    // Conversations the restore deletes are recorded in it, as the user's deletions are.
    const QString marker = newUuid();
    // A staged log that goes on from this device's takes the held tombstones along, for the
    // copy lets go of them.
    std::optional<KillerFile> staged;
    if (log && restored.replacesLocal() && own) {
        // A restore that is this device's write keeps what this device deleted, beside what the
        // file's log says: what neither holds stays gone, whichever device still has it.
        staged = ownLog;
        staged->merge(restored.log());
        staged->trimToLimit();
    } else if (log && restored.replacesLocal()) {
        staged = restored.log();
    } else if (log && !departing.empty()) {
        staged = ownLog;
    }
    if (staged) {
        for (const KillerRecord& tombstone : departing)
            staged->add(tombstone);
        try {
            // What it read of this device's log: a deletion made from here to the copy's end is
            // taken into the log it adopts.
            auto staging
                = log->stageRestore(marker, *staged, KillerFileStore::RestoreRead { ownLog, heldIds });
            co_await std::move(staging);
        } catch (const std::exception&) {
            throw BackupError(QStringLiteral("无法保存删除记录，已取消回溯，当前数据未改动。"));
        }
    }
    std::exception_ptr failure;
    try {
        // What this device's deletions recorded counts as known, as what its tables hold.
        const qint64 loggedMs = log ? LogMerge::latestStampMs(ownLog) : 0;
        const bool logReplaced = staged.has_value();
        auto copying = db->run(
            [file, marker, own, ownDevice, nowMs, loggedMs, logReplaced, heldIds](SqlExecutor& sql) {
                // Made before the copy, so the file's own definition of it is never taken.
                RestoreMarker::ensureTable(sql);
                // Read before the copy: no row this device held is lowered by the hold below, however
                // far its clock was set back.
                const qint64 latest
                    = OutsideStamps::boundAfter(std::max({ nowMs, loggedMs, OutsideStamps::knownMs(sql) }));
                BackupTableCopy::LiveRowRule rule;
                if (own) {
                    // This device's write only where the file differs from what it held.
                    rule.tables = RestoredRows::tables();
                    rule.settle = [&own](SqlExecutor& inCopy, const QString& alias) {
                        RestoredRows::apply(inCopy, alias, *own);
                    };
                }
                BackupTableCopy::restoreFrom(
                    sql, file,
                    [&](SqlExecutor& inCopy) {
                        RestoreMarker::write(inCopy, marker);
                        // The held tombstones went into the staged log, or go with the log it
                        // replaces; kept, the next start would record them over the restored data.
                        if (logReplaced)
                            HeldTombstones::release(inCopy, heldIds);
                        // What came from the file is from elsewhere, whoever wrote it: no stamp of it
                        // goes past what this device accepts.
                        OutsideStamps::holdTables(inCopy, latest);
                        // Whatever the file holds of this device's counter raises it before this
                        // device writes again.
                        OwnWrites::takeArrivedCounters(inCopy, ownDevice);
                    },
                    own ? &rule : nullptr);
            });
        co_await std::move(copying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (staged) {
        if (failure) {
            auto dropping = log->dropRestore(marker);
            co_await std::move(dropping);
        } else {
            auto adopting = log->adoptRestore(marker);
            co_await std::move(adopting);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> replaceLocked(std::shared_ptr<Database> db,
    std::shared_ptr<const DbSnapshotAdapter> snapshots, QString path, KillerFileStore* log,
    RestoredDeletionLog restored, QString ownDevice, std::optional<QString> asWriteOf)
{
    const qint64 nowMs = Clock::instance().nowMs();
    auto replacing = snapshots->withDatabaseSnapshot(
        path, [db, log, restored, ownDevice, asWriteOf, nowMs](QString file) {
            return replaceFrom(db, file, log, restored, ownDevice, asWriteOf, nowMs);
        });
    co_await std::move(replacing);
}

} // namespace

QCoro::Task<std::optional<BackupEntry>> BackupService::restore(QString path, bool requireSafetyBackup,
    RestoredDeletionLog deletionLog, bool asNewWrite, QString safetyReason)
{
    if (!QFileInfo::exists(path))
        throw BackupError(QStringLiteral("备份文件不存在: ") + path);

    // The file's pages are checked on a connection of their own while the safety backup is
    // written: the two read different files, and one after the other the check would add a
    // third to the restore. Both end before the live data is touched.
    auto checking = runInBackground<bool>([path] {
        BackupTableCopy::checkFile(path);
        return true;
    });
    std::optional<BackupEntry> safety;
    std::exception_ptr safetyFailure;
    try {
        // Not pruned yet: the limit could otherwise delete the very file about to be restored.
        auto taking = writeBackup(safetyReason, false);
        safety = co_await std::move(taking);
    } catch (...) {
        // Decided on below, once the check has ended too.
        safetyFailure = std::current_exception();
    }
    std::exception_ptr failure;
    try {
        co_await std::move(checking);
    } catch (...) {
        // Reported after the safety backup's own failure, which comes first.
        failure = std::current_exception();
    }
    if (safetyFailure && requireSafetyBackup)
        throw BackupError(
            QStringLiteral("恢复前自动安全备份失败，已中止覆盖以保护当前数据：") + errorText(safetyFailure));
    if (requireSafetyBackup && !safety)
        throw BackupError(QStringLiteral("恢复前未能创建安全备份，已中止覆盖以保护当前数据"));

    if (failure)
        std::rethrow_exception(failure);

    std::optional<QString> asWriteOf;
    if (asNewWrite && !deviceId_.isEmpty())
        asWriteOf = deviceId_;
    auto job = [db = db_, snapshots = snapshots_, path, log = deletionLog_, deletionLog,
                   ownDevice = deviceId_, asWriteOf]() {
        return replaceLocked(db, snapshots, path, log, deletionLog, ownDevice, asWriteOf);
    };
    // A restore that fails replaced nothing and goes no further: no older file has to make room.
    auto restoring = lock_->run(job);
    co_await std::move(restoring);
    // The file just restored from stays: the data it holds is the data the user chose.
    auto pruning = enforceLimitKeeping(path);
    co_await std::move(pruning);
    co_return safety;
}

QCoro::Task<int> BackupService::departingCount(QString path)
{
    if (!QFileInfo::exists(path))
        throw BackupError(QStringLiteral("备份文件不存在: ") + path);
    // The file is from elsewhere: its pages are checked, off the window's thread, before the live
    // connection opens it, as a restore checks them.
    auto checking = runInBackground<bool>([path] {
        BackupTableCopy::checkFile(path);
        return true;
    });
    co_await std::move(checking);
    auto counting
        = readAttached<int>(db_, path, QStringLiteral("counted"), [](SqlExecutor& sql, const QString& alias) {
              try {
                  return int(RestoredRows::departingIds(sql, alias).size());
              } catch (const DatabaseError&) {
                  throw BackupError(QStringLiteral("备份文件已损坏或结构异常，已取消回溯，当前数据未改动。"));
              }
          });
    const int count = co_await std::move(counting);
    co_return count;
}

const di::AsyncProvider<std::shared_ptr<BackupService>> backupServiceProvider(
    "backupServiceProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<BackupService>> {
        auto opening = ref.watchAsync(databaseProvider);
        std::shared_ptr<Database> db = co_await std::move(opening);
        auto loadingPrefs = ref.watchAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(loadingPrefs);
        auto loadingIdentity = ref.watchAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(loadingIdentity);
        std::shared_ptr<DbLock> lock = ref.watch(dbLockProvider);
        std::shared_ptr<const DbSnapshotAdapter> snapshots = ref.watch(dbSnapshotAdapterProvider);
        auto loadingLog = ref.watchAsync(killerFileStoreProvider);
        KillerFileStore* deletionLog = co_await std::move(loadingLog);
        co_return std::make_shared<BackupService>(
            db, prefs, identity.deviceName, lock, snapshots, deletionLog, identity.deviceId);
    });
