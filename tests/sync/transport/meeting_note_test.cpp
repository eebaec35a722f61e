// The note by which two proven devices tell each other where they meet: read only whole and
// well formed, and what the receiver keeps of the sender after it.

#include "sync/transport/meeting_note.h"

#include <gtest/gtest.h>

#include <functional>

namespace meeting_note_rows {

// Four distinct ids of 32 lower-case letters, so a result that swaps the two sides, or an old id
// with a new one, cannot match by accident.
const QString kTheirs = QString(32, QLatin1Char('a'));
const QString kOurs = QString(32, QLatin1Char('b'));
const QString kOursBefore = QString(32, QLatin1Char('c'));
const QString kTheirsNew = QString(32, QLatin1Char('d'));

// Starts from a valid note and lets a row spoil one field, so a refusal can only come from that
// field. The default `change` is an empty function, which tests false and leaves the note whole.
Json note(const std::function<void(Json&)>& change = {})
{
    Json message = MeetingNote { kTheirs, kOurs, true }.toJson();
    if (change)
        change(message);
    return message;
}

TEST(MeetingNoteTest, OnlyAWholeWellFormedNoteIsRead)
{
    struct Row {
        const char* name;
        Json message;
        std::optional<MeetingNote> expected;
    };
    // The confirmation must be a JSON boolean: the text "true" is refused. The array row is built
    // directly, because setting or erasing a key on it would throw before the note was ever read.
    const Row rows[] = {
        { "whole", note(), MeetingNote { kTheirs, kOurs, true } },
        { "holding nothing yet", note([](Json& m) { m["holds"] = ""; }), MeetingNote { kTheirs, {}, true } },
        { "no meeting id", note([](Json& m) { m.erase("meetingId"); }), std::nullopt },
        { "a meeting id that is none", note([](Json& m) { m["meetingId"] = "MW-dev-a"; }), std::nullopt },
        { "a meeting id too long to read", note([](Json& m) { m["meetingId"] = std::string(65, 'a'); }),
            std::nullopt },
        { "an upper-case meeting id", note([](Json& m) { m["meetingId"] = std::string(32, 'A'); }),
            std::nullopt },
        { "holds a number", note([](Json& m) { m["holds"] = 7; }), std::nullopt },
        { "holds what is no meeting id", note([](Json& m) { m["holds"] = "x"; }), std::nullopt },
        { "no confirmation", note([](Json& m) { m.erase("confirmed"); }), std::nullopt },
        { "a confirmation as text", note([](Json& m) { m["confirmed"] = "true"; }), std::nullopt },
        { "not an object", Json::array({ 1, 2 }), std::nullopt },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MeetingNote::fromJson(row.message), row.expected);
    }
}

TEST(MeetingNoteTest, WhatTheReceiverKeepsOfTheSender)
{
    MeetingRecord stale;
    stale.meetingId = kTheirs;
    stale.confirmed = true;
    stale.settled = true;
    stale.stale = true;
    // Differs from `stale` in that one flag, so the two rows starting from `stale` show that only
    // a note holding our current id clears it.
    MeetingRecord met = stale;
    met.stale = false;
    struct Row {
        const char* name;
        MeetingRecord before;
        MeetingNote note;
        MeetingRecord expected;
    };
    // A note holding kOurs sets the first flag, and its own confirmation sets the second. The last
    // row's note has neither, yet both flags stay true: a later note does not take them back.
    const Row rows[] = {
        { "first note, it holds nothing of ours", {}, { kTheirs, {}, false },
            { kTheirs, false, false, false } },
        { "it holds ours, not yet knowing we hold its", {}, { kTheirs, kOurs, false },
            { kTheirs, true, false, false } },
        { "it holds ours and knows we hold its", {}, { kTheirs, kOurs, true },
            { kTheirs, true, true, false } },
        { "it holds our former id: our move is not told yet", stale, { kTheirs, kOursBefore, true }, stale },
        { "it holds our new id: our move is told", stale, { kTheirs, kOurs, true }, met },
        { "it moved: its new id is kept, what was settled stays", met, { kTheirsNew, kOursBefore, false },
            { kTheirsNew, true, true, false } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.note.applyTo(row.before, kOurs), row.expected);
    }
    // A note read back is the note sent.
    const MeetingNote sent = MeetingNote::of(kOurs, met);
    EXPECT_EQ(MeetingNote::fromJson(sent.toJson()), sent);
    // The round trip compares the note only with itself, so this pins its values: seen from our
    // side, the ids change places. The outer parentheses keep the macro from splitting the braces
    // at their commas.
    EXPECT_EQ(sent, (MeetingNote { kOurs, kTheirs, true }));
}

} // namespace meeting_note_rows
