#pragma once

#include "base/json.h"

#include <QString>
#include <QStringList>

#include <optional>

// How a plain-text chat log marks its speakers: the heads that open a turn of the user and of
// the AI, exactly as they stand in the log, and the shape of the time stamp after a head.
class ImportFormatSpec {
public:
    QStringList userMarkers;
    QStringList assistantMarkers;
    // A regular expression for the stamp after a head; none or blank when the log has none.
    std::optional<QString> timePattern;
    // One sentence describing the layout, shown to the user.
    std::optional<QString> note;
    // Made from the heads the user marked by hand: the importer then lists the lines it cannot
    // place instead of dropping them.
    bool anchored = false;

    bool isValid() const { return !userMarkers.isEmpty() || !assistantMarkers.isEmpty(); }
    bool hasTimePattern() const { return timePattern && !timePattern->trimmed().isEmpty(); }

    // Reads the five keys; throws JsonParseError when a value has the wrong type. A marker
    // list's elements become text, trimmed; empty ones are dropped.
    static ImportFormatSpec fromJson(const Json& json);
    Json toJson() const;

    ImportFormatSpec withAnchored(bool value) const;

    bool operator==(const ImportFormatSpec&) const = default;
};
