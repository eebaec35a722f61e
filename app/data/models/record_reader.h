#pragma once

#include "base/json.h"
#include "data/models/record_format_error.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Strict reading of one record map. Every accessor names the record and the key in its error,
// so a bad row or wire message says exactly what is wrong. "Missing" covers both an absent key
// and a JSON null; a present value of the wrong kind is always an error, never a default.
class RecordReader {
public:
    // Throws RecordFormatError when `map` is not a JSON object.
    RecordReader(const Json& map, const char* recordName);

    // The value under `key`, or nullptr when the key is absent or null.
    const Json* find(const char* key) const;
    bool has(const char* key) const { return find(key) != nullptr; }

    QString text(const char* key) const;
    std::optional<QString> optionalText(const char* key) const;
    QString textOr(const char* key, const QString& fallback) const;

    // Numbers read as integers drop any fraction (toward zero); a value outside the 64-bit
    // range is an error rather than a wrapped number.
    qint64 integer(const char* key) const;
    std::optional<qint64> optionalInteger(const char* key) const;
    qint64 integerOr(const char* key, qint64 fallback) const;

    double real(const char* key) const;
    double realOr(const char* key, double fallback) const;

    // Flags are numbers; true exactly when the number equals 1. A JSON boolean is the wrong kind.
    bool flag(const char* key, bool fallback = false) const;

    // Whole milliseconds since the epoch, read as a UTC instant.
    QDateTime time(const char* key) const;
    std::optional<QDateTime> optionalTime(const char* key) const;

    // Decodes JSON text kept under `key` (lists, maps and vectors are stored as text).
    Json decodeText(const char* key, const QString& text) const;

    [[noreturn]] void fail(const char* key, const QString& problem) const;

    // Helpers shared by records with their own rules for a key.
    static qint64 toInteger(const Json& number, const char* record, const char* key);
    static QDateTime timeFromMs(qint64 ms, const char* record, const char* key);
    static QString kindName(const Json& value);
    // A value "turned into text": a string as it is, anything else as its compact JSON text.
    static QString anyToText(const Json& value);

private:
    const Json& map_;
    const char* record_;
};

// Milliseconds since the epoch of a record time (an invalid time writes as the epoch).
qint64 recordTimeMs(const QDateTime& time);
