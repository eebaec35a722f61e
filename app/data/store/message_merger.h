#pragma once

#include "core/prepared_statement.h"
#include "data/models/chat_message.h"
#include "data/models/merge_result.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

class SqlExecutor;

// Merges incoming versions of messages into `chat_messages` by their version vectors, inside one
// job on the database worker: new messages are inserted, older or equal versions skipped, newer
// ones replace the row, concurrent ones merge their vectors when they say the same thing and are
// filed as conflicts otherwise; while a conflict is open, newer versions go to the conflict.
//
// The statements of the common cases (a new message, a newer version without an open conflict)
// are prepared once per merger and bound field by field, so a batch of thousands costs a lookup
// and a write per message and nothing more.
//
// Every version merged here has its times held as times from elsewhere are (MessageTimes::arrived):
// to the skew past the later of `now` and the latest time a conversation here was made or
// written in, as the snapshot merge holds the other stamps it takes in; a new message dated past
// that takes a time of its own after its conversation's latest. A version this device wrote
// itself is dated within that already and passes unchanged.
class MessageMerger {
public:
    // What one merge did, and what it has to announce once the job is back on the UI thread.
    struct Outcome {
        MergeResult result;
        bool messageChanged = false;
        bool conflictChanged = false;
    };

    // `now` stamps conflicts filed by this merger. `heldToMs`, when given, is the bound the
    // versions' times are held to; otherwise it is found (once) when a version first needs it.
    MessageMerger(SqlExecutor& sql, QDateTime now, std::optional<qint64> heldToMs = std::nullopt);
    ~MessageMerger();
    MessageMerger(const MessageMerger&) = delete;
    MessageMerger& operator=(const MessageMerger&) = delete;

    // A stored row whose vector cannot be read fails with RecordFormatError before anything is
    // written.
    Outcome merge(const ChatMessage& incoming);

    // The bound the versions' times are held to.
    qint64 heldToMs();

    // Whether a conflict of the message is open (read once per merger, kept up to date by it).
    bool hasOpenConflict(const QString& messageId);

    // The statements shared with the snapshot merge, which binds its rows' columns directly.
    // Parameters ?1 … ?13 are the columns in table order (id, conversation_id, role, content,
    // attachments, created_at, updated_at, device_id, deleted, pinned, version_vector,
    // speaker_name, speaker_id); an update leaves a speaker column alone when its value is NULL.
    // Rows written through them may be anything, so the merger forgets what it knew of the
    // conversations' user inputs.
    PreparedStatement& insertStatement();
    // Without conversation_id and created_at: when they are unchanged, rewriting them would
    // rewrite their index entries for nothing.
    PreparedStatement& updateStatement(bool keysChanged);

private:
    struct Head {
        QString versionVector;
        QString conversationId;
        std::optional<qint64> createdAt;
    };

    std::optional<Head> readHead(const QString& id);
    PreparedStatement& insertRow();
    PreparedStatement& updateRow(bool keysChanged);
    // The last user input before a side of a conflict (as MessageConflicts finds it), skipping
    // the walk back through a conversation known to hold no user message.
    std::optional<QString> lastUserInput(const ChatMessage& message);
    void noteWritten(const ChatMessage& message);
    Outcome mergeWithOpenConflictOrConcurrent(
        const ChatMessage& incoming, const Head& head, ClockRelation relation);
    void writeRow(const ChatMessage& message, const Head& head);
    void bindMessage(PreparedStatement& statement, const ChatMessage& message);

    SqlExecutor& sql_;
    QDateTime now_;
    std::optional<qint64> heldToMs_;
    std::optional<PreparedStatement> head_;
    std::optional<PreparedStatement> insert_;
    std::optional<PreparedStatement> updateAll_;
    std::optional<PreparedStatement> updateBody_;
    std::optional<QSet<QString>> openConflicts_;
    // Conversations found to hold no user message in this merger's job (a run of assistants
    // or a group's personas). Only writing a user message into one can change that.
    QSet<QString> withoutUserInput_;
};
