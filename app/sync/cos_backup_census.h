#pragma once

#include "sync/cos_object.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

// What pruning the cloud's backups needs to know, gathered one listing page at a time: how many
// backup objects there are and their total size, the newest object of every device folder, and
// the oldest of the others up to a budget. It holds the budget's objects and one entry per
// device folder, never the listing, so a bucket of any size is pruned in the same memory.
class CosBackupCensus {
public:
    // Device folders told apart; objects of folders beyond them are counted but never deleted
    // (one of them may be a device's newest).
    static constexpr int maxDevices = 4096;

    // `budget`: how many of the oldest objects are kept as candidates, at least one.
    explicit CosBackupCensus(int budget);

    void add(const CosObject& object);
    // Counts an object that went out of the totals.
    void remove(const CosObject& object);

    // The objects that may go, oldest first (by last-modified time, then key): never the newest
    // of a device folder.
    QList<CosObject> candidates() const;

    qint64 count() const { return count_; }
    qint64 totalBytes() const { return totalBytes_; }
    // Whether the backups hold more than `maxObjects`, or more bytes than `quotaBytes` when
    // that is above 0.
    bool over(qint64 quotaBytes, qint64 maxObjects) const;

private:
    void keepCandidate(const CosObject& object);

    int budget_;
    qint64 count_ = 0;
    qint64 totalBytes_ = 0;
    QHash<QString, CosObject> newestOfDevice_;
    // A heap whose top is the newest candidate held, the first to give way to an older one.
    std::vector<CosObject> oldest_;
};
