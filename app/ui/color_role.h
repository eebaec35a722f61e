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
    onDanger,
    warning, // the amber of warning icons
};

QColor color(ColorRole role);

// `c` with its alpha scaled by `opacity` (0..1).
QColor withAlpha(QColor c, qreal opacity);
// `over` laid on `base` at `amount` (0..1); opaque when both are.
QColor blend(const QColor& base, const QColor& over, qreal amount);

} // namespace ui
