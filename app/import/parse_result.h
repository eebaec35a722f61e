#pragma once

#include "import/deepseek_import_result.h"
#include "import/plain_text_import_result.h"

#include <QList>
#include <QString>

#include <optional>

// What one picked file was read as: exactly one of the two results is present.
struct ParseResult {
    std::optional<DeepSeekImportResult> jsonResult;
    // A JSON file of several conversations (a batch export): those after jsonResult, each to be
    // imported as a conversation of its own.
    QList<DeepSeekImportResult> moreJsonResults;
    std::optional<PlainTextImportResult> plainResult;
    // The decoded text, only beside plainResult (the layout analysis reads it).
    std::optional<QString> rawText;
};
