#pragma once

#include <QString>

class SqlExecutor;

// This device's counter as its stored messages hold it, and the stamp that makes rows put in
// place wholesale (a restored backup, a full-data package) a write of this device.
namespace OwnWrites {

// The largest counter `deviceId` holds in any stored message's vector; rows whose vector is no
// JSON object are passed by.
qint64 largestCounter(SqlExecutor& sql, const QString& deviceId);

// Every message takes one new tick of `deviceId` (one counter past everything this device wrote
// before, DeviceCounter's high-water mark included), and every conversation's edit stamp becomes
// at least `nowMs`: no tombstone made before covers any of them. Rows whose vector cannot be read
// are left as they are.
void stampAsNewWrite(SqlExecutor& sql, const QString& deviceId, qint64 nowMs);

} // namespace OwnWrites
