/*
 * Takes the rendered source as a pixmap, turns each pixel grey in a copy and draws that copy
 * faded; alpha is kept, so transparent parts stay transparent.
 */
#include "ui/greyscale_effect.h"

#include <QImage>
#include <QPainter>

namespace ui {

GreyscaleEffect::GreyscaleEffect(qreal opacity, QObject* parent)
    : QGraphicsEffect(parent)
    , opacity_(opacity)
{
}

void GreyscaleEffect::draw(QPainter* painter)
{
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull())
        return;
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // Luma of premultiplied values stays premultiplied.
            const int grey = (qRed(pixel) * 299 + qGreen(pixel) * 587 + qBlue(pixel) * 114) / 1000;
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    image.setDevicePixelRatio(source.devicePixelRatio());
    painter->save();
    // The pixmap and its offset are in device coordinates, so the painter's own transform must not
    // apply a second time.
    painter->setWorldTransform(QTransform());
    // Multiplied, so an opacity already set still counts: 0.5 with 0.55 gives 0.275.
    painter->setOpacity(painter->opacity() * opacity_);
    painter->drawImage(offset, image);
    painter->restore();
}

} // namespace ui
