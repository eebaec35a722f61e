#pragma once

#include "data/deletion_log/seen_writes.h"
#include "data/models/chat_message.h"
#include "data/models/conflict_merge_strategy.h"
#include "data/models/conflict_record.h"
#include "data/models/merge_result.h"
#include "data/models/message_window.h"
#include "data/store/message_window_watch.h"
#include "data/store/store_list_watch.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

using MessageListWatch = StoreListWatch<ChatMessage>;
using ConflictListWatch = StoreListWatch<ConflictRecord>;

// Every chat message of every conversation, merged by version vector, with the conflicts of
// messages changed on two devices at once.
//
// Its writes announce themselves once their SQL has completed: messagesChanged with the
// conversation id for message rows, conflictsChanged for conflict rows. Database errors reach
// the caller unchanged, and a failed write announces nothing. Its watches follow the database's
// write notice instead (TableFollow), which also hears the rows that a merge, a restore or an
// overwrite writes without this store.
class MessageStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MessageStore() override = default;

    // Inserts a new message, replaces an older stored version, merges the vectors of a
    // concurrent version that says the same thing, or files a concurrent version that differs
    // as a conflict. While a conflict of the message is open, a newer version replaces the
    // conflict's incoming side instead of the row.
    virtual QCoro::Task<MergeResult> insertOrMerge(ChatMessage incoming) = 0;
    // The same for many messages in one transaction (sync and import); one result per message,
    // in order. All or nothing: a database error rolls every merge back. A message whose stored
    // row cannot be read is left alone (a skipped result), as readers skip such rows.
    virtual QCoro::Task<QList<MergeResult>> insertOrMergeAll(QList<ChatMessage> incoming) = 0;
    // The conversation's messages, oldest first; soft-deleted ones only when asked.
    virtual QCoro::Task<QList<ChatMessage>> readAll(QString conversationId, bool includeDeleted = false) = 0;
    // Every stored message, soft-deleted ones included, oldest first.
    virtual QCoro::Task<QList<ChatMessage>> readAllAcrossConversations() = 0;
    // readAll of each conversation, by conversation id; a conversation without messages is left
    // out.
    virtual QCoro::Task<QHash<QString, QList<ChatMessage>>> readAllOf(
        QStringList conversationIds, bool includeDeleted = false);
    // The conversation of each stored message (soft-deleted ones included) whose id is among
    // `messageIds`; ids that are not stored are left out.
    virtual QCoro::Task<QHash<QString, QString>> conversationIdsOf(QStringList messageIds);
    // Soft-deletes one live message for `deviceId` and records its tombstone; false when no
    // live message has that id in that conversation.
    virtual QCoro::Task<bool> deleteSingle(QString conversationId, QString messageId, QString deviceId) = 0;
    // A message tombstone of a deletion log being applied.
    struct Tombstone {
        QString conversationId;
        QString messageId;
        qint64 deletedAtMs = 0;
        // What the deletion had seen of the message; none on tombstones of older builds.
        std::optional<SeenWrites> seen {};
    };
    // deleteSingle of each, in one transaction: their tombstones are recorded with the times and
    // sights they carry (the deletions they stand for), and the deletion log is saved once. A
    // tombstone that saw the message takes only a version it covers; one without a sight takes
    // the message unless its conversation was made here after the deletion. Whether each found
    // a live message to delete, in order.
    virtual QCoro::Task<QList<bool>> deleteEach(QList<Tombstone> tombstones, QString deviceId) = 0;
    // Soft-deletes, for `deviceId`, every live message of the conversation whose version `seen`
    // covers (what a deletion of the whole conversation had seen, where the conversation itself
    // stays because something in it is newer); records no tombstone. How many went.
    virtual QCoro::Task<int> deleteCovered(QString conversationId, SeenWrites seen, QString deviceId) = 0;
    // Soft-deletes the message and every live message of the conversation created at the same
    // time or later (a recall); returns how many were deleted, 0 when the message is unknown.
    virtual QCoro::Task<int> retractFrom(QString conversationId, QString messageId, QString deviceId) = 0;
    // The conversation's live messages now, and again once writes to that conversation's
    // messages, by whoever, have been quiet for a while (120 ms by default). Started already;
    // delete it to stop.
    virtual std::unique_ptr<MessageListWatch> watchAll(QString conversationId) = 0;
    // The newest live messages of the conversation as `request` asks, and how many it has in
    // all. Read newest first, so that a long conversation costs what is shown, not its length.
    virtual QCoro::Task<MessageWindow> readWindow(QString conversationId, MessageWindowRequest request) = 0;
    // That window now, again once writes to that conversation's messages have been quiet (as
    // watchAll), and at once for each new request. Started already; delete it to stop.
    virtual std::unique_ptr<MessageWindowWatch> watchWindow(
        QString conversationId, MessageWindowRequest request)
        = 0;
    // Up to 200 live messages of any conversation whose content holds the trimmed text
    // literally (ASCII letters in any case), newest first; blank text finds nothing.
    virtual QCoro::Task<QList<ChatMessage>> searchAcrossConversations(QString text) = 0;

    // Every stored conflict, newest detection first.
    virtual QCoro::Task<QList<ConflictRecord>> readConflicts() = 0;
    // That list now, and again once writes to the conflict table, by whoever, have been quiet
    // for a while (250 ms by default).
    virtual std::unique_ptr<ConflictListWatch> watchConflicts() = 0;
    // Removes the conflicts whose two versions say the same thing; returns how many.
    virtual QCoro::Task<int> pruneIdenticalConflicts() = 0;
    // Settles every stored conflict by one strategy; returns how many were settled.
    virtual QCoro::Task<int> resolveConflictsBulk(ConflictMergeStrategy strategy) = 0;

    // Closes the announcements; open watches finish.
    virtual void dispose() = 0;

Q_SIGNALS:
    void messagesChanged(const QString& conversationId);
    void conflictsChanged();
    void closed();
};
