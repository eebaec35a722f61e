/*
 * Runs both halves of the meeting id exchange over an authenticated channel. take() parses an
 * incoming note, has the book work out and store the new record, passes the change to the
 * challenge targets and registrations, and then calls tell() to answer. tell() builds its note
 * from the record as it stands at that moment, so the answer reflects what take() has just stored.
 * The binding's last sent note is what ends the back and forth. Both are coroutines, so they check
 * after a wait that this object still exists.
 */
#include "sync/transport/meeting_exchange.h"

#include "peer_rtc/data_connection.h"
#include "sync/meeting_book.h"
#include "sync/transport/challenge_targets.h"
#include "sync/transport/channel_binding.h"
#include "sync/transport/lasting_registrations.h"
#include "sync/transport/meeting_note.h"
#include "sync/transport/transport_texts.h"

#include <QPointer>

namespace {

// Holds the connection by value, so it lives in the coroutine's frame until the send is over;
// tell() starts this and does not wait for it.
QCoro::Task<void> sendOne(std::shared_ptr<peer_rtc::DataConnection> connection, Json message)
{
    auto sending = connection->send(std::move(message));
    co_await std::move(sending);
}

} // namespace

MeetingExchange::MeetingExchange(std::shared_ptr<MeetingBook> book, LastingRegistrations& registrations,
    ChallengeTargets& targets, Lookup lookup, OnError onError, QObject* parent)
    : QObject(parent)
    , book_(std::move(book))
    , registrations_(registrations)
    , targets_(targets)
    , lookup_(std::move(lookup))
    , onError_(std::move(onError))
{
}

QCoro::Task<void> MeetingExchange::tell(QString key)
{
    const QPointer<MeetingExchange> self(this);
    const std::shared_ptr<MeetingBook> book = book_;
    auto having = registrations_.haveOwnMeetingId();
    const bool have = co_await std::move(having);
    if (!self || !have)
        co_return;
    // Looked up only after the wait, since the channel may have closed or been replaced under this
    // key meanwhile. The binding refers to its connection weakly, hence the lock.
    const std::shared_ptr<ChannelBinding> binding = lookup_(key);
    const std::shared_ptr<peer_rtc::DataConnection> connection
        = binding ? binding->connection.lock() : nullptr;
    if (!binding || !binding->authenticated || !connection)
        co_return;
    const Json message
        = MeetingNote::of(registrations_.ownMeetingId(), book->recordOf(binding->deviceId)).toJson();
    if (binding->meetingSent == message)
        co_return;
    // Noted before the send starts, so a second tell() with an unchanged record stops at the
    // comparison above and two devices do not answer each other endlessly.
    binding->meetingSent = message;
    auto sending = sendOne(connection, message);
    Q_UNUSED(sending);
}

QCoro::Task<void> MeetingExchange::take(QString key, Json message)
{
    const std::shared_ptr<ChannelBinding> binding = lookup_(key);
    if (!binding)
        co_return;
    const QString deviceId = binding->deviceId;
    const std::optional<MeetingNote> note = MeetingNote::fromJson(message);
    if (!note) {
        if (onError_)
            onError_(deviceId, TransportTexts::parseFailedPrefix() + QStringLiteral("会面编号格式不正确"));
        co_return;
    }
    const QPointer<MeetingExchange> self(this);
    const std::shared_ptr<MeetingBook> book = book_;
    auto having = registrations_.haveOwnMeetingId();
    const bool have = co_await std::move(having);
    if (!self || !have)
        co_return;
    // Read and written in one turn of the book's writers: a move under way (a device removed,
    // our id taken) is stored first, and what the note changes is worked out from its result.
    MeetingBook::Change change;
    try {
        // The lambda carries its own copy of the note, and before and after come from the same
        // update, so the comparisons below see exactly what this note changed.
        auto updating
            = book->update(deviceId, [note = *note](const MeetingRecord& stored, const QString& own) {
                  return note.applyTo(stored, own);
              });
        change = co_await std::move(updating);
    } catch (const std::exception&) {
        // Not kept, so not claimed: the next proven channel tells it again.
        co_return;
    }
    // The book keeps the change even when this object has gone; only the follow-up steps are
    // dropped.
    if (!self)
        co_return;
    const MeetingRecord& before = change.before;
    const MeetingRecord& next = change.after;
    // Where it was before is no place to look for it any more.
    targets_.moved(deviceId, before, next);
    // The record stops being stale only when the note shows the sender holds our present id, so it
    // no longer needs the rendezvous to find us.
    if (before.stale && !next.stale)
        registrations_.leaveRendezvous(deviceId);
    auto answering = tell(key);
    co_await std::move(answering);
    if (!self || !next.moved())
        co_return;
    auto asking = registrations_.oldFormWanted();
    const bool wanted = co_await std::move(asking);
    if (self && !wanted)
        registrations_.leaveOldForm();
}
