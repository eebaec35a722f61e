#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QPixmap;
class QWidget;

namespace ui {

// Radii and spacing every kit widget shares.
namespace metrics {
inline constexpr int spacing = 8;
inline constexpr int buttonRadius = 10;
inline constexpr int fieldRadius = 10;
inline constexpr int cardRadius = 12;
inline constexpr int dialogRadius = 16;
inline constexpr int controlHeight = 36;
inline constexpr int smallControlHeight = 28;
inline constexpr int iconSize = 18;
} // namespace metrics

// Painting helpers shared by the kit's widgets.
namespace paint {

// The keyboard focus ring: a 2 px ring in the primary colour along `rect`, with a 2 px gap
// in `gap` inside it, so it shows on filled and on outlined controls alike.
void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& gap);

// A soft shadow under a rounded rectangle (only overlays cast one).
void shadow(QPainter& painter, const QRectF& rect, qreal radius, int spread, qreal strength = 1.0);

// A picture scaled into `target` with rounded corners, smoothly; the clip is lifted afterwards
// and the painter keeps its antialiasing, for an outline drawn over it.
void roundedPixmap(QPainter& painter, const QRectF& target, const QPixmap& pixmap, qreal radius);

// The colour a hover or press lays over a surface: the text colour at a low opacity.
QColor stateLayer(bool hovered, bool pressed, const QColor& on);

// Whether the widget got its focus from the keyboard (a ring is shown only then).
bool showsFocusRing(const QWidget* widget);
// Call from focusInEvent: remembers whether the focus came from the keyboard.
void noteFocusIn(QWidget* widget, Qt::FocusReason reason);

} // namespace paint

} // namespace ui
