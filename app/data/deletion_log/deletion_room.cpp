#include "data/deletion_log/deletion_room.h"

#include "base/clock.h"

void DeletionRoom::publish(KillerFile::KeptUsage logged, const QList<qint64>& recorded)
{
    const std::lock_guard lock(mutex_);
    logged_ = std::move(logged);
    for (const qint64 id : recorded) {
        const auto found = reserved_.find(id);
        if (found == reserved_.end())
            continue;
        reservedUsage_.all -= found->second.bytes;
        qint64& ofDevice = reservedUsage_.byDevice[found->second.deviceId];
        ofDevice -= found->second.bytes;
        if (ofDevice <= 0)
            reservedUsage_.byDevice.remove(found->second.deviceId);
        reserved_.erase(found);
    }
}

void DeletionRoom::reserve(const std::vector<HeldTombstones::Held>& held)
{
    // Only what the log's room counts: conversation tombstones too young to be dropped.
    const qint64 keptSince = Clock::instance().nowMs() - KillerFile::kKeptConversationTombstoneMs;
    const std::lock_guard lock(mutex_);
    for (const HeldTombstones::Held& entry : held) {
        if (!entry.record.isConversation() || entry.record.deletedAt() < keptSince)
            continue;
        const qint64 bytes = KillerFile::addedBytes(entry.record);
        if (!reserved_.emplace(entry.id, Reserved { entry.record.deviceId(), bytes }).second)
            continue;
        reservedUsage_.all += bytes;
        reservedUsage_.byDevice[entry.record.deviceId()] += bytes;
    }
}

qint64 DeletionRoom::leftFor(const QString& deviceId) const
{
    const std::lock_guard lock(mutex_);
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
