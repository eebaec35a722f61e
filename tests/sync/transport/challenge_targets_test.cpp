// Where a challenge looks for a paired device, as far as this device knows, and what stops
// being a target once the device named where it went or said it leaves.

#include "support/manual_timeouts.h"
#include "sync/meeting_book.h"
#include "sync/transport/challenge_targets.h"

#include <gtest/gtest.h>

#include <functional>

namespace challenge_targets_rows {

using namespace std::chrono_literals;

const QString kDevice = QStringLiteral("dev-b");
const QString kOldForm = QStringLiteral("MW-dev-b");
// Meeting ids here are 32 characters long and become peer ids through MeetingBook::peerIdFor,
// which is why the expected lists hold meet(kNow) and not kNow.
const QString kFormer = QString(32, QLatin1Char('1'));
const QString kNow = QString(32, QLatin1Char('2'));
// A registration of the device's own sync, where it proved itself a moment ago.
const QString kOwnOfSync = MeetingBook::peerIdFor(QString(32, QLatin1Char('3')));
const QByteArray kSecret(32, '\x42');

QString meet(const QString& meetingId)
{
    return MeetingBook::peerIdFor(meetingId);
}

// The rendezvous is derived from the pair secret and the device id, so a row without a secret
// cannot expect it.
QString rendezvous()
{
    return MeetingBook::peerIdFor(MeetingBook::rendezvousId(kSecret, kDevice));
}

// The record of a device that has named its meeting id. A default record, written {} in the rows,
// stands for one that was never met.
MeetingRecord told(const QString& meetingId)
{
    MeetingRecord record;
    record.meetingId = meetingId;
    record.confirmed = true;
    record.settled = true;
    return record;
}

// Each row optionally notes where the device proved itself, lets one event happen, then compares
// the whole target list. Order counts: a separate proven id comes first, then the meeting id, then
// the rendezvous. The old form is expected only while no meeting id is known.
TEST(ChallengeTargetsTest, EachIdTheDeviceMayBeAtOnceAndNoneItLeft)
{
    struct Row {
        const char* name;
        MeetingRecord record;
        // Where it proved itself a moment ago; none when empty.
        QString proven;
        // What happens after that, before the targets are asked for.
        std::function<void(ChallengeTargets&, ManualTimeouts&)> then;
        QByteArray secret;
        QStringList expected;
    };
    const auto nothing = [](ChallengeTargets&, ManualTimeouts&) {};
    const Row rows[] = {
        { "never met: its old form", {}, {}, nothing, kSecret, { kOldForm } },
        { "never met, proven at its old form", {}, kOldForm, nothing, kSecret, { kOldForm } },
        { "never met, proven at its sync's own id: there first", {}, kOwnOfSync, nothing, kSecret,
            { kOwnOfSync, kOldForm } },
        { "told its meeting id: there and at the rendezvous", told(kNow), {}, nothing, kSecret,
            { meet(kNow), rendezvous() } },
        { "told, without a secret: no rendezvous", told(kNow), {}, nothing, {}, { meet(kNow) } },
        { "told, proven at its old form, which it left then", told(kNow), kOldForm, nothing, kSecret,
            { meet(kNow), rendezvous() } },
        { "told, proven at its sync's own id", told(kNow), kOwnOfSync, nothing, kSecret,
            { kOwnOfSync, meet(kNow), rendezvous() } },
        { "told, proven at the meeting id kept for it", told(kNow), meet(kNow), nothing, kSecret,
            { meet(kNow), rendezvous() } },
        { "proven long ago: no longer looked for there", told(kNow), kOwnOfSync,
            [](ChallengeTargets&, ManualTimeouts& time) { time.advance(20s); }, kSecret,
            { meet(kNow), rendezvous() } },
        { "proven within the window: still there", told(kNow), kOwnOfSync,
            [](ChallengeTargets&, ManualTimeouts& time) { time.advance(19s); }, kSecret,
            { kOwnOfSync, meet(kNow), rendezvous() } },
        { "a challenge went there: forgotten", told(kNow), kOwnOfSync,
            [](ChallengeTargets& targets, ManualTimeouts&) { targets.forget(kDevice); }, kSecret,
            { meet(kNow), rendezvous() } },
        { "proven at its sync's own id, which its holder then said it leaves", told(kNow), kOwnOfSync,
            [](ChallengeTargets& targets, ManualTimeouts&) { targets.left(kOwnOfSync); }, kSecret,
            { meet(kNow), rendezvous() } },
        { "another id said it leaves: where it proved itself stays", told(kNow), kOwnOfSync,
            [](ChallengeTargets& targets, ManualTimeouts&) { targets.left(meet(kFormer)); }, kSecret,
            { kOwnOfSync, meet(kNow), rendezvous() } },
        { "proven at its former meeting id, then a proven message named the new one", told(kNow),
            meet(kFormer),
            [](ChallengeTargets& targets, ManualTimeouts&) {
                // The proven id is the peer id of the former meeting id, so naming a new one means
                // the device has gone from there. Without the drop, meet(kFormer) would still head
                // the list.
                targets.moved(kDevice, told(kFormer), told(kNow));
            },
            kSecret, { meet(kNow), rendezvous() } },
        { "proven at its sync's own id, then it named a new meeting id: kept for this sync", told(kNow),
            kOwnOfSync,
            [](ChallengeTargets& targets, ManualTimeouts&) {
                // The same move as in the row above, but the proof was at an id unrelated to the
                // former meeting id, so the move says nothing about it and it stays first.
                targets.moved(kDevice, told(kFormer), told(kNow));
            },
            kSecret, { kOwnOfSync, meet(kNow), rendezvous() } },
        { "proven at its old form, then it told its first meeting id", told(kNow), kOldForm,
            [](ChallengeTargets& targets, ManualTimeouts&) { targets.moved(kDevice, {}, told(kNow)); },
            kSecret, { meet(kNow), rendezvous() } },
        { "the same meeting id named again changes nothing", told(kNow), meet(kNow),
            [](ChallengeTargets& targets, ManualTimeouts&) {
                targets.moved(kDevice, told(kNow), told(kNow));
            },
            kSecret, { meet(kNow), rendezvous() } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualTimeouts time;
        // Shares the manual clock, so a proof noted at 0 s is still a target at 19 s and no longer
        // one at 20 s.
        ChallengeTargets targets(time.scheduler(), 20s);
        // An empty string means the device has not proved itself, so nothing is noted, rather than
        // an empty id.
        if (!row.proven.isEmpty())
            targets.noteProvenAt(kDevice, row.proven);
        row.then(targets, time);
        EXPECT_EQ(targets.targetsFor(kDevice, row.record, row.secret), row.expected);
    }
}

// A second proof replaces the first and starts its own 20 s. With proofs at 0 s and 15 s, the
// windows end at 20 s and 35 s, and the checks fall at 25 s and 35 s.
TEST(ChallengeTargetsTest, ADeviceProvenAgainIsKeptForItsNewWindow)
{
    ManualTimeouts time;
    ChallengeTargets targets(time.scheduler(), 20s);
    targets.noteProvenAt(kDevice, kOwnOfSync);
    time.advance(15s);
    const QString again = meet(kFormer);
    targets.noteProvenAt(kDevice, again);
    // The first window's end forgets nothing of the second.
    time.advance(10s);
    EXPECT_EQ(targets.provenAt(kDevice), again);
    // Now at 35 s, exactly 20 s after the second proof.
    time.advance(10s);
    EXPECT_TRUE(targets.provenAt(kDevice).isEmpty());
    // Another device's proof is its own.
    targets.noteProvenAt(QStringLiteral("dev-c"), kOwnOfSync);
    // No time has passed since dev-c was noted, so an empty result can only come from clear().
    targets.clear();
    EXPECT_TRUE(targets.provenAt(QStringLiteral("dev-c")).isEmpty());
}

} // namespace challenge_targets_rows
