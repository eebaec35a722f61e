#pragma once

#include "data/models/chat_message.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

class SqlExecutor;

// The times of a conversation's messages are its order: the list, the recall of "this message
// and every later one", and where this device's next message goes. No time from elsewhere (an
// import's dates, a peer's messages) may move that order past what this device accepts, nor date
// this device's own messages ahead:
// - a message from elsewhere has its times held as the other stamps from elsewhere are
//   (OutsideStamps): none past the bound;
// - a message written here anew comes after everything its conversation holds, dated past the
//   latest there only up to this device's now plus the allowed skew.
//
// The order of a conversation is the creation time, then the order of storing (rowid). The order
// of storing is this database's own: a snapshot, a restore or a package takes only the times to
// another device. So no two messages are made to share a time here: one from elsewhere dated past
// the bound takes a time of its own, one past the latest its conversation holds, as this device's
// own next message does; each batch stores those after the rest of it, in the order of the times
// they brought.
namespace MessageTimes {

// `message` from elsewhere, its times held to `latestMs`. A version of a message stored here
// (`storedCreatedMs`) keeps the stored creation time where its own is past the bound; the store
// keeps it in every other case as well (MessageMerger's update): a later edit elsewhere never
// moves a message in the list this device's user saw. A new one dated past the bound takes the place
// lastPlace() gives it from `nowMs`. Inside the caller's job.
ChatMessage arrived(SqlExecutor& sql, const ChatMessage& message, qint64 nowMs, qint64 latestMs,
    std::optional<qint64> storedCreatedMs);

// Whether the creation time of `message` lies past `latestMs`.
bool pastBound(const ChatMessage& message, qint64 latestMs);

// The positions of `messages` in the order they are stored in: those dated within the bound as
// they come, then those past it by the times they brought (in their order where equal).
QList<qsizetype> storingOrder(const QList<ChatMessage>& messages, qint64 latestMs);

// Every stored message (of one conversation, or of all) dated past `topMs` dated again at or
// just below it, in the conversation's order: the last at `topMs`, the one before it a
// millisecond earlier, and so on, as far back as the conversation's order needs. Their update
// times are held to `topMs` as well. On the database worker, inside the caller's job.
void holdStored(SqlExecutor& sql, qint64 topMs, const std::optional<QString>& conversationId = std::nullopt);

// The creation time of a message placed last in its conversation: `fromMs`, or one past the
// latest time the conversation holds when that is later, never past `capMs`. Where the
// conversation holds a time at or past the cap (stored by an earlier build, this device's clock
// set back by more than the skew, or the room below the cap used up), its messages are held just
// below it first, in their order, and the message takes the cap. Inside the caller's job.
qint64 lastPlace(SqlExecutor& sql, const QString& conversationId, qint64 fromMs, qint64 capMs);

// `message`, written here anew, dated after everything its conversation holds and never past
// `capMs` (this device's now plus the allowed skew): lastPlace() from its own time, so that the
// new message comes last and a recall of it takes it alone. Inside the caller's job.
ChatMessage placedAnew(SqlExecutor& sql, const ChatMessage& message, qint64 capMs);

} // namespace MessageTimes
