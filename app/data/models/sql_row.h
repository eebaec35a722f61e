#pragma once

#include "core/json.h"

#include <QVariant>
#include <QVariantMap>

// One database row: column name -> value. Integers are qint64, reals double, text QString,
// blobs QByteArray and NULL an invalid (or null) QVariant. Records convert to and from rows
// through their JSON maps, whose keys are the column names, so both forms read the same way.
using SqlRow = QVariantMap;

// A column value as JSON: NULL becomes null, a blob stays binary (and so is the wrong kind
// for every record field), lists and maps become arrays and objects.
Json sqlValueToJson(const QVariant& value);
// A JSON value as a column value: null becomes an invalid QVariant, numbers keep their kind.
QVariant jsonToSqlValue(const Json& value);

Json sqlRowToJson(const SqlRow& row);
// `map` must be a JSON object; its members become the row's columns.
SqlRow jsonToSqlRow(const Json& map);
