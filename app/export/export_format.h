#pragma once

#include <QList>
#include <QString>

// The file kinds a conversation can be written as, in the order the export sheet offers them.
// `json` and `teamJson` hold the same text; the importer tells them apart by the extension.
enum class ExportFormat { json, teamJson, markdown, text, html };

namespace ExportFormatX {
// Every format, in offering order.
QList<ExportFormat> all();
// The file extension without the dot: "json", "teamJson", "md", "txt", "html".
QString extension(ExportFormat format);
} // namespace ExportFormatX
