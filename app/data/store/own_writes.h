#pragma once

#include <QString>

class SqlExecutor;

// This device's counter as its stored rows hold it, and as rows put in place wholesale raise it.
namespace OwnWrites {

// The largest counter `deviceId` holds in any stored vector: of a versioned table (messages,
// memory points, summaries) and of both versions of every open conflict (messages', memory
// points'); a table not made yet holds none, and a vector that cannot be read is passed by. A walk over every
// row: only the first start of a data root an earlier build wrote takes it, to start this device's counter
// (DeviceCounter).
qint64 largestCounter(SqlExecutor& sql, const QString& deviceId);

// Rows of every versioned table put in place wholesale from elsewhere (a backup, a package, a
// peer's or the bucket's overwrite), inside the job that put them there: this device's counter
// is raised past its entries in them, and an entry past what the counter allows is held there
// (ArrivingCounters). Nothing for a device whose counter does not run here.
void takeArrivedCounters(SqlExecutor& sql, const QString& deviceId);

} // namespace OwnWrites
