#pragma once

#include "data/models/chat_message.h"
#include "data/models/conflict_record.h"

#include <QDateTime>
#include <QString>

#include <optional>

class SqlExecutor;

// The pieces of conflict handling that the message store's jobs share. The functions taking
// a SqlExecutor run on the database worker, inside a store job.
namespace MessageConflicts {

// Whether two versions say the same thing: role, deleted flag, speaker, content, and the
// location and file name of each attachment in order. Times, device, pinned flag and vector
// do not count.
bool samePayload(const ChatMessage& a, const ChatMessage& b);

// The content of the user message that preceded `message` in its conversation (its own
// content for a user message); soft-deleted messages count.
std::optional<QString> findLastUserInput(SqlExecutor& sql, const ChatMessage& message);
// Whether the conversation holds a user message at all.
bool hasUserInput(SqlExecutor& sql, const QString& conversationId);

// The stored conflict of a message; nothing when there is none or it cannot be read.
std::optional<ConflictRecord> readConflictById(SqlExecutor& sql, const QString& messageId);

// 32-bit FNV-1a over the UTF-16 code units of `text`.
quint32 fnv1a(const QString& text);

// The id of the copy that a merge resolution adds for the incoming version: the message id,
// "-merged-" and the hash of "<id>|<updated ms>" in base 36. The same version always gets
// the same id, so resolving it twice adds one copy.
QString mergedCopyId(const QString& messageId, qint64 versionBUpdatedMs);

// The incoming version as a message of its own (see mergedCopyId), ticked for `deviceId`.
ChatMessage mergedCopy(const ChatMessage& versionB, const QString& deviceId);

// `chosen` as the settled row: written by `deviceId` at `at`, its vector the merge of its own
// and of every vector in `seen` (both versions, and the row as it stands now) ticked once, so
// that neither version can raise the conflict again and no change merged meanwhile is lost.
ChatMessage settledVersion(
    const ChatMessage& chosen, const VectorClock& seen, const QString& deviceId, const QDateTime& at);

} // namespace MessageConflicts
