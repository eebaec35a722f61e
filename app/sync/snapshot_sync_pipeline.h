#pragma once

#include "sync/merge_report.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class BackupService;
class CompactionView;
class CompactionViewStore;
class Conversation;
class ConversationSettings;
class ConversationStore;
class DbLock;
class DbSnapshotAdapter;
class ImportantMemoryStore;
class KillerFileStore;
class MessageStore;
class SessionSummary;
class SharedPreferences;
class SyncPolicyGate;
class TemporaryDatabaseFile;

// The database side of a peer-to-peer sync: the live database as the bytes of a consistent
// snapshot, a received snapshot merged in or put in place of the local data, and the handlers of
// the record messages a peer may send. Every temporary file it writes is gone when its step ends,
// however the step ends, and a step runs to its end also when the pipeline is destroyed meanwhile.
class SnapshotSyncPipeline {
public:
    // Merges a snapshot file into the live data. What it writes reaches the screens through the
    // database's write notice, as every write does. `beforeSettingsQuestion` (may be empty) is
    // called just before this device's user is asked about differing conversation settings.
    using MergeSnapshot
        = std::function<QCoro::Task<MergeReport>(QString path, std::function<void()> beforeSettingsQuestion)>;
    // The live data was replaced (optional; the screens follow the write notice by themselves).
    using OnDataReplaced = std::function<void()>;
    using OnInfo = std::function<void(const QString& info)>;

    struct Inputs {
        std::shared_ptr<MessageStore> messages;
        std::shared_ptr<ConversationStore> conversations;
        std::shared_ptr<CompactionViewStore> views;
        // The replay marks the memory points a tombstone saw deleted where their conversation stays.
        std::shared_ptr<ImportantMemoryStore> memories;
        std::shared_ptr<SharedPreferences> prefs;
        QString ownDeviceId;
        // Its database is the live database that the export copies.
        std::shared_ptr<BackupService> backups;
        KillerFileStore* deletionLog = nullptr;
        std::shared_ptr<DbLock> lock;
        std::shared_ptr<const DbSnapshotAdapter> snapshots;
        std::shared_ptr<SyncPolicyGate> gate;
        MergeSnapshot mergeSnapshot;
        OnDataReplaced onDataReplaced;
    };

    explicit SnapshotSyncPipeline(Inputs inputs);
    // Withdraws the questions still open; steps under way run on to their end.
    ~SnapshotSyncPipeline();
    SnapshotSyncPipeline(const SnapshotSyncPipeline&) = delete;
    SnapshotSyncPipeline& operator=(const SnapshotSyncPipeline&) = delete;

    // Takes back the settings questions still open: their steps end without applying them.
    void withdrawQuestions();

    // A consistent copy of the live database in a temporary file that `kind` ("exchange" or
    // "overwrite") names, deleted when its last holder lets it go: the sender reads it as the
    // chunks go out rather than all at once. A failed copy reaches the caller.
    QCoro::Task<std::shared_ptr<TemporaryDatabaseFile>> exportLocalSnapshot(QString kind);
    // Merges a received snapshot, already written to its temporary file as it arrived (the file
    // goes when this step lets it go); a merge without an error, or one that failed after it
    // had written rows, then joins the peer's deletion log into ours, keeps the result as the
    // live log and replays it (the report keeps its error). A file that cannot be merged at all
    // reaches the caller. `beforeSettingsQuestion` goes to the merge as it is.
    QCoro::Task<MergeReport> applySnapshotExchange(std::shared_ptr<TemporaryDatabaseFile> snapshot,
        std::optional<QString> peerDeletionLog, std::function<void()> beforeSettingsQuestion = {});
    // Replaces the live data with a received snapshot file, only after a safety backup; the live
    // data is unchanged when that backup or the restore fails, which reaches the caller. The
    // sender's deletion log, when it sent one, then becomes ours; without one ours is left empty.
    QCoro::Task<void> applyOverwriteSnapshot(std::shared_ptr<TemporaryDatabaseFile> snapshot,
        std::optional<QString> senderDeletionLog = std::nullopt);

    // Stores a backup a peer sent into the backup folder as "shared_<sender>_<file>" (".db"
    // added when the name lacks it); one of that name already there is kept. The files of paired
    // devices then keep within their own quota. Never fails.
    QCoro::Task<void> receiveSharedBackup(QString senderName, QString fileName, QString base64Data);
    // Takes what is the same or combines by itself, and asks once about real differences.
    // Never fails.
    QCoro::Task<void> mergeIncomingSettings(
        QList<ConversationSettings> settings, QString deviceId, OnInfo onInfo);
    // Only conversations not stored yet are added.
    QCoro::Task<void> mergeConversations(QList<Conversation> conversations);
    // A summary replaces ours as a snapshot merge's does (SummaryVersions::replaces).
    QCoro::Task<void> mergeSummaries(QList<SessionSummary> summaries);
    // A missing view is stored; a different, newer one is kept aside for the user to choose.
    QCoro::Task<void> mergeViews(QList<CompactionView> views);

    // The name a shared backup is stored under.
    static QString sharedBackupName(const QString& senderName, const QString& fileName);
    // Where a newer compaction view of another device waits for the user's choice.
    static QString viewConflictKey(const QString& conversationId)
    {
        return QStringLiteral("morrowick.view_conflict.") + conversationId;
    }

private:
    static QCoro::Task<void> finishMergeWithDeletionLog(
        std::shared_ptr<const Inputs> in, std::optional<QString> peerDeletionLog);

    // Shared with every running step, each of which holds it until it ends: the engine that owns
    // the pipeline may be destroyed while a step waits (for the lock, a question, the worker).
    std::shared_ptr<const Inputs> in_;
};
