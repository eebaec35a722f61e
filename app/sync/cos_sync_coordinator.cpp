#include "sync/cos_sync_coordinator.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/outside_text.h"
#include "base/run_in_background.h"
#include "core/app_database.h"
#include "core/data_recipient.h"
#include "core/database.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "core/local_identity.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "core/sql_executor.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/deletion_log/log_merge.h"
#include "data/models/new_ids.h"
#include "data/store/outside_stamps.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "sync/backup_service.h"
#include "sync/backup_table_copy.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_backup_census.h"
#include "sync/cos_config.h"
#include "sync/cos_error.h"
#include "sync/cos_quota_config.h"
#include "sync/cos_sync_service.h"
#include "sync/incoming_deletion_log.h"
#include "sync/killer_replay_service.h"
#include "sync/sent_snapshot.h"
#include "sync/snapshot_merge_service.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_refusal.h"
#include "sync/temporary_database_file.h"
#include "sync/winning_overwrite.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kPaused = QStringLiteral("同步已暂停（不同步）");

// The stamp of a listed snapshot: its size and last-modified time (0 without one).
QString stampOf(const CosObject& object)
{
    return QString::number(object.size) + QLatin1Char('|')
        + QString::number(object.lastModified ? object.lastModified->toMSecsSinceEpoch() : 0);
}

MergeReport message(const QString& text)
{
    return MergeReport::failed(text);
}

// The part of a key after its last "/", made a plain file name: separators and characters the
// file system treats specially cannot steer the file out of the backup folder.
QString safeFileName(const QString& key)
{
    return plainFileName(key.mid(key.lastIndexOf(QLatin1Char('/')) + 1));
}

} // namespace

CosSyncCoordinator::CosSyncCoordinator(di::ProviderContainer* container)
    : container_(container)
{
}

std::shared_ptr<void> CosSyncCoordinator::beginRun()
{
    if (running_)
        return nullptr;
    running_ = true;
    // The coordinator outlives its runs: each of them holds it.
    return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) { running_ = false; });
}

di::ProviderContainer& CosSyncCoordinator::container() const
{
    if (!container_)
        throw std::runtime_error("provider container destroyed during a cloud sync");
    return *container_;
}

QCoro::Task<std::shared_ptr<SharedPreferences>> CosSyncCoordinator::prefs() const
{
    auto reading = container().readAsync(sharedPrefsProvider);
    std::shared_ptr<SharedPreferences> prefs = co_await std::move(reading);
    co_return prefs;
}

std::shared_ptr<CosSyncService> CosSyncCoordinator::cos() const
{
    return container().read(cosSyncServiceProvider);
}

SyncPolicy CosSyncCoordinator::behaviour() const
{
    return container().read(syncBehaviorProvider);
}

QCoro::Task<std::optional<QString>> CosSyncCoordinator::refusal(QString incompleteText)
{
    auto reading = prefs();
    const std::shared_ptr<SharedPreferences> store = co_await std::move(reading);
    const DataRecipient recipient(DataRecipient::tencentCos);
    if (!recipient.isAllowedFor(*store, container().read(platformComplianceProvider)))
        co_return recipient.permissionRequired();
    if (!cos()->config().isComplete())
        co_return incompleteText;
    co_return std::nullopt;
}

QCoro::Task<QString> CosSyncCoordinator::cloudDeviceName()
{
    auto reading = prefs();
    const std::shared_ptr<SharedPreferences> store = co_await std::move(reading);
    const QString name = cosDeviceNameFromPrefs(*store);
    if (!name.isEmpty())
        co_return name;
    auto identifying = container().readAsync(localIdentityProvider);
    const LocalIdentity identity = co_await std::move(identifying);
    co_return identity.deviceName;
}

QCoro::Task<void> CosSyncCoordinator::storeStamp(QString stamp)
{
    auto reading = prefs();
    const std::shared_ptr<SharedPreferences> store = co_await std::move(reading);
    auto writing = store->setString(mergedStampKey(), stamp);
    co_await std::move(writing);
}

QCoro::Task<void> CosSyncCoordinator::forgetStamp()
{
    auto reading = prefs();
    const std::shared_ptr<SharedPreferences> store = co_await std::move(reading);
    auto removing = store->remove(mergedStampKey());
    co_await std::move(removing);
}

