/*
 * Paints a line one pixel thick that stretches along its orientation and is fixed across it.
 */
#include "ui/divider.h"

#include "ui/color_role.h"

#include <QPainter>

namespace ui {

Divider::Divider(Qt::Orientation orientation, int inset, QWidget* parent)
    : QWidget(parent)
    , orientation_(orientation)
    , inset_(inset)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The inset shortens only the long side: a horizontal divider 200 px wide with inset 12 paints
    // 176 px, starting at x 12.
    const QRect area = orientation_ == Qt::Horizontal ? rect().adjusted(inset_, 0, -inset_, 0)
                                                      : rect().adjusted(0, inset_, 0, -inset_);
    painter.fillRect(area, color(ColorRole::outline));
}

} // namespace ui
