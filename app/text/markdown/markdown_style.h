#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

#include <optional>

// The text style a caller hands to MarkdownView for body text. Missing values fall back to the
// view's defaults (14 px, the palette's primary text colour, single line height).
struct MarkdownStyle {
    std::optional<qreal> fontSize; // logical pixels
    std::optional<QColor> color;
    std::optional<qreal> height; // line height as a multiple of the font size
    QStringList fontFamilies; // empty: the application font's families
    int weight = QFont::Normal;

    qreal sizeOr(qreal fallback) const { return fontSize.value_or(fallback); }

    bool operator==(const MarkdownStyle& other) const
    {
        return fontSize == other.fontSize && color == other.color && height == other.height
            && fontFamilies == other.fontFamilies && weight == other.weight;
    }

    // The bubble's answer text: 14 px, line height 1.5.
    static MarkdownStyle body()
    {
        MarkdownStyle s;
        s.fontSize = 14;
        s.height = 1.5;
        return s;
    }
};
