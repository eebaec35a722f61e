#pragma once

#include <QString>

class KillerFileStore;

// Starts this device's write counter (DeviceCounter) as one of its stores opens, around the
// store's own opening job: from the file that keeps the counter, or, when that file holds none
// (the first start of a data root an earlier build wrote, or of a new one), from the largest
// counter of this device in its stored rows and in what its deletion log's tombstones saw,
// found once inside that same job. The opening waits for nothing it did not wait for before.
class OwnCounterStart {
public:
    // Before the job: loads the file; when it holds no counter, reads what the log's tombstones
    // saw of the device (whoever owns the log may be gone once the job comes back). Nothing at
    // all without a file or a device id.
    OwnCounterStart(QString deviceId, QString file, QString scope, const KillerFileStore* log);

    // Whether the job must find the largest stored counter (OwnWrites::largestCounter).
    bool needsScan() const { return scan_; }
    // After the job: starts the counter from `stored`, what the job found, when it had to.
    void finish(qint64 stored) const;

private:
    QString deviceId_;
    QString file_;
    QString scope_;
    bool scan_ = false;
    qint64 seen_ = 0;
};
