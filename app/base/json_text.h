#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <string_view>

// Writes JSON text straight into a buffer, byte for byte as jsonDump writes the same values, for
// texts of thousands of values (a deletion log of a large recall): building the document first
// and dumping it costs most of the time there, and its thousands of small allocations more again
// on a thread whose heap is new.
namespace JsonText {

// `text` as a JSON string, quotes included.
void appendString(std::string& out, const QString& text);
// The bytes appendString writes for `text`, counted without writing them (a log measures every
// tombstone it holds).
qint64 stringBytes(const QString& text);
// The same for an integer.
qint64 intBytes(qint64 value);
// `utf8` as a JSON string, quotes included; false, with nothing appended, when it is not valid
// UTF-8 (the document's writer then replaces what is broken).
bool appendUtf8String(std::string& out, std::string_view utf8);
void appendInt(std::string& out, qint64 value);
// `"key":`, for a key of plain ASCII that needs no escaping (the writers' own field names).
void appendKey(std::string& out, const char* key);

} // namespace JsonText
