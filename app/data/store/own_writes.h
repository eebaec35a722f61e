#pragma once

#include <QString>

class SqlExecutor;

// This device's counter as its stored messages hold it.
namespace OwnWrites {

// The largest counter `deviceId` holds in any stored message's vector; rows whose vector is no
// JSON object are passed by.
qint64 largestCounter(SqlExecutor& sql, const QString& deviceId);

} // namespace OwnWrites