// ---- runs -------------------------------------------------------------------------------

QCoro::Task<MergeReport> CosSyncCoordinator::syncNow()
{
    const std::shared_ptr<void> run = beginRun();
    if (!run)
        co_return message(busyText());
    try {
        auto checking = refusal(QStringLiteral("COS 未配置完整，请先在云同步设置里填写密钥"));
        const std::optional<QString> refused = co_await std::move(checking);
        if (refused)
            co_return message(*refused);
        const SyncPolicy policy = behaviour();
        if (policy == SyncPolicy::none)
            co_return message(SyncRefusal::paused());
        // The user asked for a run: the next automatic one must not skip either.
        auto forgetting = forgetStamp();
        co_await std::move(forgetting);
        auto applying = _applyPolicy(policy);
        MergeReport report = co_await std::move(applying);
        co_return report;
    } catch (...) {
        co_return message(QStringLiteral("一键同步失败：") + errorText(std::current_exception()));
    }
}

QCoro::Task<MergeReport> CosSyncCoordinator::syncLatestSnapshots()
{
    const std::shared_ptr<void> run = beginRun();
    if (!run)
        co_return message(busyText());
    auto syncing = _syncLatestSnapshots();
    MergeReport report = co_await std::move(syncing);
    co_return report;
}

QCoro::Task<MergeReport> CosSyncCoordinator::_syncLatestSnapshots()
{
    try {
        auto checking = refusal(QStringLiteral("COS 未配置完整，跳过自动同步"));
        const std::optional<QString> refused = co_await std::move(checking);
        if (refused)
            co_return message(*refused);
        const SyncPolicy policy = behaviour();
        if (policy == SyncPolicy::none)
            co_return message(kPaused);

        auto finding = cos()->findObject(CosSyncService::snapshotKey());
        const std::optional<CosObject> found = co_await std::move(finding);
        if (!found) {
            auto uploading = uploadSnapshot();
            co_await std::move(uploading);
            auto pruning = pruneQuietly();
            co_await std::move(pruning);
            co_return message(QStringLiteral("云端暂无快照，已上传本机快照作为初始版本"));
        }
        // The stamp of the snapshot found now: the merge below uploads a new one, so the next
        // automatic run does not skip.
        const QString stamp = stampOf(*found);
        if (policy == SyncPolicy::merge && found->lastModified) {
            auto reading = prefs();
            const std::shared_ptr<SharedPreferences> store = co_await std::move(reading);
            if (store->getString(mergedStampKey()) == stamp)
                co_return message(QStringLiteral("云端快照无更新，本机已是最新"));
        }
        auto applying = _applyPolicy(policy);
        MergeReport report = co_await std::move(applying);
        if (!report.error && behaviour() == SyncPolicy::merge) {
            auto storing = storeStamp(stamp);
            co_await std::move(storing);
        }
        co_return report;
    } catch (...) {
        co_return message(QStringLiteral("自动同步失败：") + errorText(std::current_exception()));
    }
}

QCoro::Task<MergeReport> CosSyncCoordinator::autoSyncOnStartup()
{
    bool enabled = false;
    try {
        auto reading = prefs();
        const std::shared_ptr<SharedPreferences> store = co_await std::move(reading);
        enabled = CosAutoSyncConfig::fromPrefs(*store).startupEnabled;
    } catch (...) {
        co_return message(QStringLiteral("自动同步失败：") + errorText(std::current_exception()));
    }
    if (!enabled)
        co_return message(QStringLiteral("未开启\"启动时自动同步\"，跳过"));
    auto syncing = syncLatestSnapshots();
    MergeReport report = co_await std::move(syncing);
    co_return report;
}

