#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// One entry of the accent chooser: its label and colour, or no colour for the palette's own
// primary colours.
struct AccentChoice {
    QString label;
    std::optional<QColor> color;

    // The entries in the order they are offered, the palette's own colours first.
    static const QList<AccentChoice>& all();
    // Whether the entry stands for the stored accent: both none, or the same 32-bit ARGB value.
    bool matches(const std::optional<QColor>& stored) const;
};
