#pragma once

#include <QString>

class KillerFileStore;
class SeenWrites;
class SqlExecutor;

// Starts this device's write counter (DeviceCounter) as one of its stores opens, around the
// store's own opening job: from the file that keeps the counter, or, when that file holds none
// (the first start of a data root an earlier build wrote, or of a new one), from the largest
// counter of this device anywhere it is kept: every versioned row and both versions of every
// open conflict (OwnWrites::largestCounter), and every kind of row its deletion log's tombstones
// saw (messages, memory points, summary), found once inside that same job. The opening waits for nothing it
// did not wait for before, and nothing is left to do once the job comes back.
class OwnCounterStart {
public:
    // Before the job: loads the file; when it holds no counter, reads what the log's tombstones
    // saw of the device (whoever owns the log may be gone once the job comes back). Nothing at
    // all without a file or a device id.
    OwnCounterStart(QString deviceId, QString file, QString scope, const KillerFileStore* log);

    // Inside the job, on the database worker: when the file held no counter, finds the largest
    // stored one and starts the counter from it, unless another store's opening, queued on the
    // same worker before this one, has just done so.
    void countInJob(SqlExecutor& sql) const;

    // The largest counter of `deviceId` in everything a tombstone's sight holds.
    static qint64 largestSeen(const SeenWrites& seen, const QString& deviceId);

private:
    QString deviceId_;
    QString file_;
    QString scope_;
    bool scan_ = false;
    qint64 seen_ = 0;
};