QCoro::Task<MergeReport> CosSyncCoordinator::syncWithRemote(QString title)
{
    const std::shared_ptr<void> run = beginRun();
    if (!run)
        co_return message(busyText());
    const SyncPolicy policy = behaviour();
    // The user pressed a button: the refusal names the way to resume.
    if (policy == SyncPolicy::none)
        co_return message(SyncRefusal::paused());
    std::shared_ptr<SyncPolicyGate> gate = container().read(syncPolicyGateProvider);

    MergeReport first;
    QString failure;
    try {
        auto applying = _applyPolicy(policy);
        first = co_await std::move(applying);
    } catch (...) {
        failure = errorText(std::current_exception());
    }

    if (failure.isEmpty()) {
        if (!first.error)
            co_return first;
        auto asking = gate->askOnError(title, *first.error, SyncMethod::cos);
        const SyncPolicy answer = co_await std::move(asking);
        if (answer == SyncPolicy::none)
            co_return message(
                QStringLiteral("同步失败：") + *first.error + QStringLiteral("；你选择了暂停同步"));
        if (answer == policy)
            co_return first;
        auto retrying = _applyPolicy(answer);
        MergeReport second = co_await std::move(retrying);
        co_return second;
    }

    // The attempt itself failed: whatever the user picks (also the same behaviour) runs once
    // more, and a failure now is the caller's.
    auto asking = gate->askOnError(title, failure, SyncMethod::cos);
    const SyncPolicy answer = co_await std::move(asking);
    if (answer == SyncPolicy::none)
        co_return message(QStringLiteral("同步失败：") + failure + QStringLiteral("；你选择了暂停同步"));
    auto retrying = _applyPolicy(answer);
    MergeReport second = co_await std::move(retrying);
    co_return second;
}

QCoro::Task<MergeReport> CosSyncCoordinator::_applyPolicy(SyncPolicy policy)
{
    auto applying = _applyBehaviour(policy);
    MergeReport report = co_await std::move(applying);
    // Every run that may have added backups prunes them, also after a failed merge: the run's
    // own objects must never pile up past what a listing takes.
    if (policy != SyncPolicy::none) {
        auto pruning = pruneQuietly();
        co_await std::move(pruning);
    }
    co_return report;
}

QCoro::Task<void> CosSyncCoordinator::pruneQuietly()
{
    try {
        auto pruning = enforceQuota();
        co_await std::move(pruning);
    } catch (const std::exception& e) {
        // The sync itself is done; the next run prunes again.
        qWarning("Pruning the cloud backups failed: %s", e.what());
    }
}

QCoro::Task<MergeReport> CosSyncCoordinator::_applyBehaviour(SyncPolicy policy)
{
    switch (policy) {
    case SyncPolicy::merge: {
        auto merging = _runMergeFlow();
        MergeReport report = co_await std::move(merging);
        co_return report;
    }
    case SyncPolicy::localWins: {
        auto backing = takeSyncBackup();
        co_await std::move(backing);
        auto uploadingBackups = uploadBackups();
        co_await std::move(uploadingBackups);
        auto overwriting = overwriteRemoteWithLocal();
        co_await std::move(overwriting);
        co_return MergeReport::overwroteBucket();
    }
    case SyncPolicy::remoteWins: {
        auto backing = takeSyncBackup();
        co_await std::move(backing);
        auto uploadingBackups = uploadBackups();
        co_await std::move(uploadingBackups);
        auto overwriting = overwriteLocalWithRemote();
        const MergeReport overwritten = co_await std::move(overwriting);
        MergeReport report;
        report.conversationsUpserted = overwritten.conversationsUpserted;
        report.error = overwritten.error;
        co_return report;
    }
    case SyncPolicy::none:
        break;
    }
    co_return message(kPaused);
}

QCoro::Task<void> CosSyncCoordinator::takeSyncBackup()
{
    try {
        auto reading = container().readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> backups = co_await std::move(reading);
        auto taking = backups->backupBeforeSync();
        co_await std::move(taking);
    } catch (...) {
        // A run goes on without its sync backup; the merge flow takes one after the merge too.
    }
}

