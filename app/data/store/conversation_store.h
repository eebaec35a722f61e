#pragma once

#include "data/deletion_log/killer_record.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/session_summary.h"
#include "data/store/store_list_watch.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

using ConversationListWatch = StoreListWatch<Conversation>;

// How a conversation row that arrives from elsewhere joins the stored row of its id (none when
// there is no such row): the row to write, or nothing to keep the stored one. It runs on the
// database's worker, so it looks at nothing but its arguments.
using ConversationSettle = std::function<std::optional<Conversation>(
    const std::optional<Conversation>& stored, const Conversation& incoming)>;
// What the user changes in a conversation, given the row as stored. Runs on the database's
// worker as well.
using ConversationChange = std::function<Conversation::Changes(const Conversation& stored)>;

// The list of conversations with each one's settings and session summary.
//
// Every write announces itself through changed() once its SQL has completed; setters never
// invalidate anything themselves. Database errors reach the caller unchanged, and a failed
// write announces nothing. What shows these rows follows the database's write notice
// (TableFollow), which hears this store's writes and every other writer's alike.
class ConversationStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ConversationStore() override = default;

    virtual QCoro::Task<std::optional<Conversation>> get(QString conversationId) = 0;
    // Inserts the row, replacing one with the same id.
    virtual QCoro::Task<void> upsert(Conversation conversation) = 0;
    // Reads, settles and writes each of `incoming` in one job on the database worker (one
    // transaction), so that nothing written meanwhile, such as a rename, can land between a
    // row's read and its write and be lost. A stored row that cannot be read counts as none.
    // Returns how many rows were written, and announces once when any was.
    virtual QCoro::Task<int> settleAll(QList<Conversation> incoming, ConversationSettle settle) = 0;
    // The rule for rows that are only added: `incoming` when no row has its id, else nothing.
    static std::optional<Conversation> addWhenMissing(
        const std::optional<Conversation>& stored, const Conversation& incoming)
    {
        if (stored)
            return std::nullopt;
        return incoming;
    }
    // The user's edit of a stored conversation (rename, pin, members), read and written in one
    // job as well: `change` says what changes and Conversation::edit stamps it. The row
    // written, or nothing (and no announcement) when there is no such conversation.
    virtual QCoro::Task<std::optional<Conversation>> edit(QString conversationId, ConversationChange change)
        = 0;
    // The user's deletion: removes the conversation with everything it owns (settings, summary,
    // compaction view, messages, memory points and their conflicts) in one transaction, then
    // records a conversation tombstone dated now that saw what the conversation held then.
    // Unknown ids are not an error (the tombstone is recorded all the same). The tombstone is
    // durable with the removal (held in the same commit). When the deletion log has no room
    // left for it, nothing is removed and DeletionRoomError says so.
    virtual QCoro::Task<void> deleteConversation(QString conversationId) = 0;
    // What a batch delete did.
    struct BatchDeletion {
        // The ids whose conversation went, in the order asked.
        QStringList deleted;
        // The ids whose removal failed and was undone (they stay whole), and the words of the
        // first of those failures.
        QStringList failed;
        QString firstError;
    };
    // The user's deletion of several conversations at once: each goes exactly as
    // deleteConversation takes it, its tombstone seeing what it held then, but all in one
    // transaction, with one save of the log and one announcement. One whose removal fails is
    // left whole and the others go on. An error of the transaction itself reaches the caller,
    // and then nothing went. A batch whose tombstones do not fit in the log's room is refused
    // whole: every id failed, with DeletionRoomError's words.
    virtual QCoro::Task<BatchDeletion> deleteConversations(QStringList conversationIds) = 0;
    // The automatic cleanup of a conversation left without a message: deleteConversation, only
    // when it holds no live message at that moment, its tombstone seeing no message (a copy
    // another device chatted in stays). True when it went; it stays when the log has no room.
    virtual QCoro::Task<bool> deleteWhenEmpty(QString conversationId) = 0;
    // A deletion that saw only what `tombstone` says. The conversation goes as deleteConversation
    // takes it, and the tombstone is recorded again with its own time and sight, only when the
    // sight covers every row the conversation owns; a tombstone of an older build, with no
    // sight, takes it unless it was created or brought back after the deletion. True when the
    // conversation went. Otherwise its summary, settings row and compaction view each go when
    // the sight covers them (its messages and memory points are their stores' to take), and the
    // conversation row stays with everything else.
    virtual QCoro::Task<bool> deleteAsSeen(KillerRecord tombstone) = 0;
    // What deleteEachAsSeen did with one tombstone.
    enum class Taking {
        // The conversation went whole; the tombstone is recorded again.
        went,
        // It stays (or its row was not stored while live messages or memory points of it are);
        // what the sight covered of its summary, settings row and compaction view went.
        stayed,
        // Nothing of it is stored: no conversation row, no live message, no live memory point.
        // What a log replays at every sync once its deletions are done.
        absent,
        // Its reading or removal failed and was undone; the others stand.
        failed,
    };
    // deleteAsSeen for each of `tombstones` (conversation tombstones, one per conversation), in
    // one transaction and with one save of the log and one announcement for all: a sync's
    // replay of a whole log pays the commit once, not once per conversation. Each one is judged
    // alone, by what its own conversation holds. What happened to each, in order.
    virtual QCoro::Task<QList<Taking>> deleteEachAsSeen(QList<KillerRecord> tombstones) = 0;
    // The stored settings, or the defaults of a new conversation (nothing is written then).
    virtual QCoro::Task<ConversationSettings> getSettings(QString conversationId) = 0;
    // The user's change of the settings: stamped now, or just past the stamp of the row it
    // replaces when this device's clock is behind it.
    virtual QCoro::Task<void> saveSettings(ConversationSettings settings) = 0;
    // Settings that arrive from elsewhere (a merge), written with the stamp they carry.
    virtual QCoro::Task<void> saveArrivedSettings(ConversationSettings settings) = 0;
    virtual QCoro::Task<QList<ConversationSettings>> readAllSettings() = 0;
    virtual QCoro::Task<std::optional<SessionSummary>> getSummary(QString conversationId) = 0;
    // This device's summary (a generation or the user's edit): it replaces the conversation's
    // earlier one, whatever that one's id, stamped past it (SummaryVersions::stampedOver).
    virtual QCoro::Task<void> saveSummary(SessionSummary summary) = 0;
    // A summary that arrives from elsewhere (a merge), written with the stamps it carries, only
    // when it takes the place of the stored one (SummaryVersions::replaces). True when written.
    virtual QCoro::Task<bool> saveArrivedSummary(SessionSummary summary) = 0;
    // Sets the conversation's update time to now; an unknown id writes and announces nothing.
    virtual QCoro::Task<void> touch(QString conversationId) = 0;
    // Every conversation, pinned ones first, each group most recently updated first.
    virtual QCoro::Task<QList<Conversation>> watchAllStreamSource() = 0;
    // That list now and again after every write to the conversations table, by whoever (one
    // read per write, in order). Started already: connect before control returns to the event loop. Delete
    // the watch to stop listening.
    virtual std::unique_ptr<ConversationListWatch> watchAll() = 0;
    // Closes the change announcements; open watches finish.
    virtual void dispose() = 0;

Q_SIGNALS:
    void changed();
    void closed();
};
