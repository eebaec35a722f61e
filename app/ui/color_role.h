#pragma once

#include <QColor>

namespace ui {

// A colour named by what it is for; resolved against the active palette when painted, so a
// theme or accent change shows at the next repaint.
enum class ColorRole {
    primary,
    primarySoft,
    onPrimary, // text and icons on a filled primary surface
    background,
    surface,
    outline,
    textPrimary,
    textSecondary,
    danger,
    // The danger colour deep enough for text (4.5 : 1 on the surface and on danger tints);
    // a Label in the danger role draws in it.
    dangerText,
    onDanger,
    warning, // the amber of warning icons
    // The amber box of a warning (the strips, the blacklist card, the tutorials' cautions):
    // in the light palette the fixed amber set (fill 0xFFFFF4E5, border 0xFFFFD9A8, text
    // 0xFF8A4A00), in the dark one a deep amber with light text, so the box never glares in a
    // dark window and its text keeps a contrast of at least 4.5.
    warningSurface,
    warningBorder,
    warningText,
};

QColor color(ColorRole role);

// `c` with its alpha scaled by `opacity` (0..1).
QColor withAlpha(QColor c, qreal opacity);
// `over` laid on `base` at `amount` (0..1); opaque when both are.
QColor blend(const QColor& base, const QColor& over, qreal amount);

} // namespace ui
