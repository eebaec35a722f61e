#include "sync/snapshot_sync_pipeline.h"

#include "base/error_text.h"
#include "base/json.h"
#include "core/database.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/deletion_log/log_merge.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/session_summary.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "data/store/outside_stamps.h"
#include "platform/shared_preferences.h"
#include "sync/backup_service.h"
#include "sync/incoming_deletion_log.h"
#include "sync/killer_replay_service.h"
#include "sync/sent_snapshot.h"
#include "sync/settings_comparator.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_step_timer.h"
#include "sync/temporary_database_file.h"
#include "sync/wait_cancelled.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <exception>
#include <stdexcept>

SnapshotSyncPipeline::SnapshotSyncPipeline(Inputs inputs)
    : in_(std::make_shared<const Inputs>(std::move(inputs)))
{
}

SnapshotSyncPipeline::~SnapshotSyncPipeline()
{
    withdrawQuestions();
}

void SnapshotSyncPipeline::withdrawQuestions()
{
    if (in_->gate)
        in_->gate->withdraw(this);
}

QCoro::Task<std::shared_ptr<TemporaryDatabaseFile>> SnapshotSyncPipeline::exportLocalSnapshot(QString kind)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    auto copy
        = std::make_shared<TemporaryDatabaseFile>(QStringLiteral("morrowick-p2p-") + kind + QLatin1Char('-'));
    std::shared_ptr<Database> db = in->backups->database();
    auto job = [db, snapshots = in->snapshots, path = copy->path()]() -> QCoro::Task<void> {
        return SentSnapshot::write(db, snapshots, path);
    };
    auto copying = in->lock->run(job);
    co_await std::move(copying);
    co_return copy;
}

QCoro::Task<MergeReport> SnapshotSyncPipeline::applySnapshotExchange(
    std::shared_ptr<TemporaryDatabaseFile> snapshot, std::optional<QString> peerDeletionLog,
    std::function<void()> beforeSettingsQuestion)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    MergeReport report;
    {
        const SyncStepTimer step("merge");
        auto merging = in->mergeSnapshot(snapshot->path(), std::move(beforeSettingsQuestion));
        report = co_await std::move(merging);
        // The file is not needed any more, whatever the merge came to.
        snapshot.reset();
    }
    // Also after a merge that failed part-way: the rows it wrote stay, and among them may be
    // what the peer still held of data deleted here or there.
    if (report.needsReplay()) {
        const SyncStepTimer step("deletion log");
        auto finishing = finishMergeWithDeletionLog(in, std::move(peerDeletionLog));
        co_await std::move(finishing);
    }
    co_return report;
}

QCoro::Task<void> SnapshotSyncPipeline::finishMergeWithDeletionLog(
    std::shared_ptr<const Inputs> in, std::optional<QString> peerDeletionLog)
{
    try {
        KillerFileStore* log = in->deletionLog;
        auto reading = readIncomingDeletionLog(std::move(peerDeletionLog));
        const std::optional<KillerFile> peerLog = co_await std::move(reading);
        // What the peer's tombstones saw is held past the latest stamp stored here, not below it.
        auto knowing
            = in->backups->database()->run([](SqlExecutor& sql) { return OutsideStamps::knownMs(sql); });
        const qint64 known = co_await std::move(knowing);
        // The copy is taken after the reads, so tombstones recorded meanwhile are kept.
        KillerFile merged(log->current().records());
        // Merged also when the peer sent none: the merge holds every tombstone to the times it
        // accepts.
        merged = LogMerge::merged(merged, peerLog.value_or(KillerFile()), known);
        merged.trimToLimit();
        // The merged log stays the live log: emptied here, a device synced later would bring the
        // deleted records back from a third device that has not heard of the deletion yet.
        auto replacing = log->replaceWith(merged);
        co_await std::move(replacing);
        // The replay walks a copy: its deletes record their tombstones again in the live log, and
        // another device's merge may replace the live log while the walk waits.
        const KillerFile tombstones = log->current();
        KillerReplayService replay(in->conversations, in->messages, in->memories);
        auto replaying = replay.replay(&tombstones, in->ownDeviceId);
        co_await std::move(replaying);
    } catch (...) {
        // The merge itself is done; a deletion that was not replayed now is replayed on the next.
        qWarning().noquote() << "Deletion log finish after a peer merge:"
                             << errorText(std::current_exception());
    }
}

QCoro::Task<void> SnapshotSyncPipeline::applyOverwriteSnapshot(
    std::shared_ptr<TemporaryDatabaseFile> snapshot, std::optional<QString> senderDeletionLog)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    // Read before anything changes. The data is now the sender's, and so is the log of what it
    // deleted: without it, a device this one syncs with next would bring those deletions back. A
    // sender that sends no log (an older version) leaves this device's log as it is.
    auto reading = readIncomingDeletionLog(std::move(senderDeletionLog));
    const std::optional<KillerFile> sent = co_await std::move(reading);
    const RestoredDeletionLog senderLog = RestoredDeletionLog::fromIncomingLog(sent);
    {
        // The restore refuses to touch the live data without its safety backup, and puts the
        // sender's log in place with the data.
        auto restoring = in->backups->restore(snapshot->path(), true, senderLog);
        co_await std::move(restoring);
        snapshot.reset();
    }
    if (in->onDataReplaced)
        in->onDataReplaced();
}

