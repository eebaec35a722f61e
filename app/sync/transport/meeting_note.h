#pragma once

#include "base/json.h"
#include "sync/meeting_book.h"

#include <QString>

#include <optional>

// What two devices tell each other over a proven channel about where they meet: the sender's
// meeting id, what it holds of the receiver's ("holds", empty when nothing) and whether it knows
// the receiver holds its own ("confirmed"). Each side answers until the other's note says both,
// so three notes at most.
struct MeetingNote {
    static constexpr const char* kType = "meeting";

    QString meetingId;
    QString holds;
    bool confirmed = false;

    // The note a device with meeting id `ownMeetingId` sends to one it keeps `record` of.
    static MeetingNote of(const QString& ownMeetingId, const MeetingRecord& record);
    Json toJson() const;
    // None unless every field is there, of its type, and each id is a meeting id (or "holds"
    // is empty).
    static std::optional<MeetingNote> fromJson(const Json& message);

    // The record of the sender kept after the note reached a device whose meeting id is
    // `ownMeetingId`. Once the two met at meeting ids they never go back to the old form,
    // whatever either holds after a move; a move of the receiver's counts as told once the
    // sender shows it holds the new id.
    MeetingRecord applyTo(const MeetingRecord& before, const QString& ownMeetingId) const;

    bool operator==(const MeetingNote&) const = default;
};
