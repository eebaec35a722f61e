/*
 * Paints the range-select marker of a message row as a thin translucent line between two dots.
 */
#include "features/chat/ui/selection/range_select_divider.h"

#include "ui/color_role.h"

#include <QPainter>

void RangeSelectDivider::paint(QPainter& painter, const QRect& strip)
{
    const qreal left = strip.left() + inset;
    // QRect::right() is the last pixel inside, so 1 is added to get the true edge.
    const qreal right = strip.right() + 1 - inset;
    // Insets take 40, so strips narrower than 56 stay empty.
    if (right - left < 16)
        return;
    const qreal y = strip.top() + strip.height() / 2.0;
    constexpr qreal dot = 6;
    const QColor primary = ui::color(ui::ColorRole::primary);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::withAlpha(primary, 0.32), 1.5, Qt::SolidLine, Qt::FlatCap));
    // Stops at the dots' inner edges, so the translucent colours don't overlap.
    painter.drawLine(QPointF(left + dot, y), QPointF(right - dot, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::withAlpha(primary, 0.55));
    painter.drawEllipse(QRectF(left, y - dot / 2, dot, dot));
    painter.drawEllipse(QRectF(right - dot, y - dot / 2, dot, dot));
    painter.restore();
}
