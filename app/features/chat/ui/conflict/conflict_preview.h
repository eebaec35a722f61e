#pragma once

#include <QString>

#include <utility>

// The short forms the conflict sheet shows of two versions of a message.
struct ConflictPreview {
    // The content without "<thinking>" markers (their text stays), on one line, trimmed;
    // "（空内容）" when empty; cut to 140 UTF-16 units and "…".
    static QString of(const QString& content);
    // How many leading and how many trailing characters the two texts share; the suffix never
    // overlaps the prefix in the shorter text.
    static std::pair<int, int> commonEdges(const QString& a, const QString& b);
    // `text` as rich text: the shared edges in grey, the middle bold in `highlight` on a
    // faint background of that colour.
    static QString highlighted(const QString& text, const QString& other, const QColor& highlight);
    // A device id for a card: whole up to 8 characters, else its first 8.
    static QString shortDeviceId(const QString& deviceId);
};
