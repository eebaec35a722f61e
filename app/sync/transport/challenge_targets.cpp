#include "sync/transport/challenge_targets.h"

#include "sync/pairing/pairing_code_generator.h"

ChallengeTargets::ChallengeTargets(TimeoutScheduler scheduler, std::chrono::milliseconds provenFor)
    : scheduler_(std::move(scheduler))
    , provenFor_(provenFor)
    , provenAt_(std::make_shared<QHash<QString, QString>>())
{
}

QString ChallengeTargets::peerIdOf(const QString& deviceId, const MeetingRecord& record)
{
    // Whoever holds it proves itself before anything is sent there, so the id the device told
    // us is where it is looked for, whether or not it showed that it knows ours.
    if (!record.meetingId.isEmpty())
        return MeetingBook::peerIdFor(record.meetingId);
    return PairingCodeGenerator::stablePeerId(deviceId);
}

void ChallengeTargets::noteProvenAt(const QString& deviceId, const QString& peerId)
{
    provenAt_->insert(deviceId, peerId);
    // Only for the sync that follows: later, the device may long have left that id to someone
    // else.
    if (!scheduler_)
        return;
    const std::weak_ptr<QHash<QString, QString>> weak = provenAt_;
    scheduler_(provenFor_, [weak, deviceId, peerId] {
        const auto held = weak.lock();
        if (held && held->value(deviceId) == peerId)
            held->remove(deviceId);
    });
}

QString ChallengeTargets::provenAt(const QString& deviceId) const
{
    return provenAt_->value(deviceId);
}

void ChallengeTargets::forget(const QString& deviceId)
{
    provenAt_->remove(deviceId);
}

void ChallengeTargets::left(const QString& peerId)
{
    // Only the holder of an id can send from it, so this says nothing false of anyone else's.
    for (auto it = provenAt_->begin(); it != provenAt_->end();)
        it = it.value() == peerId ? provenAt_->erase(it) : std::next(it);
}

void ChallengeTargets::moved(const QString& deviceId, const MeetingRecord& before, const MeetingRecord& after)
{
    if (after.meetingId.isEmpty() || after.meetingId == before.meetingId)
        return;
    // The device named where it is now: where it was before is someone else's to take.
    const QString left = peerIdOf(deviceId, before);
    if (provenAt_->value(deviceId) == left)
        provenAt_->remove(deviceId);
}

void ChallengeTargets::clear()
{
    provenAt_->clear();
}

QStringList ChallengeTargets::targetsFor(
    const QString& deviceId, const MeetingRecord& record, const QByteArray& secret) const
{
    QStringList targets;
    // Its old form is never one of them once the device told us its meeting id: it left that id
    // then.
    const bool told = !record.meetingId.isEmpty();
    if (const QString proven = provenAt(deviceId);
        !proven.isEmpty() && !(told && proven == PairingCodeGenerator::stablePeerId(deviceId)))
        targets << proven;
    if (const QString kept = peerIdOf(deviceId, record); !targets.contains(kept))
        targets << kept;
    // A device that met us at meeting ids may have moved since, and then listens at its
    // rendezvous until we learn where.
    if (told && !secret.isEmpty()) {
        const QString rendezvous = MeetingBook::peerIdFor(MeetingBook::rendezvousId(secret, deviceId));
        if (!targets.contains(rendezvous))
            targets << rendezvous;
    }
    return targets;
}
