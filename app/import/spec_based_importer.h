#pragma once

#include "import/import_format_spec.h"
#include "import/spec_parse_result.h"

#include <QString>
#include <QStringList>

#include <optional>

// Cuts a plain-text chat log into messages at the lines that start with a speaker mark (a head
// such as "【我】", "User:" or "助手：", optionally followed by a time stamp). The marks come from
// the format description; one without marks falls back to a built-in list. Writes nothing; reads
// the clock for the times of turns without a stamp.
class SpecBasedImporter {
public:
    static const QStringList& builtInUserMarkers();
    static const QStringList& builtInAssistantMarkers();

    // Throws ImportFormatError when a numeric stamp lies outside the representable dates.
    SpecParseResult parse(
        const QString& text, const QString& conversationId, const ImportFormatSpec& spec) const;

    // The time a stamp stands for, in UTC milliseconds, or none when it cannot be read. Throws
    // ImportFormatError for a numeric stamp outside the representable dates, like parse().
    static std::optional<qint64> parseTime(const QString& stamp);
    // "llm-" and the MD5 of the turn's conversation, time, role and content.
    static QString messageId(const QString& conversationId, qint64 timeMs, bool user, const QString& content);
};