QCoro::Task<MergeReport> CosSyncCoordinator::_runMergeFlow()
{
    auto backing = takeSyncBackup();
    co_await std::move(backing);
    auto uploadingBackups = uploadBackups();
    co_await std::move(uploadingBackups);
    auto killer = _mergeAndPushKiller();
    co_await std::move(killer);

    auto finding = cos()->findObject(CosSyncService::snapshotKey());
    const std::optional<CosObject> snapshot = co_await std::move(finding);
    MergeReport merged;
    if (snapshot) {
        auto merging = mergeRemoteSnapshot(snapshot->size);
        merged = co_await std::move(merging);
    }
    if (!merged.needsReplay())
        co_return merged;

    auto readingLog = container().readAsync(killerFileStoreProvider);
    KillerFileStore* log = co_await std::move(readingLog);
    auto readingConversations = container().readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
    auto readingMessages = container().readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
    auto readingMemories = container().readAsync(memoryStoreProvider);
    std::shared_ptr<ImportantMemoryStore> memories = co_await std::move(readingMemories);
    auto identifying = container().readAsync(localIdentityProvider);
    const LocalIdentity identity = co_await std::move(identifying);
    // The replay walks a copy of the merged log: its deletes re-record tombstones in the live
    // log, and a run beside this one may replace the live log while the walk waits.
    const KillerFile tombstones = log->current();
    KillerReplayService replay(conversations, messages, memories);
    auto replaying = replay.replay(&tombstones, identity.deviceId);
    co_await std::move(replaying);
    // A merge that failed part-way has been replayed over, yet what it left is no snapshot to
    // back up or share: the run ends with its error.
    if (merged.error)
        co_return merged;

    try {
        auto readingBackups = container().readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> backups = co_await std::move(readingBackups);
        auto taking = backups->backup(QStringLiteral("post_merge"), true);
        co_await std::move(taking);
    } catch (...) {
        // The merged data goes up without its local copy; the sync backup still holds the old.
    }
    auto uploadingAgain = uploadBackups();
    co_await std::move(uploadingAgain);
    // The log went up merged before the merge; sent again now it could undo what another
    // device's run has added to it since.
    std::optional<QString> notUploaded;
    try {
        auto uploading = uploadSnapshotFile();
        co_await std::move(uploading);
    } catch (...) {
        notUploaded = errorText(std::current_exception());
    }
    // The bucket's data is merged here, but the other devices find nothing of this one's there:
    // no "synced" for a run the bucket never received. The next run uploads what this one could
    // not (its stamp was not stored).
    if (notUploaded) {
        MergeReport failed = MergeReport::failed(notUploadedText(
            snapshot.has_value(), outside_text::cut(*notUploaded, outside_text::kMessageLength)));
        failed.wroteData = merged.wroteData;
        co_return failed;
    }

    // The merge's counts; summaries are not reported.
    merged.summariesSaved = 0;
    co_return merged;
}

QCoro::Task<void> CosSyncCoordinator::_mergeAndPushKiller()
{
    auto readingLog = container().readAsync(killerFileStoreProvider);
    KillerFileStore* log = co_await std::move(readingLog);
    std::shared_ptr<CosSyncService> service = cos();
    auto downloading = service->downloadKillerFile();
    const std::optional<QString> remote = co_await std::move(downloading);
    auto reading = readIncomingDeletionLog(remote);
    const std::optional<KillerFile> remoteLog = co_await std::move(reading);
    // What the cloud's tombstones saw is held past the latest stamp stored here, not below it.
    auto readingDb = container().readAsync(databaseProvider);
    std::shared_ptr<Database> db = co_await std::move(readingDb);
    auto knowing = db->run([](SqlExecutor& sql) { return OutsideStamps::knownMs(sql); });
    const qint64 known = co_await std::move(knowing);
    // The copy is taken after the reads, so tombstones recorded meanwhile are kept.
    KillerFile merged(log->current().records());
    // Merged also without a cloud log: the merge holds every tombstone to the times it accepts.
    merged = LogMerge::merged(merged, remoteLog.value_or(KillerFile()), known);
    merged.trimToLimit();
    auto replacing = log->replaceWith(merged);
    co_await std::move(replacing);
    auto uploading = service->uploadKillerFile(log->current().toJsonText());
    co_await std::move(uploading);
}

// ---- single steps -----------------------------------------------------------------------

QCoro::Task<void> CosSyncCoordinator::uploadSnapshot()
{
    // The bucket's data becomes this device's, and so does the log of what was deleted: left
    // as it was, the next merge would replay tombstones this data never heard of and delete
    // what the user chose to keep. The log goes first, so a run that fails half-way leaves
    // this device's log beside the older data, whose rows it only ever covers as seen here.
    auto readingLog = container().readAsync(killerFileStoreProvider);
    KillerFileStore* log = co_await std::move(readingLog);
    auto uploadingLog = cos()->uploadKillerFile(log->current().toJsonText());
    co_await std::move(uploadingLog);
    auto uploading = uploadSnapshotFile();
    co_await std::move(uploading);
}

