/*
 * Shows a local picture, or an icon on a soft fill when the cache returns a null pixmap. The
 * static paint() does the drawing for this widget and for others that embed a picture, so both
 * look alike. The widget keeps only its settings and asks the cache again at each paint.
 */
#include "features/chat/ui/bubble/stored_file_image.h"

#include "features/chat/ui/bubble/image_cache.h"
#include "ui/color_role.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

StoredFileImage::StoredFileImage(const QString& path, bool cover, QWidget* parent)
    : QWidget(parent)
    , path_(path)
    , cover_(cover)
{
}

void StoredFileImage::setFallbackIcon(ui::Icon icon)
{
    fallback_ = icon;
    update();
}

// Repeats the cache request with the size, mode and pixel ratio that paintEvent() uses, so the
// answer matches what is drawn at the current size. The 1x1 minimum keeps an empty widget from
// asking for an empty picture.
bool StoredFileImage::showsImage() const
{
    return !ImageCache::load(path_, size().expandedTo(QSize(1, 1)), cover_, devicePixelRatioF()).isNull();
}

bool StoredFileImage::paint(QPainter& painter, const QRectF& rect, const QString& path, bool cover,
    ui::Icon fallback, qreal radius, qreal devicePixelRatio)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    painter.setClipPath(clip);
    // The cache reads only a path that stored data may name here; others show the fallback.
    const QPixmap picture
        = ImageCache::load(path, rect.size().toSize().expandedTo(QSize(1, 1)), cover, devicePixelRatio);
    if (!picture.isNull()) {
        // Pixmap pixels are not layout units: 200 pixels at ratio 2 cover 100 units. Centring
        // needs the latter, and a contained picture may be smaller than the box.
        const QSizeF shown = picture.deviceIndependentSize();
        const QRectF target(rect.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
        painter.drawPixmap(target.toRect().topLeft(), picture);
    } else {
        painter.fillRect(rect, ui::color(ui::ColorRole::primarySoft));
        // Half the shorter side, at most 32: a 40x100 box gets a 20-px icon, a 200x100 box a 32-px
        // one.
        const qreal side = std::min<qreal>(32, std::min(rect.width(), rect.height()) / 2);
        ui::paintIcon(painter, fallback,
            QRectF(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
            ui::color(ui::ColorRole::primary));
    }
    painter.restore();
    return !picture.isNull();
}

void StoredFileImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), path_, cover_, fallback_, radius_, devicePixelRatioF());
}
