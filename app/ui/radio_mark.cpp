/*
 * Paints a radio ring, with a dot while checked, as a fixed-size indicator. It handles no input
 * itself: mouse events pass through to the parent, and the owner sets the state through
 * setChecked.
 */
#include "ui/radio_mark.h"

#include "ui/color_role.h"

#include <QPainter>

namespace ui {

namespace {
constexpr int kSize = 18;
} // namespace

RadioMark::RadioMark(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RadioMark::setChecked(bool checked)
{
    // An unchanged state causes no repaint.
    if (checked_ == checked)
        return;
    checked_ = checked;
    update();
}

QSize RadioMark::sizeHint() const
{
    return { kSize, kSize };
}

void RadioMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal alpha = isEnabled() ? 1.0 : 0.45;
    // The 1 px inset leaves room for the outer 0.9 px of the 1.8 px pen.
    const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor edge = checked_ ? color(ColorRole::primary) : color(ColorRole::textSecondary);
    painter.setPen(QPen(withAlpha(edge, alpha), 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    if (checked_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(color(ColorRole::primary), alpha));
        painter.drawEllipse(ring.center(), 4.5, 4.5);
    }
}

} // namespace ui