QCoro::Task<void> CosSyncCoordinator::overwriteRemoteWithLocal()
{
    std::shared_ptr<CosSyncService> service = cos();
    auto finding = service->findObject(CosSyncService::snapshotKey());
    const std::optional<CosObject> found = co_await std::move(finding);
    if (found) {
        auto downloading = service->downloadBytes(CosSyncService::snapshotKey(), found->size);
        const QByteArray bytes = co_await std::move(downloading);
        auto downloadingLog = service->downloadKillerFile();
        const std::optional<QString> cloudLog = co_await std::move(downloadingLog);
        auto readingCloudLog = readIncomingDeletionLog(cloudLog);
        const std::optional<KillerFile> heldLog = co_await std::move(readingCloudLog);
        const auto held = std::make_shared<TemporaryDatabaseFile>(QStringLiteral("morrowick-cos-held-"));
        held->write(bytes);
        bool readable = true;
        try {
            auto checking = runInBackground<bool>([path = held->path()] {
                BackupTableCopy::checkFile(path);
                return true;
            });
            co_await std::move(checking);
        } catch (const std::exception& e) {
            // Nothing the bucket holds can be read: nothing there to hold against, and this
            // device's data replaces it as it is.
            qWarning("The shared snapshot cannot be read; it is replaced as it is: %s", e.what());
            readable = false;
        }
        if (readable) {
            auto readingLog = container().readAsync(killerFileStoreProvider);
            KillerFileStore* log = co_await std::move(readingLog);
            auto readingDb = container().readAsync(databaseProvider);
            std::shared_ptr<Database> db = co_await std::move(readingDb);
            auto identifying = container().readAsync(localIdentityProvider);
            const LocalIdentity identity = co_await std::move(identifying);
            std::shared_ptr<DbLock> lock = container().read(dbLockProvider);
            const auto own = std::make_shared<TemporaryDatabaseFile>(QStringLiteral("morrowick-cos-own-"));
            WinningOverwrite::Inputs in;
            in.heldPath = held->path();
            in.heldLog = heldLog.value_or(KillerFile());
            in.ownLog = log->current();
            in.ownCopyPath = own->path();
            in.deviceId = identity.deviceId;
            in.atMs = Clock::instance().nowMs();
            auto job = [db, in]() -> QCoro::Task<std::vector<HeldTombstones::Held>> {
                return db->run([in](SqlExecutor& sql) { return WinningOverwrite::settle(sql, in); });
            };
            auto settling = lock->run(job);
            std::vector<HeldTombstones::Held> departing = co_await std::move(settling);
            // The conversations only the bucket held go as this device's deletions of them: the
            // log that goes up with the data says so.
            if (!departing.empty()) {
                auto recording = log->recordHeld(std::move(departing));
                co_await std::move(recording);
            }
        }
    }
    auto uploading = uploadSnapshot();
    co_await std::move(uploading);
}

QCoro::Task<void> CosSyncCoordinator::uploadSnapshotFile()
{
    auto readingDb = container().readAsync(databaseProvider);
    std::shared_ptr<Database> db = co_await std::move(readingDb);
    std::shared_ptr<DbLock> lock = container().read(dbLockProvider);
    std::shared_ptr<const DbSnapshotAdapter> snapshots = container().read(dbSnapshotAdapterProvider);
    std::shared_ptr<CosSyncService> service = cos();

    const TemporaryDatabaseFile copy(QStringLiteral("morrowick-cos-"));
    auto job = [db, snapshots, path = copy.path()]() -> QCoro::Task<void> {
        return SentSnapshot::write(db, snapshots, path);
    };
    auto copying = lock->run(job);
    co_await std::move(copying);
    // The upload runs outside the lock: the copy is already consistent.
    auto uploading = service->uploadFile(copy.path(), CosSyncService::snapshotKey());
    co_await std::move(uploading);
}

QString CosSyncCoordinator::backupFolder(const QString& deviceTag)
{
    QString tag = deviceTag;
    tag.remove(QStringLiteral(".db"));
    return backupsPrefix() + tag + QLatin1Char('/');
}

