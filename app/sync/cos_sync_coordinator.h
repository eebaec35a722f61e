#pragma once

#include "base/di/provider.h"
#include "sync/cos_object.h"
#include "sync/cos_sync_service.h"
#include "sync/merge_report.h"
#include "sync/sync_policy.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace di {
class ProviderContainer;
}
class KillerFileStore;
class SharedPreferences;

// Runs the cloud sync against one shared whole-database snapshot in the user's bucket, the
// uploaded backups of every device and one shared deletion log. A run follows the default sync
// behaviour: merge the shared snapshot in and upload the result, replace the shared snapshot
// with this device's data, replace this device's data with the shared snapshot, or do nothing.
//
// Holds only the provider container and reads every service when it needs it; the one state of
// its own is the stamp preference. Two runs (one-tap, automatic, start-up, with a question)
// never overlap: one asked for while another goes on ends at once with busyText, and a timer or
// chat-round run is skipped. The single steps of the panel serialise their database work
// through the database lock.
//
// Reports carrying `error` are messages for the user; one whose conversationsUpserted is -1
// stands for a whole overwrite.
class CosSyncCoordinator {
public:
    // The shared snapshot that the last automatic merge started from: "<size>|<last-modified ms>".
    static QString mergedStampKey() { return QStringLiteral("morrowick.cos.merged.snapshot"); }

    static QString busyText() { return QStringLiteral("云同步正在进行中，请稍后再试"); }
    // A merge run whose own upload failed: the cloud's data is merged here (when it held any),
    // and this device's never reached the cloud.
    static QString notUploadedText(bool mergedCloud, const QString& error)
    {
        return (mergedCloud ? QStringLiteral("已合并云端数据，但本机数据未能上传到云端（")
                            : QStringLiteral("本机数据未能上传到云端（"))
            + error + QStringLiteral("），其他设备尚未收到本机数据，请稍后再同步");
    }

    explicit CosSyncCoordinator(di::ProviderContainer* container);
    virtual ~CosSyncCoordinator() = default;

    // Whether a run goes on now.
    bool isRunning() const { return running_; }

    // The one-tap sync; never fails.
    QCoro::Task<MergeReport> syncNow();
    // The automatic sync; skips a merge when the shared snapshot is the one last merged. Never
    // fails.
    virtual QCoro::Task<MergeReport> syncLatestSnapshots();
    // syncLatestSnapshots when the start-up run is switched on.
    QCoro::Task<MergeReport> autoSyncOnStartup();
    // Applies the behaviour and, when that ends in a message or a failure, asks the user which
    // behaviour to try instead. A failure of the second attempt reaches the caller.
    QCoro::Task<MergeReport> syncWithRemote(QString title);

    // This device's data replaces the shared snapshot, with its deletion log replacing the
    // shared log first: a consistent copy of the live database goes up.
    virtual QCoro::Task<void> uploadSnapshot();
    // The run of "以本机为准": this device's data is first settled against the shared snapshot it
    // replaces (WinningOverwrite), so that no tombstone another device keeps of what the bucket
    // held takes it at that device's next merge; then it goes up as uploadSnapshot sends it.
    QCoro::Task<void> overwriteRemoteWithLocal();
    // Uploads every ".db" file of the backup folder that this device's folder in the bucket does
    // not hold yet; yields how many went up (a failing upload is skipped).
    QCoro::Task<int> uploadBackups();
    // `listedSize`, when a listing gave one, caps the download.
    QCoro::Task<MergeReport> mergeRemoteSnapshot(qint64 listedSize = 0);
    // Replaces the live data with the shared snapshot, only with a safety backup first.
    QCoro::Task<MergeReport> overwriteLocalWithRemote();
    // Saves a cloud object into the backup folder as "cloud-<name>.db"; yields its path.
    QCoro::Task<QString> downloadToBackups(QString key);
    QCoro::Task<void> clearKillerFiles();
    QCoro::Task<QList<CosObject>> listRemote();
    // Deletes the oldest backup objects while they add up to more than the saved quota or number
    // more than keptBackupObjects, never the newest of a device folder (nor the snapshot or the
    // deletion log). Walks the backups page by page and deletes at most
    // `Limits::deletesPerPruning` objects a call. A failing delete stops and reaches the caller. Yields how
    // many went. Every run calls it after its work.
    QCoro::Task<int> enforceQuota();
    // The most backup objects the bucket keeps: well below what a listing takes.
    static qint64 keptBackupObjects(const CosSyncService::Limits& limits);

    static QString backupsPrefix() { return QStringLiteral("morrowick/backups/"); }
    // The folder of a device's backups: morrowick/backups/<tag>/.
    static QString backupFolder(const QString& deviceTag);

    // The object key a backup file goes to: morrowick/backups/<tag>/<tag>_<local time>_backup-<size>-<ms>.db.
    static QString backupKey(const QString& deviceTag, const QDateTime& modified, qint64 size);

    // Starts a run unless one goes on: the run lasts while the result lives. Null when busy.
    std::shared_ptr<void> beginRun();

private:
    QCoro::Task<MergeReport> _syncLatestSnapshots();
    di::ProviderContainer& container() const;
    QCoro::Task<std::shared_ptr<SharedPreferences>> prefs() const;
    std::shared_ptr<CosSyncService> cos() const;
    SyncPolicy behaviour() const;
    // Consent and completeness, in the one-tap or the automatic wording; empty when both hold.
    QCoro::Task<std::optional<QString>> refusal(QString incompleteText);
    QCoro::Task<QString> cloudDeviceName();

    // The behaviour, then the pruning of the backups.
    QCoro::Task<MergeReport> _applyPolicy(SyncPolicy policy);
    QCoro::Task<MergeReport> _applyBehaviour(SyncPolicy policy);
    // enforceQuota whose failure is only logged: the run's sync is done by then.
    QCoro::Task<void> pruneQuietly();
    // The copy of the live database goes up as the shared snapshot, the log left as it is.
    QCoro::Task<void> uploadSnapshotFile();
    QCoro::Task<MergeReport> _runMergeFlow();
    QCoro::Task<void> _mergeAndPushKiller();
    QCoro::Task<void> takeSyncBackup();
    QCoro::Task<void> storeStamp(QString stamp);
    QCoro::Task<void> forgetStamp();

    QPointer<di::ProviderContainer> container_;
    bool running_ = false;
};

// What the timer and the chat-round counter run: the automatic sync, which merges what the bucket
// holds before this device's snapshot goes up. Nothing of it reaches the user; failures are only
// logged. Skipped while another run goes on.
QCoro::Task<void> runAutomaticSync(std::shared_ptr<CosSyncCoordinator> coordinator);

// The coordinator of the container, made on first use and never replaced.
extern const di::Provider<std::shared_ptr<CosSyncCoordinator>> cosSyncCoordinatorProvider;
