#pragma once

#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"

#include <QtGlobal>

class SqlExecutor;

// Stamps of rows that arrive from elsewhere (a peer's or the bucket's snapshot), held as the
// times of the deletion log's tombstones are: none past this device's now plus the clock skew
// the log allows. A stamp decides which version of a row wins, and what a deletion had seen; one
// far ahead, from a clock far off or from no clock at all, would win every later edit and cover
// every later write. A stamp past the bound is taken as the bound, so the row still arrives.
//
// Held here, each where it decides something: the conversation's field edit stamps (and with
// them its one edit stamp, their latest), its creation time and the mark of a restore that
// brought it back (a tombstone without sight spares a conversation created or brought back after
// it) and its update time (the list's order, and the fields of a row
// no one stamped); a memory point's creation and last use (which concurrent version both devices
// keep); a summary's generation and write times (which summary a merge keeps); a compaction view's update
// time (which view a merge keeps) and creation time; a settings row's update time (which memory
// code both keep). Message times decide no merge and no deletion (vectors do) but the order of a
// conversation and where this device's next message goes: the message store holds them as it
// takes them in (MessageTimes), and a copy of a whole file below.
//
// The bound is the skew past the later of this device's now and the latest time it has seen
// (seenMs(), for a merge; knownMs(), for a copy of a whole file): a clock set back (a dual-boot
// clock, a reset battery) must not hold what arrives below what this device had itself stored,
// nor lower a row it stores. A stamp the other device wrote a moment after the latest one seen
// here then arrives as written, and an edit made here after it is stamped past it (the edits
// stamp past what they edit) and wins on both devices.
namespace OutsideStamps {

// Now plus the allowed skew, read once for a whole merge.
qint64 latestMs();
// The skew past the later of now and `knownMs` (knownMs() of the database the stamps go into).
qint64 latestMs(qint64 knownMs);
// The same bound for a `nowMs` read elsewhere (off the thread that owns the clock).
qint64 boundAfter(qint64 nowMs);

// The latest stamp of the kinds held here that the live tables store (0 when none): on the
// database worker, inside the caller's job. The tables of one row per conversation and the
// conversations' own stamps only; memory points' times decide no merge of another device's
// edit and are not read, so that this stays as cheap as the list of conversations.
qint64 knownMs(SqlExecutor& sql);
// The latest time a conversation here was made or written in (its creation and update times):
// what a merge holds past. The edit stamps are left out: an edit made here after a far-stamped
// version arrived is stamped past the held stamp, and counted, it would move the bound on at
// every merge until the same far version won over the edit.
qint64 seenMs(SqlExecutor& sql);
// What a merge holds stamps to: the skew past the later of `nowMs` (read on the thread that
// owns the clock) and seenMs(). On the database worker, inside the caller's job.
qint64 mergeBound(SqlExecutor& sql, qint64 nowMs);

Conversation held(const Conversation& row, qint64 latestMs);
ImportantMemory held(const ImportantMemory& row, qint64 latestMs);
SessionSummary held(const SessionSummary& row, qint64 latestMs);
CompactionView held(const CompactionView& row, qint64 latestMs);
ConversationSettings held(const ConversationSettings& row, qint64 latestMs);

// The same for every row of the live tables at once, on the database worker inside the
// caller's job: what a restore, a package import or an overwrite has just copied in. The mark of
// a restore (restored_at), where the database keeps one, is held as well, and so are the
// messages' times (MessageTimes::holdStored, which keeps each conversation's order). `latestMs` is to be
// taken past every stamp the tables held before the copy (knownMs() read then), so that no row
// this device kept is lowered.
void holdTables(SqlExecutor& sql, qint64 latestMs);

} // namespace OutsideStamps
