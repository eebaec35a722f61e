/*
 * Splits a stream of backup objects into the newest of each device folder and the rest, which
 * compete for places in a heap of the oldest. The caller adds the whole listing first, then walks
 * candidates() and calls remove() after each deletion until over() is false.
 */
#include "sync/cos_backup_census.h"

#include <algorithm>
#include <tuple>

namespace {

qint64 timeOf(const CosObject& object)
{
    return object.lastModified ? object.lastModified->toMSecsSinceEpoch() : 0;
}

// Objects without a time count as the oldest; the key settles equal times the same way on
// every device.
bool older(const CosObject& a, const CosObject& b)
{
    return std::forward_as_tuple(timeOf(a), a.key) < std::forward_as_tuple(timeOf(b), b.key);
}

} // namespace

CosBackupCensus::CosBackupCensus(int budget)
    : budget_(std::max(1, budget))
{
}

void CosBackupCensus::add(const CosObject& object)
{
    ++count_;
    totalBytes_ += object.size;
    const QString device = object.deviceTag();
    const auto found = newestOfDevice_.find(device);
    if (found == newestOfDevice_.end()) {
        if (newestOfDevice_.size() < maxDevices)
            newestOfDevice_.insert(device, object);
        return;
    }
    // Times 10, 30, 20 in one folder: 10 is held, 30 pushes it out to the candidates, and 20 goes
    // there directly.
    if (older(*found, object)) {
        const CosObject replaced = *found;
        *found = object;
        keepCandidate(replaced);
    } else {
        keepCandidate(object);
    }
}

void CosBackupCensus::keepCandidate(const CosObject& object)
{
    oldest_.push_back(object);
    std::push_heap(oldest_.begin(), oldest_.end(), older);
    // With a budget of 2 and times 10, 20, 5, the 20 is dropped. The cast relies on budget_ being
    // at least 1.
    if (oldest_.size() > size_t(budget_)) {
        std::pop_heap(oldest_.begin(), oldest_.end(), older);
        oldest_.pop_back();
    }
}

void CosBackupCensus::remove(const CosObject& object)
{
    --count_;
    totalBytes_ -= object.size;
}

QList<CosObject> CosBackupCensus::candidates() const
{
    QList<CosObject> sorted(oldest_.begin(), oldest_.end());
    std::sort(sorted.begin(), sorted.end(), older);
    return sorted;
}

bool CosBackupCensus::over(qint64 quotaBytes, qint64 maxObjects) const
{
    // Exactly at a limit is not over it.
    return count_ > maxObjects || (quotaBytes > 0 && totalBytes_ > quotaBytes);
}