QString SnapshotSyncPipeline::sharedBackupName(const QString& senderName, const QString& fileName)
{
    QString name
        = QStringLiteral("shared_") + plainFileName(senderName) + QLatin1Char('_') + plainFileName(fileName);
    // The backup folder counts, lists and prunes only ".db" files: one without it would stay
    // there for ever, outside the size limit.
    if (!name.endsWith(QLatin1String(".db")))
        name += QStringLiteral(".db");
    return name;
}

QCoro::Task<void> SnapshotSyncPipeline::receiveSharedBackup(
    QString senderName, QString fileName, QString base64Data)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    try {
        if (base64Data.isEmpty())
            co_return;
        QString name = sharedBackupName(senderName, fileName);
        // "." and ".." would name the folder itself or its parent, not a file inside it.
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            co_return;
        const QString path = QDir(in->backups->backupDirectory()).filePath(name);
        if (QFile::exists(path))
            co_return;
        // A file larger than the whole room shared files have would only push every other one
        // out and then go itself.
        if (base64Data.size() / 4 * 3 > BackupService::sharedQuotaBytes)
            throw std::runtime_error("备份文件过大");
        const auto decoded
            = QByteArray::fromBase64Encoding(base64Data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::runtime_error("备份数据不是有效的 base64");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || file.write(decoded.decoded) != decoded.decoded.size() || !file.flush()) {
            file.remove();
            throw std::runtime_error("无法写入备份文件");
        }
        file.close();
        // Only the files of paired devices make room for it; this device's backups are never
        // touched on a peer's account.
        auto pruning = in->backups->enforceSharedQuota();
        co_await std::move(pruning);
    } catch (...) {
        qWarning().noquote() << "Shared backup from a peer not stored:"
                             << errorText(std::current_exception());
    }
}

QCoro::Task<void> SnapshotSyncPipeline::mergeIncomingSettings(
    QList<ConversationSettings> settings, QString deviceId, OnInfo onInfo)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    try {
        auto reading = in->conversations->readAllSettings();
        const QList<ConversationSettings> local = co_await std::move(reading);
        const qint64 latest = OutsideStamps::latestMs();
        for (ConversationSettings& arrived : settings)
            arrived = OutsideStamps::held(arrived, latest);
        const SettingsMergePlan plan = SettingsComparator::plan(local, settings);
        if (plan.autoApply.isEmpty() && plan.conflicts.isEmpty())
            co_return;
        if (!plan.autoApply.isEmpty()) {
            auto applying = SettingsComparator::apply(
                SettingsMergePlan { plan.autoApply, {} }, in->conversations, false);
            co_await std::move(applying);
        }
        if (plan.conflicts.isEmpty())
            co_return;
        const int n = int(plan.conflicts.size());
        if (onInfo)
            onInfo(QStringLiteral("有 %1 个会话设置不同，等待你选择").arg(n));
        bool incomingWins = false;
        try {
            auto asking
                = in->gate->askConflict(QStringLiteral("设备 ") + deviceId + QStringLiteral(" · 会话设置"),
                    QStringLiteral("有 %1 "
                                   "个会话的角色提示词/上下文上限/"
                                   "模型等设置与本机不同。请选择以哪一端为准（记忆点仍会自动合并）。")
                        .arg(n),
                    SyncMethod::p2p, this);
            incomingWins = co_await std::move(asking) == SyncPolicy::remoteWins;
        } catch (const WaitCancelled&) {
            // Nobody is left to ask: the sync this question belonged to is over.
            throw;
        } catch (...) {
            // Without an answer our own settings stay.
            incomingWins = false;
        }
        auto applying = SettingsComparator::apply(
            SettingsMergePlan { {}, plan.conflicts }, in->conversations, incomingWins);
        co_await std::move(applying);
    } catch (...) {
        qWarning().noquote() << "Settings from a peer not merged:" << errorText(std::current_exception());
    }
}

QCoro::Task<void> SnapshotSyncPipeline::mergeConversations(QList<Conversation> conversations)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    // Looked up and added in one job: a conversation made here meanwhile is never replaced.
    const qint64 latest = OutsideStamps::latestMs();
    for (Conversation& conversation : conversations)
        conversation = OutsideStamps::held(conversation, latest);
    auto adding = in->conversations->settleAll(std::move(conversations), &ConversationStore::addWhenMissing);
    co_await std::move(adding);
}

QCoro::Task<void> SnapshotSyncPipeline::mergeSummaries(QList<SessionSummary> summaries)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    const qint64 latest = OutsideStamps::latestMs();
    for (const SessionSummary& arrived : summaries) {
        auto saving = in->conversations->saveArrivedSummary(OutsideStamps::held(arrived, latest));
        co_await std::move(saving);
    }
}

QCoro::Task<void> SnapshotSyncPipeline::mergeViews(QList<CompactionView> views)
{
    // Held by this step: the engine that owns the pipeline may go while the step waits.
    const std::shared_ptr<const Inputs> in = in_;
    const qint64 latest = OutsideStamps::latestMs();
    for (const CompactionView& arrived : views) {
        const CompactionView view = OutsideStamps::held(arrived, latest);
        auto finding = in->views->get(view.conversationId());
        const std::optional<CompactionView> stored = co_await std::move(finding);
        if (!stored) {
            auto saving = in->views->saveArrived(view);
            co_await std::move(saving);
            continue;
        }
        if (stored->viewId() != view.viewId() && stored->updatedAt() < view.updatedAt()) {
            auto keeping
                = in->prefs->setString(viewConflictKey(view.conversationId()), jsonDumpString(view.toJson()));
            co_await std::move(keeping);
        }
    }
}
