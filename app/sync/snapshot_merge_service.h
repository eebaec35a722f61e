#pragma once

#include "base/di/provider.h"
#include "core/sql_types.h"
#include "sync/merge_report.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class CompactionViewStore;
class ConversationStore;
class Database;
class DbLock;
class DbSnapshotAdapter;
class ImportantMemoryStore;
class MessageStore;

// A snapshot file that cannot be merged at all; the text is meant for the user.
class SnapshotMergeError : public std::runtime_error {
public:
    explicit SnapshotMergeError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// Merges another device's database snapshot into the live one, record by record: messages and
// memories by their version vectors through the stores (concurrent messages become conflicts),
// conversations field by field through ConversationMerge, summaries and compaction views by
// their times, and conversation settings through the settings comparator, asking the user
// once about real differences. The deletion log is not touched; callers replay it afterwards.
class SnapshotMergeService {
public:
    // Given how many conversations' settings really differ, answers whether the snapshot's win.
    using SettingsQuestion = std::function<QCoro::Task<bool>(int conflictingConversations)>;
    // Called just before the settings question is put to this device's user.
    using SettingsNotice = std::function<void()>;

    struct Stores {
        std::shared_ptr<MessageStore> messages;
        std::shared_ptr<ImportantMemoryStore> memories;
        std::shared_ptr<ConversationStore> conversations;
        std::shared_ptr<CompactionViewStore> views;
    };

    SnapshotMergeService(std::shared_ptr<Database> db, Stores stores, std::shared_ptr<DbLock> lock,
        std::shared_ptr<const DbSnapshotAdapter> snapshots, SettingsQuestion onSettingsConflict = {});

    // Runs under the database lock. A missing file gives a report with "快照文件不存在"; a file
    // that is not a database fails with SnapshotMergeError. A row of any table that cannot be
    // read is left out and counted in the report's `unreadable`; the rest merge. A store or
    // database failure of messages, conversations, memories or of looking up a table ends the
    // merge with a report of "合并失败：" and the error (rows merged before stay, and the
    // report's `wroteData` says so); one of summaries, views or settings ends only that step.
    // The snapshot is always detached again; a failed detach reaches the caller.
    QCoro::Task<MergeReport> mergeFromSnapshot(QString path, SettingsNotice beforeAsking = {});

    // Messages go to the store in slices of this many, one transaction each.
    static constexpr int kMessageSlice = 2000;
    // Conversations likewise, each slice read, settled and written in one job.
    static constexpr int kConversationSlice = 500;

private:
    QCoro::Task<MergeReport> mergeAttached(QString path, SettingsNotice beforeAsking);
    QCoro::Task<MergeReport> mergeTables(SettingsNotice beforeAsking);
    QCoro::Task<bool> snapshotHas(QString table);
    QCoro::Task<SqlRows> readSnapshotTable(QString table);
    QCoro::Task<void> mergeMessages(MergeReport* report);
    QCoro::Task<void> mergeConversations(MergeReport* report);
    QCoro::Task<void> mergeMemories(MergeReport* report);
    QCoro::Task<void> mergeSummaries(MergeReport* report);
    QCoro::Task<void> mergeViews(MergeReport* report);
    QCoro::Task<void> mergeSettings(MergeReport* report, SettingsNotice beforeAsking);

    std::shared_ptr<Database> db_;
    Stores stores_;
    std::shared_ptr<DbLock> lock_;
    std::shared_ptr<const DbSnapshotAdapter> snapshots_;
    SettingsQuestion onSettingsConflict_;
};

class SyncPolicyGate;

// The merge service's settings question: asks the gate once for N conflicting conversations;
// true (the snapshot's settings win) only for the answer remoteWins, false for every other
// answer, for the gate's time-out and for any failure.
QCoro::Task<bool> askSettingsConflict(std::shared_ptr<SyncPolicyGate> gate, int conflicting);

// The merge service over the app's database and stores; its settings question goes to the
// sync-policy gate.
extern const di::AsyncProvider<std::shared_ptr<SnapshotMergeService>> snapshotMergeServiceProvider;
