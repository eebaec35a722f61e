/*
 * Paints one icon in a fixed square that lets mouse events through, choosing its colour at each
 * paint and fading it when disabled.
 */
#include "ui/icon_view.h"

#include <QPainter>

namespace ui {

IconView::IconView(Icon icon, ColorRole role, int size, QWidget* parent)
    : QWidget(parent)
    , icon_(icon)
    , role_(role)
    , size_(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setIcon(Icon icon)
{
    icon_ = icon;
    update();
}

void IconView::setRole(ColorRole role)
{
    role_ = role;
    // Choosing a role drops any fixed colour, which would otherwise win in paintEvent().
    fixed_ = QColor();
    update();
}

void IconView::setFixedColor(const QColor& color)
{
    // An invalid colour brings the role back.
    fixed_ = color;
    update();
}

QSize IconView::sizeHint() const
{
    return { size_, size_ };
}

void IconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor c = fixed_.isValid() ? fixed_ : color(role_);
    if (!isEnabled())
        c = withAlpha(c, 0.4);
    paintIcon(painter, icon_, QRectF(rect()), c);
}

} // namespace ui
