#pragma once

#include <QString>

#include <optional>

// Two passages the user copied out of a chat log, one the AI said and one the user said, each
// with the head that stands in front of it (the speaker mark, often with a time stamp).
struct ManualAnchors {
    // The text the passages were found in: the start of the log that was shown.
    QString rawText;
    QString aiSample;
    QString humanSample;
    QString aiHead;
    QString humanHead;

    // Both samples trimmed and found in `rawText` (first occurrence), else none. The heads may
    // be empty.
    static std::optional<ManualAnchors> build(
        const QString& aiSample, const QString& rawText, const QString& humanSample);

    // The head in front of `position`: the rest of its line before it when that is 1 to 30
    // characters, else the nearest non-empty line above (any length), else empty.
    static QString headAt(const QString& text, qsizetype position);
};
