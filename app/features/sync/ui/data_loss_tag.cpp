/*
 * Shows a fixed warning text on a translucent, danger-coloured pill painted behind it.
 */
#include "features/sync/ui/data_loss_tag.h"

#include <QPainter>

DataLossTag::DataLossTag(QWidget* parent)
    : ui::Label(QStringLiteral("会丢数据"), ui::TextStyle::caption, ui::ColorRole::danger, parent)
{
    setObjectName(QStringLiteral("DataLossTag"));
    setContentsMargins(8, 2, 8, 2);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DataLossTag::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::withAlpha(ui::color(ui::ColorRole::danger), 0.12));
    // Half the height makes the ends semicircles: a tag 20 pixels high gets a radius of 10.
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // Ended first because a widget takes one active painter at a time; the text then lands on the
    // fill.
    painter.end();
    ui::Label::paintEvent(event);
}
