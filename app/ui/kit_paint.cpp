#include "ui/kit_paint.h"

#include "ui/color_role.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

namespace ui::paint {

void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& gap)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(gap, 2));
    painter.drawRoundedRect(
        rect.adjusted(3, 3, -3, -3), std::max(0.0, radius - 3), std::max(0.0, radius - 3));
    painter.setPen(QPen(color(ColorRole::primary), 2));
    painter.drawRoundedRect(
        rect.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1), std::max(0.0, radius - 1));
    painter.restore();
}

void shadow(QPainter& painter, const QRectF& rect, qreal radius, int spread, qreal strength)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const bool dark = color(ColorRole::background).lightness() < 128;
    const qreal base = (dark ? 0.38 : 0.10) * strength;
    // Rings from the outside in, each a little darker: an approximation of a Gaussian blur that
    // costs a handful of fills. The panel covers what lies under it.
    const QRectF centre = rect.translated(0, spread / 4.0);
    for (int i = spread; i > 0; --i) {
        const qreal t = 1.0 - qreal(i) / (spread + 1);
        QColor c(0, 0, 0);
        c.setAlphaF(base * t * t / spread * 4);
        painter.setBrush(c);
        painter.drawRoundedRect(centre.adjusted(-i, -i, i, i), radius + i, radius + i);
    }
    painter.restore();
}

void roundedPixmap(QPainter& painter, const QRectF& target, const QPixmap& pixmap, qreal radius)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(target, radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    painter.setClipping(false);
}

QColor stateLayer(bool hovered, bool pressed, const QColor& on)
{
    if (pressed)
        return withAlpha(on, 0.12);
    if (hovered)
        return withAlpha(on, 0.07);
    return Qt::transparent;
}

bool showsFocusRing(const QWidget* widget)
{
    return widget->hasFocus() && widget->property("kitKeyboardFocus").toBool();
}

} // namespace ui::paint

namespace ui::paint {

void noteFocusIn(QWidget* widget, Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        widget->setProperty("kitKeyboardFocus", true);
        break;
    case Qt::MouseFocusReason:
    case Qt::PopupFocusReason:
        widget->setProperty("kitKeyboardFocus", false);
        break;
    default:
        // A window coming back keeps what the user last did; focus set by code (an overlay
        // opening) counts as keyboard focus, since the user did not point at anything.
        if (reason == Qt::OtherFocusReason)
            widget->setProperty("kitKeyboardFocus", true);
        break;
    }
    widget->update();
}

} // namespace ui::paint
