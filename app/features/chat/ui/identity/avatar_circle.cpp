/*
 * Paints a round avatar from an image file, or a drawn default when that image does not load.
 * setPath() only stores the path and asks for a repaint; the image is fetched through ImageCache
 * on each paint, and showsPicture() makes the same request, so both agree on whether the picture
 * is shown.
 */
#include "features/chat/ui/identity/avatar_circle.h"

#include "features/chat/ui/bubble/image_cache.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

const QString kAppIcon = QStringLiteral(":/assets/icons/app_icon.png");
const QString kWhale = QString::fromUtf8("\xF0\x9F\x90\xB3");

} // namespace

AvatarCircle::AvatarCircle(Fallback fallback, int diameter, QWidget* parent)
    : QWidget(parent)
    , fallback_(fallback)
    , diameter_(diameter)
{
    setFixedSize(diameter, diameter);
}

void AvatarCircle::setPath(const std::optional<QString>& path)
{
    // An empty path is stored as no path, so later code tests only the optional.
    path_ = path && !path->isEmpty() ? path : std::nullopt;
    update();
}

bool AvatarCircle::showsPicture() const
{
    return path_ && !ImageCache::load(*path_, size(), true, devicePixelRatioF()).isNull();
}

void AvatarCircle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, diameter_, diameter_);
    const QPixmap picture = path_ ? ImageCache::load(*path_, size(), true, devicePixelRatioF()) : QPixmap();
    if (!picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        // The clip gives the picture its round shape; the pixmap itself is drawn from the top left
        // corner.
        p.setClipPath(clip);
        p.drawPixmap(circle.topLeft(), picture);
        return;
    }
    p.setPen(Qt::NoPen);
    if (fallback_ == Fallback::user) {
        p.setBrush(ui::color(ui::ColorRole::primary));
        p.drawEllipse(circle);
        const QPixmap icon = ImageCache::loadAsset(kAppIcon, QSize(30, 30), false, devicePixelRatioF());
        // The icon box is 30 wide whatever the diameter. At 48 the centre is 24, so it spans 9 to
        // 39; the drawn person is inset by 3 to 12 to 36.
        const QRectF inner(circle.center() - QPointF(15, 15), QSizeF(30, 30));
        if (!icon.isNull())
            p.drawPixmap(inner.topLeft(), icon);
        else
            ui::paintIcon(p, ui::Icon::person, inner.adjusted(3, 3, -3, -3), Qt::white);
        return;
    }
    p.setBrush(ui::color(ui::ColorRole::primarySoft));
    p.drawEllipse(circle);
    QFont emoji = QApplication::font();
    emoji.setPixelSize(26);
    emoji.setFamilies({ QStringLiteral("Noto Color Emoji") });
    p.setFont(emoji);
    // Text is drawn with the pen, even a colour glyph.
    p.setPen(ui::color(ui::ColorRole::textPrimary));
    p.drawText(circle, Qt::AlignCenter, kWhale);
}
