/*
 * Paints a rounded box whose border and fill both come from one colour function, called at each
 * paint. Without a function the primary colour is used. successColor() fits as that function and
 * picks its green by whether the palette is dark.
 */
#include "ui/tinted_box.h"

#include "theme/active_theme.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QPainter>
#include <QVBoxLayout>

namespace ui {

QColor successColor()
{
    return ActiveTheme::palette().isDark() ? QColor::fromRgba(0xFF66BB6A) : QColor::fromRgba(0xFF2E7D32);
}

TintedBox::TintedBox(std::function<QColor()> tint, QWidget* parent)
    : QFrame(parent)
    , tint_(std::move(tint))
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);
}

void TintedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tint_ ? tint_() : color(ColorRole::primary);
    const qreal radius = metrics::cardRadius;
    painter.setPen(QPen(withAlpha(tint, 0.4), 1));
    painter.setBrush(blend(color(ColorRole::surface), tint, 0.10));
    // Half a pixel in on each side, the 1 px border falls on whole pixels inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace ui
