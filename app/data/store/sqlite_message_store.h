#pragma once

#include "data/deletion_log/held_tombstones.h"
#include "data/deletion_log/killer_record.h"
#include "data/store/message_store.h"

#include <QPointer>

#include <optional>
#include <vector>

class Database;
class KillerFileStore;
class TombstoneHandoff;

// The message store over the app database: tables `chat_messages` and `conflict_records`.
//
// Every operation that reads a row and writes it back (merges, deletes, recalls, conflict
// settling) runs as one job on the database worker, so no other write can land in between.
class SqliteMessageStore : public MessageStore {
    Q_OBJECT
public:
    struct Options {
        // Quiet periods of the watches; announcements closer together than this are read once.
        int messageQuietMs = 120;
        int conflictQuietMs = 250;
        // Snapshot rows merged per transaction by mergeAttachedTable: other work on the
        // database waits for at most one such slice.
        int attachedSlice = 10000;
        // Where this device's write counter is kept (DeviceCounter). When set, the store's
        // opening starts the counter from that file; only when the file holds none (the first
        // start of a data root an earlier build wrote) does it find it once, in the opening's
        // own job, from the stored rows and what the deletion log's tombstones saw.
        QString counterFile;
    };

    // Creates or extends the tables. `deviceId` is this device's id (it ticks the vectors of
    // settled conflicts, and its entry in rows that arrive from elsewhere raises its counter).
    // `deletionLog` may be null (no tombstones); otherwise it must outlive the store.
    static QCoro::Task<std::shared_ptr<SqliteMessageStore>> open(
        std::shared_ptr<Database> db, KillerFileStore* deletionLog, QString deviceId, Options options);
    static QCoro::Task<std::shared_ptr<SqliteMessageStore>> open(
        std::shared_ptr<Database> db, KillerFileStore* deletionLog, QString deviceId);

    ~SqliteMessageStore() override;

    const QString& deviceId() const { return deviceId_; }

    // What merging a whole table of messages came to.
    struct TableMerge {
        int merged = 0; // inserted, or updating a stored message
        int duplicates = 0; // older than or equal to the stored version
        int conflicts = 0; // conflicts filed or refreshed
        int unreadable = 0; // rows that could not be read as messages, left out
        bool wrote = false; // some row or conflict was written
    };
    // Merges every row of the `chat_messages` table of the database attached as `schema` (a
    // plain name), each as insertOrMerge would, in id order and without handing the rows to
    // the caller. A row that cannot be read as a message is left out and counted. What each
    // slice did is added to `*total` once its transaction is committed, so a failure part-way
    // (a database error, which reaches the caller) still shows what was written before it.
    // False, with nothing done, when that table is not of the usual shape: the caller then
    // reads it and merges its messages.
    QCoro::Task<bool> mergeAttachedTable(QString schema, TableMerge* total);

    QCoro::Task<MergeResult> insertOrMerge(ChatMessage incoming) override;
    QCoro::Task<QList<MergeResult>> insertOrMergeAll(QList<ChatMessage> incoming) override;
    QCoro::Task<QList<ChatMessage>> readAll(QString conversationId, bool includeDeleted = false) override;
    QCoro::Task<QList<ChatMessage>> readAllAcrossConversations() override;
    QCoro::Task<QHash<QString, QList<ChatMessage>>> readAllOf(
        QStringList conversationIds, bool includeDeleted = false) override;
    QCoro::Task<QHash<QString, QString>> conversationIdsOf(QStringList messageIds) override;
    QCoro::Task<bool> deleteSingle(QString conversationId, QString messageId, QString deviceId) override;
    QCoro::Task<QList<bool>> deleteEach(QList<Tombstone> tombstones, QString deviceId) override;
    QCoro::Task<int> deleteCovered(QString conversationId, SeenWrites seen, QString deviceId) override;
    QCoro::Task<int> retractFrom(QString conversationId, QString messageId, QString deviceId) override;
    std::unique_ptr<MessageListWatch> watchAll(QString conversationId) override;
    QCoro::Task<MessageWindow> readWindow(QString conversationId, MessageWindowRequest request) override;
    std::unique_ptr<MessageWindowWatch> watchWindow(
        QString conversationId, MessageWindowRequest request) override;
    QCoro::Task<QList<ChatMessage>> searchAcrossConversations(QString text) override;

    QCoro::Task<QList<ConflictRecord>> readConflicts() override;
    std::unique_ptr<ConflictListWatch> watchConflicts() override;
    QCoro::Task<int> pruneIdenticalConflicts() override;
    QCoro::Task<int> resolveConflictsBulk(ConflictMergeStrategy strategy) override;

    void dispose() override;
    bool isDisposed() const { return disposed_; }

    // How many incoming messages insertOrMergeAll and mergeAttachedTable have left alone since the store
    // opened because their stored row could not be read.
    int skippedUnreadableRows() const { return unreadableRowsSkipped_; }

private:
    SqliteMessageStore(
        std::shared_ptr<Database> db, KillerFileStore* deletionLog, QString deviceId, Options options);
    static QCoro::Task<QList<ChatMessage>> readMessages(
        std::shared_ptr<Database> db, QString conversationId, bool includeDeleted);
    static QCoro::Task<MessageWindow> readWindowOf(
        std::shared_ptr<Database> db, QString conversationId, MessageWindowRequest request);
    static QCoro::Task<QList<ConflictRecord>> readConflictList(std::shared_ptr<Database> db);
    std::shared_ptr<TombstoneHandoff> handoff() const;
    QCoro::Task<void> recordTombstones(std::vector<KillerRecord> records);
    QCoro::Task<void> recordTombstones(std::vector<HeldTombstones::Held> held);
    void announceMessages(const QString& conversationId);
    void announceConflicts();

    std::shared_ptr<Database> db_;
    // Guarded: a store opened for a test may outlive the log its test made.
    QPointer<KillerFileStore> deletionLog_;
    QString deviceId_;
    Options options_;
    bool disposed_ = false;
    int unreadableRowsSkipped_ = 0;
};
