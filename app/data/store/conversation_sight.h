#pragma once

#include "data/deletion_log/killer_record.h"

#include <QString>
#include <QVariant>

#include <optional>

class SqlExecutor;

// A conversation's deletion as one rule over every table the conversation owns: the
// conversation row (title, pin and members, each with its edit stamp, and the mark of a restore
// that brought it back), its messages with their conflicts, its memory points with theirs, its
// summary, settings and compaction view. Each function runs on the database worker inside the
// caller's job, so what it reads and what it removes are one.
namespace ConversationSight {

// Everything the conversation holds now: what its deletion sees. `messages` is the largest
// counter of each device over its messages (deleted ones included) unless given.
SeenWrites read(SqlExecutor& sql, const QString& conversationId,
    const std::optional<VectorClock>& messages = std::nullopt);

// Removes the conversation with every row it owns but the memory points `keptMemories` names;
// how many message conflicts went.
int removeAll(SqlExecutor& sql, const QString& conversationId, const QVariantList& keptMemories = {});

// What the replay of a conversation tombstone did in its job.
struct Taken {
    // The conversation went whole (every row it owned was covered).
    bool whole = false;
    // Message conflicts that went with it.
    int conflictsRemoved = 0;
    // Otherwise: the covered ones of its summary, settings row and compaction view, which go on
    // their own (messages and memory points go through their stores).
    int rowsRemoved = 0;
};
// The tombstone `tombstone` applied to what is stored: nothing when the conversation is not
// stored. A tombstone without sight (an earlier build) takes the whole conversation unless it
// was created or brought back after the deletion. One with a sight takes the whole only when it
// covers every row the conversation owns; otherwise only the covered summary, settings row and
// compaction view go here, and the conversation row stays with everything uncovered.
std::optional<Taken> takeAsSeen(SqlExecutor& sql, const KillerRecord& tombstone);

// Whether a deletion that saw `seen` covers a live message stored at `vectorText`, with its
// open conflict's two versions (null when it has none): every one of them seen. Unreadable
// versions are never covered.
bool coversMessage(
    const SeenWrites& seen, const QVariant& vectorText, const QVariant& conflictA, const QVariant& conflictB);

} // namespace ConversationSight
