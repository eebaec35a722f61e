/*
 * Keeps a running byte count for deletions: a published base plus reservations waiting for the
 * log. Reserving adds to the totals; publishing replaces the base and releases the recorded sets.
 * The room left is worked out from the sum of both.
 */
#include "data/deletion_log/deletion_room.h"

#include "base/clock.h"

void DeletionRoom::publish(KillerFile::KeptUsage logged, const QList<qint64>& recorded)
{
    // The new base and the releases share one lock, so leftFor cannot see a recorded set counted
    // in both or in neither.
    const std::lock_guard lock(mutex_);
    logged_ = std::move(logged);
    for (const qint64 id : recorded) {
        const auto found = reserved_.find(id);
        // An id may have no reservation: reserve stores none for a set without a counted record.
        if (found == reserved_.end())
            continue;
        for (const Reserved& part : found->second) {
            reservedUsage_.all -= part.bytes;
            qint64& ofDevice = reservedUsage_.byDevice[part.deviceId];
            ofDevice -= part.bytes;
            if (ofDevice <= 0)
                reservedUsage_.byDevice.remove(part.deviceId);
        }
        reserved_.erase(found);
    }
}

void DeletionRoom::reserve(const std::vector<HeldTombstones::Held>& held)
{
    // Only what the log's room counts: conversation tombstones too young to be dropped.
    const qint64 keptSince = Clock::instance().nowMs() - KillerFile::kKeptConversationTombstoneMs;
    const std::lock_guard lock(mutex_);
    // A row holds a deletion's whole set, reserved once.
    for (const HeldTombstones::Held& set : held) {
        // A repeated id would add its bytes again while emplace kept the first entry, and publish
        // would release them only once.
        if (reserved_.count(set.id) > 0)
            continue;
        std::vector<Reserved> parts;
        for (const KillerRecord& record : set.records) {
            if (!record.isConversation() || record.deletedAt() < keptSince)
                continue;
            const qint64 bytes = KillerFile::addedBytes(record);
            parts.push_back(Reserved { record.deviceId(), bytes });
            reservedUsage_.all += bytes;
            reservedUsage_.byDevice[record.deviceId()] += bytes;
        }
        if (!parts.empty())
            reserved_.emplace(set.id, std::move(parts));
    }
}

qint64 DeletionRoom::leftFor(const QString& deviceId) const
{
    const std::lock_guard lock(mutex_);
    // The sum is built on a copy, so reservations stay out of the published base.
    KillerFile::KeptUsage total = logged_;
    total.all += reservedUsage_.all;
    for (auto it = reservedUsage_.byDevice.cbegin(); it != reservedUsage_.byDevice.cend(); ++it)
        total.byDevice[it.key()] += it.value();
    return KillerFile::roomLeftBytes(total, deviceId);
}

int DeletionRoom::reserved() const
{
    const std::lock_guard lock(mutex_);
    return int(reserved_.size());
}
