/*
 * Converts between a meeting record, the note sent about it and the JSON on the wire, and folds a
 * received note into the stored record. fromJson() checks the input, so applyTo() can take over
 * the sender's id without checking it again.
 */
#include "sync/transport/meeting_note.h"

MeetingNote MeetingNote::of(const QString& ownMeetingId, const MeetingRecord& record)
{
    return MeetingNote { ownMeetingId, record.meetingId, record.confirmed };
}

Json MeetingNote::toJson() const
{
    return Json { { "type", kType }, { "meetingId", meetingId.toStdString() },
        { "holds", holds.toStdString() }, { "confirmed", confirmed } };
}

std::optional<MeetingNote> MeetingNote::fromJson(const Json& message)
{
    if (!message.is_object())
        return std::nullopt;
    const auto text = [&message](const char* name) -> std::optional<QString> {
        const auto it = message.find(name);
        // The limit counts UTF-8 bytes, not characters: 64 pass, 65 are refused before any
        // conversion.
        if (it == message.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 64)
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const std::optional<QString> meetingId = text("meetingId");
    const std::optional<QString> holds = text("holds");
    const auto confirmed = message.find("confirmed");
    if (!meetingId || !MeetingBook::isMeetingId(*meetingId) || !holds
        || (!holds->isEmpty() && !MeetingBook::isMeetingId(*holds)) || confirmed == message.end()
        || !confirmed->is_boolean())
        return std::nullopt;
    return MeetingNote { *meetingId, *holds, confirmed->get<bool>() };
}

MeetingRecord MeetingNote::applyTo(const MeetingRecord& before, const QString& ownMeetingId) const
{
    // Compared with ours as stored, never with none: that would forget what the other knows.
    const bool holdsOurs = !ownMeetingId.isEmpty() && holds == ownMeetingId;
    // Confirmed and settled only ever turn on, and stale only turns off. From a record with stale
    // alone set, a note that holds our id and says confirmed gives confirmed and settled true and
    // stale false; a later note holding another id leaves all three as they are.
    MeetingRecord next;
    next.meetingId = meetingId;
    next.confirmed = before.confirmed || holdsOurs;
    next.settled = before.settled || (holdsOurs && confirmed);
    next.stale = before.stale && !holdsOurs;
    return next;
}
