#pragma once

#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"

#include <QtGlobal>

class SqlExecutor;

// Times of rows that arrive from elsewhere (a peer's or the bucket's snapshot), held as the
// times of the deletion log's tombstones are: none past this device's now plus the clock skew
// the log allows. A time decides an order (the list's, a conversation's messages') and which of
// two concurrent versions both devices keep; one far ahead, from a clock far off or from no clock
// at all, would stay first for hours. A time past the bound is taken as the bound, so the row
// still arrives.
//
// Held here: a conversation's creation and update times (the time as written is kept beside a
// held one, so that the same write arriving again moves nothing); a memory point's creation and
// last use (which concurrent version both devices keep); a summary's generation and write times;
// a compaction view's creation time. Message times decide no merge and no deletion (vectors do)
// but the order of a conversation and where this device's next message goes: the message store
// holds them as it takes them in (MessageTimes), and a copy of a whole file below.
//
// Not held: the edit stamps a deletion judges by (a conversation's title, pin and members, the
// mark of a restore that brought it back, a settings row's and a compaction view's update
// stamps). They are versions: every writer stamps past the one it replaces, so a later edit wins
// whatever the clocks, and every device holds each as its writer wrote it, so that what a
// deletion saw of a write on one device is that very write on every other.
//
// The bound is the skew past the later of this device's now and the latest time it has seen
// (seenMs(), for a merge; knownMs(), for a copy of a whole file): a clock set back (a dual-boot
// clock, a reset battery) must not hold what arrives below what this device had itself stored,
// nor lower a row it stores. A held time is none this device saw as written: it never moves the
// bound.
namespace OutsideStamps {

// Now plus the allowed skew, read once for a whole merge.
qint64 latestMs();
// The skew past the later of now and `knownMs` (knownMs() of the database the stamps go into).
qint64 latestMs(qint64 knownMs);
// The same bound for a `nowMs` read elsewhere (off the thread that owns the clock).
qint64 boundAfter(qint64 nowMs);

// The latest time of the kinds held here that the live tables store (0 when none), times held to
// a bound left out: on the database worker, inside the caller's job. The tables of one row per
// conversation and the conversations' own times only; memory points' times decide no merge of another
// device's edit and are not read, so that this stays as cheap as the list of conversations.
qint64 knownMs(SqlExecutor& sql);
// The latest time a conversation here was made or written in (its creation and update times),
// times held to a bound left out: what a merge holds past. The edit stamps are versions and no
// times.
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
// caller's job: what a restore, a package import or an overwrite has just copied in. A
// conversation's held creation and update times keep their times as written beside them; the
// messages' times are held as well (MessageTimes::holdStored, which keeps each conversation's
// order). `latestMs` is to be
// taken past every stamp the tables held before the copy (knownMs() read then), so that no row
// this device kept is lowered.
void holdTables(SqlExecutor& sql, qint64 latestMs);

// This device's own times that order what it shows (a conversation's creation and update times,
// its messages'), stored while its clock ran past where it stands now (a clock far ahead, put
// right since), held as times from elsewhere are held: a conversation's time as written kept
// beside the held one, a conversation's messages in their order. Otherwise such a conversation
// stays first in the list, and outranks every later write of another device in a merge, until the
// clock reaches that time. Such a write was made at some moment before now: it is held just after
// the latest time within `nowMs` plus the skew that this device stores (at now when there is
// none), so that any write made later, here or elsewhere, passes it. Run as the conversations
// open, as a merge begins and before a copy of this device's data goes to another device. A clock
// set back since (a reset battery) cannot be told from one put right: then this device's latest
// times are held the same way, in their order. The edit stamps and the other kinds' times stay as
// written: the stamps are versions every device holds alike, and the others decide which of two
// concurrent versions both devices keep. On the database worker, inside the caller's job.
void holdOwnPast(SqlExecutor& sql, qint64 nowMs);

} // namespace OutsideStamps
