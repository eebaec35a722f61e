/*
 * Lists the export formats and gives the extension of each, with no state of its own.
 */
#include "export/export_format.h"

namespace ExportFormatX {

QList<ExportFormat> all()
{
    return { ExportFormat::json, ExportFormat::teamJson, ExportFormat::markdown, ExportFormat::text,
        ExportFormat::html };
}

QString extension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::json:
        return QStringLiteral("json");
    case ExportFormat::teamJson:
        return QStringLiteral("teamJson");
    case ExportFormat::markdown:
        return QStringLiteral("md");
    case ExportFormat::text:
        return QStringLiteral("txt");
    case ExportFormat::html:
        return QStringLiteral("html");
    }
    // Reached only by a value outside the enumeration, since the switch returns for all five
    // enumerators.
    return QStringLiteral("json");
}

} // namespace ExportFormatX
