#pragma once

#include "sync/meeting_book.h"
#include "sync/timeout_scheduler.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// Where a challenge looks for a paired device: first where it proved itself a moment ago, then
// the id it told us over a proven channel (its old form "MW-<device id>" until it did), and,
// once it met us at meeting ids, the rendezvous where it listens while it may have moved without
// our knowing. Any of them may be someone else's by now, which is why a challenge never goes out
// from an id of ours that outlives the sync.
//
// Where it proved itself a moment ago is a registration of its own sync's, which it leaves when
// that sync is done with the server and whose next holder would read whatever still comes for
// it: it is kept only for the challenge this device sends in return within that sync (the dial
// the device asked for), and goes with that challenge, at the end of its window, or as soon as
// the device says it left it. An id the device has left stops being a target as soon as a
// proven message names the one it moved to: its old form once it told us its meeting id, its
// former meeting id once it told us the new one.
class ChallengeTargets {
public:
    // `scheduler` forgets each proven id after `provenFor`.
    ChallengeTargets(TimeoutScheduler scheduler, std::chrono::milliseconds provenFor);

    // The peer id the device is looked for at, as `record` keeps it: its meeting id once it told
    // us, else the old form.
    static QString peerIdOf(const QString& deviceId, const MeetingRecord& record);

    // The device proved itself at `peerId` and asked to be challenged in return: looked for there
    // first, by that challenge only, until `provenFor` has passed.
    void noteProvenAt(const QString& deviceId, const QString& peerId);
    // Where the device proved itself last, while that counts; empty otherwise.
    QString provenAt(const QString& deviceId) const;
    // Forgets where the device proved itself (a challenge just went there).
    void forget(const QString& deviceId);
    // Whoever holds `peerId` said it is leaving it: no device is looked for there any more.
    void left(const QString& peerId);
    // A proven message moved the device's record from `before` to `after`: the ids it left are
    // no target any more.
    void moved(const QString& deviceId, const MeetingRecord& before, const MeetingRecord& after);
    void clear();

    // Every peer id to challenge the device at, in the order to ask, each once. `secret` is the
    // pair secret (the rendezvous is worked out from it).
    QStringList targetsFor(
        const QString& deviceId, const MeetingRecord& record, const QByteArray& secret) const;

private:
    TimeoutScheduler scheduler_;
    std::chrono::milliseconds provenFor_;
    // Per device, the peer id it last proved itself at. Shared with the scheduled forgetting,
    // which may outlive this object.
    std::shared_ptr<QHash<QString, QString>> provenAt_;
};
