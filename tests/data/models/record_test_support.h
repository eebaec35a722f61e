#pragma once

#include "base/json.h"
#include "data/models/record_format_error.h"
#include "support/qt_printers.h"

#include <QDateTime>

#include <functional>
#include <string>

namespace recordtest {

inline Json parse(const char* text)
{
    return jsonParse(QByteArray(text));
}

// The text of the RecordFormatError that `read` throws, or "" when it throws none.
inline std::string errorOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const RecordFormatError& e) {
        return e.what();
    }
    return {};
}

inline QDateTime utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// A map with `key` set to the JSON `value` text, or removed when `value` is nullptr.
inline Json withKey(Json map, const char* key, const char* value)
{
    if (value)
        map[key] = parse(value);
    else
        map.erase(key);
    return map;
}

} // namespace recordtest
