/*
 * Finds where a device's write counter resumes when its file yields none: the constructor takes
 * the highest count from the tombstones, and countInJob() weighs it against the stored rows. scan_
 * carries the need for that search from one step to the other.
 */
#include "data/store/own_counter_start.h"

#include "data/deletion_log/killer_file_store.h"
#include "data/models/device_counter.h"
#include "data/store/own_writes.h"

#include <algorithm>

OwnCounterStart::OwnCounterStart(QString deviceId, QString file, QString scope, const KillerFileStore* log)
    : deviceId_(std::move(deviceId))
    , file_(std::move(file))
    , scope_(std::move(scope))
{
    if (deviceId_.isEmpty() || file_.isEmpty())
        return;
    scan_ = !DeviceCounter::instance().load(deviceId_, file_, scope_);
    // Without a log seen_ stays 0, so the rows alone decide.
    if (!scan_ || !log)
        return;
    // The conversation a tombstone saw may be gone since: what it saw of this device counts, in
    // every kind of row it judges.
    for (const KillerRecord& record : log->current().records())
        if (record.seen())
            seen_ = std::max(seen_, largestSeen(*record.seen(), deviceId_));
}

qint64 OwnCounterStart::largestSeen(const SeenWrites& seen, const QString& deviceId)
{
    qint64 largest = seen.vector().counter(deviceId);
    // The memory and summary vectors are optional; an absent one leaves the maximum as it is.
    if (seen.memories().vector)
        largest = std::max(largest, seen.memories().vector->counter(deviceId));
    if (seen.summary().vector)
        largest = std::max(largest, seen.summary().vector->counter(deviceId));
    return largest;
}

void OwnCounterStart::countInJob(SqlExecutor& sql) const
{
    if (!scan_ || DeviceCounter::instance().countsFrom(deviceId_, file_))
        return;
    // With 40 in the rows and 57 seen by a tombstone, the start is 57; from 40, new writes could
    // reuse numbers the tombstone already counts as seen.
    DeviceCounter::instance().start(
        deviceId_, std::max(OwnWrites::largestCounter(sql, deviceId_), seen_), file_, scope_);
}
