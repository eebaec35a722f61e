#pragma once

// Small value types shared by the database layer and the stores that use it.

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// One result row: column name to value. Integers read as qint64, reals as double, text as
// QString, blobs as QByteArray, NULL as a null QVariant.
using SqlRow = QVariantMap;
using SqlRows = QList<SqlRow>;

// What an insert or update does when it meets a uniqueness conflict.
enum class ConflictAlgorithm { none, replace, ignore };

// A statement with its bound arguments, for batches.
struct SqlStatement {
    QString sql;
    QVariantList args;
};

// The parts of a SELECT on one table. `where` holds "?" placeholders filled from `whereArgs`;
// `columns` empty means every column; a negative limit or offset is left out.
struct QueryOptions {
    QStringList columns;
    QString where;
    QVariantList whereArgs;
    QString orderBy;
    int limit = -1;
    int offset = -1;
};