QString CosSyncCoordinator::backupKey(const QString& deviceTag, const QDateTime& modified, qint64 size)
{
    QString tag = deviceTag;
    tag.remove(QStringLiteral(".db"));
    return backupFolder(tag) + tag + QLatin1Char('_') + CosSyncService::_readableStamp(modified)
        + QStringLiteral("_backup-") + QString::number(size) + QLatin1Char('-')
        + QString::number(modified.toMSecsSinceEpoch()) + QStringLiteral(".db");
}

QCoro::Task<int> CosSyncCoordinator::uploadBackups()
{
    auto readingBackups = container().readAsync(backupServiceProvider);
    std::shared_ptr<BackupService> backups = co_await std::move(readingBackups);
    const QDir dir(backups->backupDirectory());
    QList<QFileInfo> files;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Name))
        if (info.filePath().endsWith(QStringLiteral(".db")))
            files.append(info);
    if (files.isEmpty())
        co_return 0;

    std::shared_ptr<CosSyncService> service = cos();
    auto naming = cloudDeviceName();
    const QString deviceName = co_await std::move(naming);
    const QString tag = CosSyncService::deviceTag(deviceName);
    // Which of the keys these files go to the bucket holds: this device's folder, walked page by
    // page, so nothing but the keys asked about is kept.
    QSet<QString> wanted;
    for (const QFileInfo& info : files)
        wanted.insert(backupKey(tag, info.lastModified(), info.size()));
    QSet<QString> stored;
    auto walking = service->walkObjects(backupFolder(tag), [&wanted, &stored](const QList<CosObject>& page) {
        for (const CosObject& object : page)
            if (wanted.contains(object.key))
                stored.insert(object.key);
    });
    co_await std::move(walking);

    int uploaded = 0;
    for (QFileInfo info : files) {
        // Read again now: an earlier upload took time and the file may have changed or gone.
        info.refresh();
        if (!info.exists())
            continue;
        const QString key = backupKey(tag, info.lastModified(), info.size());
        if (stored.contains(key))
            continue;
        try {
            auto uploading = service->uploadFile(info.filePath(), key);
            co_await std::move(uploading);
            stored.insert(key);
            ++uploaded;
        } catch (...) {
            // One file that did not go up is tried again on the next run.
        }
    }
    co_return uploaded;
}

QCoro::Task<MergeReport> CosSyncCoordinator::mergeRemoteSnapshot(qint64 listedSize)
{
    auto downloading = cos()->downloadBytes(CosSyncService::snapshotKey(), listedSize);
    const QByteArray bytes = co_await std::move(downloading);
    auto reading = container().readAsync(snapshotMergeServiceProvider);
    std::shared_ptr<SnapshotMergeService> merger = co_await std::move(reading);
    const TemporaryDatabaseFile file(QStringLiteral("morrowick-merge-"));
    file.write(bytes);
    auto merging = merger->mergeFromSnapshot(file.path());
    MergeReport report = co_await std::move(merging);
    co_return report;
}

QCoro::Task<MergeReport> CosSyncCoordinator::overwriteLocalWithRemote()
{
    std::shared_ptr<CosSyncService> service = cos();
    auto downloading = service->downloadBytes(CosSyncService::snapshotKey());
    const QByteArray bytes = co_await std::move(downloading);
    // The shared snapshot goes with the shared deletion log: the data takes it along, or a
    // device this one syncs with next would bring the deletions it records back. A failed
    // download stops the overwrite before anything changes; no log in the cloud leaves this
    // device's as it is.
    auto downloadingLog = service->downloadKillerFile();
    const std::optional<QString> cloudLog = co_await std::move(downloadingLog);
    auto readingLog = readIncomingDeletionLog(cloudLog);
    const std::optional<KillerFile> sentLog = co_await std::move(readingLog);
    auto reading = container().readAsync(backupServiceProvider);
    std::shared_ptr<BackupService> backups = co_await std::move(reading);
    {
        const TemporaryDatabaseFile file(QStringLiteral("morrowick-overwrite-"));
        file.write(bytes);
        // The restore refuses to touch the live data without its safety backup.
        auto restoring = backups->restore(file.path(), true, RestoredDeletionLog::fromIncomingLog(sentLog));
        co_await std::move(restoring);
    }
    co_return MergeReport::overwrite();
}

