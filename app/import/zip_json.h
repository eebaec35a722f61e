#pragma once

#include "import/import_zip_archive.h"
#include "import/json_tree.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

// Reading the JSON files of a chat-export archive, shared by the archive importers.
namespace ZipJson {

// The entry decoded as UTF-8 JSON. Throws ImportFormatError naming the entry.
std::shared_ptr<const JsonTree> decode(ImportZipArchive& archive, const ImportZipArchive::Entry& entry);
// The same, with a large entry read and parsed on a thread of its own, so that a session of
// many megabytes does not hold up the window; the caller resumes on its own thread.
QCoro::Task<std::shared_ptr<const JsonTree>> decodeOffThread(
    std::shared_ptr<ImportZipArchive> archive, ImportZipArchive::Entry entry);

// The text as a JSON string literal, quotes included.
QByteArray quote(const QString& text);

// A count since the epoch as these archives write it: its whole part, up to 1e11 (inclusive)
// seconds, beyond that milliseconds. Nothing when it is not finite or lies out of range.
std::optional<qint64> epochMs(double value);

// A time value: a number by epochMs, or a trimmed text holding an ISO 8601 date-time (local
// time without a zone) or a number. Nothing for null, other kinds and unreadable texts.
std::optional<qint64> timeMs(const JsonTree::Value& value);
std::optional<QDateTime> time(const JsonTree::Value& value);

// A copy of the object with "id", "title" and "messages" set (each only when given), as JSON
// text. `messagesJson` is the text of a JSON array.
QByteArray withMembers(const JsonTree::Value& object, const std::optional<QString>& id,
    const std::optional<QString>& title, const std::optional<QByteArray>& messagesJson);

} // namespace ZipJson
