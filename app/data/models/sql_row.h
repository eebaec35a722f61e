#pragma once

#include "base/json.h"
#include "core/sql_types.h"

#include <QVariant>

// Records convert to and from rows (SqlRow, see core/sql_types.h) through their JSON maps,
// whose keys are the column names, so both forms read the same way.

// A column value as JSON: NULL becomes null, a blob stays binary (and so is the wrong kind
// for every record field), lists and maps become arrays and objects.
Json sqlValueToJson(const QVariant& value);
// A JSON value as a column value: null becomes an invalid QVariant, numbers keep their kind.
QVariant jsonToSqlValue(const Json& value);

Json sqlRowToJson(const SqlRow& row);
// `map` must be a JSON object; its members become the row's columns.
SqlRow jsonToSqlRow(const Json& map);