QCoro::Task<QString> CosSyncCoordinator::downloadToBackups(QString key)
{
    auto downloading = cos()->downloadBytes(key);
    const QByteArray bytes = co_await std::move(downloading);
    QString name = safeFileName(key);
    if (!name.endsWith(QStringLiteral(".db")))
        name += QStringLiteral(".db");
    const QString stem = name.chopped(3);

    auto reading = container().readAsync(backupServiceProvider);
    std::shared_ptr<BackupService> backups = co_await std::move(reading);
    const QDir dir(backups->backupDirectory());
    QString path = dir.filePath(QStringLiteral("cloud-") + name);
    QFile file(path);
    // Created exclusively: two downloads of one key at once each get a name of their own.
    for (int n = 1; !file.open(QIODevice::WriteOnly | QIODevice::NewOnly); ++n) {
        if (!QFileInfo::exists(path) || n > 10000)
            throw std::runtime_error(unwritableText(path).toStdString());
        path = dir.filePath(
            QStringLiteral("cloud-") + stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".db"));
        file.setFileName(path);
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        QFile::remove(path);
        throw std::runtime_error(unwritableText(path).toStdString());
    }
    co_return path;
}

QCoro::Task<void> CosSyncCoordinator::clearKillerFiles()
{
    auto readingLog = container().readAsync(killerFileStoreProvider);
    KillerFileStore* log = co_await std::move(readingLog);
    auto clearing = log->clearLocal();
    co_await std::move(clearing);
    if (container().read(platformComplianceProvider).cloudSyncAllowed) {
        auto clearingRemote = cos()->clearKillerFile();
        co_await std::move(clearingRemote);
    }
}

QCoro::Task<QList<CosObject>> CosSyncCoordinator::listRemote()
{
    auto listing = cos()->listObjects();
    QList<CosObject> objects = co_await std::move(listing);
    co_return objects;
}

QCoro::Task<int> CosSyncCoordinator::enforceQuota()
{
    auto reading = prefs();
    const std::shared_ptr<SharedPreferences> store = co_await std::move(reading);
    const qint64 quota = CosQuotaConfig::fromPrefs(*store).bytes();
    std::shared_ptr<CosSyncService> service = cos();
    const qint64 mostObjects = keptBackupObjects(service->limits());

    // One walk of the backups gathers the totals, the newest of every device and the oldest of
    // the rest; a bucket left far over the limits loses its oldest a batch per run.
    CosBackupCensus census(service->limits().deletesPerPruning);
    auto walking = service->walkObjects(backupsPrefix(), [&census](const QList<CosObject>& page) {
        for (const CosObject& object : page)
            census.add(object);
    });
    co_await std::move(walking);

    int deleted = 0;
    for (const CosObject& object : census.candidates()) {
        if (!census.over(quota, mostObjects))
            break;
        auto deleting = service->deleteObject(object.key);
        co_await std::move(deleting);
        census.remove(object);
        ++deleted;
    }
    co_return deleted;
}

qint64 CosSyncCoordinator::keptBackupObjects(const CosSyncService::Limits& limits)
{
    // A tenth of what a listing takes: the snapshot, the log and the backups every device adds
    // between two prunings stay far below it.
    return std::max<qint64>(1, limits.listingObjects / 10);
}

QCoro::Task<void> runAutomaticSync(std::shared_ptr<CosSyncCoordinator> coordinator)
{
    // The automatic sync merges what the bucket holds before this device's snapshot replaces
    // it. A tick while a run goes on adds nothing: that run syncs already.
    try {
        auto syncing = coordinator->syncLatestSnapshots();
        const MergeReport report = co_await std::move(syncing);
        // A background run has nobody to tell; the next one tries again.
        if (report.error)
            qDebug("Background cloud sync: %s", qUtf8Printable(*report.error));
    } catch (const std::exception& e) {
        qDebug("Background cloud sync failed: %s", e.what());
    }
}

const di::Provider<std::shared_ptr<CosSyncCoordinator>> cosSyncCoordinatorProvider(
    "cosSyncCoordinatorProvider",
    [](di::Ref ref) { return std::make_shared<CosSyncCoordinator>(&ref.container()); });
