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
// The order of a conversation is the creation time, then the order of storing (rowid). Messages
// held to one bound share its time; each batch stores them after the rest of it, in the order
// of the times they brought, so the list keeps their order and a later batch comes after them.
namespace MessageTimes {

// `message` from elsewhere, its times held to `latestMs`. A version of a message stored here
// (`storedCreatedMs`) keeps the stored creation time where its own is past the bound: a later
// edit elsewhere never moves it down the list.
ChatMessage held(const ChatMessage& message, qint64 latestMs, std::optional<qint64> storedCreatedMs);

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

// `message`, written here anew, dated after everything its conversation holds and never past
// `capMs` (this device's now plus the allowed skew). Where the conversation holds messages dated
// at or past the cap (stored by an earlier build, or this device's clock was set back by more
// than the skew), they are held just below it first, in their order, so that the new message
// still comes last and a recall of it takes it alone. Inside the caller's job.
ChatMessage placedAnew(SqlExecutor& sql, const ChatMessage& message, qint64 capMs);

} // namespace MessageTimes
