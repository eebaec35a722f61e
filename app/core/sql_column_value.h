#pragma once

#include <QVariant>

struct sqlite3_stmt;

// One column of the row a statement stands on, typed as the executor's rows are: integers as
// qint64, reals as double, text as QString, blobs as QByteArray, NULL as an invalid QVariant.
QVariant sqlColumnValue(sqlite3_stmt* statement, int column);
