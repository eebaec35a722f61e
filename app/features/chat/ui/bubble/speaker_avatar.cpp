/*
 * Draws a speaker's avatar by asking the image cache for the stored picture at the circle's size
 * and falling back to a shape painted here when none comes back. A missing path and an unreadable
 * file take the same route, since both end as a null pixmap.
 */
#include "features/chat/ui/bubble/speaker_avatar.h"

#include "features/chat/ui/bubble/image_cache.h"
#include "theme/app_colors.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

void SpeakerAvatar::paint(
    QPainter* p, const QRectF& avatar, const SpeakerHeader& header, bool isUser, bool pinned)
{
    const QPixmap picture = header.avatarPath
        ? ImageCache::load(*header.avatarPath, avatar.size().toSize(), true, p->device()->devicePixelRatioF())
        : QPixmap();
    if (!picture.isNull()) {
        // The picture is a rectangle, so the ellipse clip makes it round; save and restore keep
        // that clip from cutting what the caller draws next.
        QPainterPath clip;
        clip.addEllipse(avatar);
        p->save();
        p->setClipPath(clip);
        p->drawPixmap(avatar.topLeft(), picture);
        p->restore();
    } else if (isUser) {
        p->setPen(Qt::NoPen);
        p->setBrush(pinned ? AppColors::anchorAccent() : AppColors::primary());
        p->drawEllipse(avatar);
        if (!pinned) {
            // The ring's 1-px pen is centred on its path, so the half-pixel inset keeps its outer
            // edge on the circle.
            p->setPen(QPen(ui::withAlpha(Qt::white, 0.6), 1));
            p->setBrush(Qt::NoBrush);
            p->drawEllipse(avatar.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        ui::paintIcon(*p, ui::Icon::person, avatar.adjusted(3, 3, -3, -3), Qt::white);
    } else {
        p->setPen(Qt::NoPen);
        // at() needs an index inside the list, which SpeakerHeader::of() ensures by taking it
        // modulo 6.
        p->setBrush(SpeakerHeader::avatarColors().at(header.colorIndex));
        p->drawEllipse(avatar);
        QFont emoji = QApplication::font();
        // The glyph scales with the circle: a 22-px avatar gives 13 px, a 44-px one 26 px.
        emoji.setPixelSize(int(std::lround(avatar.height() * 13.0 / 22.0)));
        emoji.setFamilies({ QStringLiteral("Noto Color Emoji") });
        p->setFont(emoji);
        p->setPen(Qt::white);
        p->drawText(avatar, Qt::AlignCenter, QString::fromUtf8("\xF0\x9F\x90\xB3"));
    }
}
