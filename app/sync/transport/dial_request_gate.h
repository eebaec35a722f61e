#pragma once

#include "base/json.h"
#include "sync/timeout_scheduler.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>

// Which dial requests (DialRequest) this device hears. Anyone may send one; the caller reads
// only those from a paired device this one dials, and this gate reads at most a few of each
// device's per window, each only as far as its fixed-size fields. A request is heard when it
// proves the pair secret, is fresh and was not heard before: whoever saw it go by cannot make
// this device dial again with it.
class DialRequestGate {
public:
    // Requests naming one paired device read, at most, within one window (proven or not).
    static constexpr int kMaxPerWindow = 8;
    static constexpr int kMaxSeenNonces = 4096;

    DialRequestGate(TimeoutScheduler scheduler, std::chrono::milliseconds window);

    // Whether the request in `payload`, from the paired device `deviceId` whose pair secret is
    // `secret` to this device `ownDeviceId`, is heard at `nowMs`. Counted against the device's
    // window whenever it is read at all.
    bool hear(const QString& deviceId, const QString& ownDeviceId, const QByteArray& secret,
        const Json& payload, qint64 nowMs);
    void clear();

private:
    TimeoutScheduler scheduler_;
    std::chrono::milliseconds window_;
    // Per paired device, the requests read in the current window. Shared with the scheduled
    // counting down, which may outlive this object.
    std::shared_ptr<QHash<QString, int>> read_;
    // Nonces of the requests heard, until their freshness ran out.
    QHash<QByteArray, qint64> seen_;
};
