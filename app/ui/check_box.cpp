/*
 * Draws a check box with wrapping text beside it and leaves the checked state and the toggling to
 * QAbstractButton. One helper gives the text's place for a given width; height-for-width and
 * painting both use it, so the height a layout reserves matches what is drawn. Box and text are
 * both placed from the top, which keeps the box at the first line however many lines follow.
 */
#include "ui/check_box.h"

#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/text_style.h"

#include <QFocusEvent>
#include <QPainter>

namespace ui {

namespace {
constexpr int kBox = 18;
constexpr int kLead = 2; // room for the focus ring
constexpr int kGap = 8;
} // namespace

CheckBox::CheckBox(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setFont(textFont(TextStyle::body));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(!text.isEmpty());
    setSizePolicy(policy);
}

QRect CheckBox::textRect(int width) const
{
    const int x = kLead + kBox + kGap;
    const QFontMetrics fm(font());
    // The 10000 px only give the wrapped text room to grow downwards; the measured height is what
    // counts. Text starts at 2 + 18 + 8 = 28, and a width below that still yields 1 px, not a
    // negative one.
    const QRect bounds
        = fm.boundingRect(QRect(x, 0, std::max(1, width - x), 10000), Qt::TextWordWrap, text());
    return { x, 0, std::max(1, width - x), bounds.height() };
}

int CheckBox::heightForWidth(int width) const
{
    // At least 18 + 4 + 4 = 26 px for the box. The 4 px around the text are the 2 px paintEvent
    // leaves above it and as many below: two lines of 17 px ask for 38.
    return std::max(kBox + 2 * kLead + 4, textRect(width).height() + 4);
}

QSize CheckBox::sizeHint() const
{
    const QFontMetrics fm(font());
    const int w = kLead * 2 + kBox + (text().isEmpty() ? 0 : kGap + fm.horizontalAdvance(text()));
    return { w, std::max(kBox + 2 * kLead + 4, fm.height() + 4) };
}

QSize CheckBox::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // Room for four wide characters is enough as a minimum, since the text wraps; asking for all
    // of it would keep a narrow row from shrinking.
    return { kLead * 2 + kBox
            + (text().isEmpty() ? 0 : kGap + fm.horizontalAdvance(QStringLiteral("中中中中"))),
        std::max(kBox + 2 * kLead + 4, fm.height() + 4) };
}

bool CheckBox::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void CheckBox::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void CheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    // The box sits on the first text line.
    const qreal lineMiddle = text().isEmpty() ? height() / 2.0 : 2 + fm.height() / 2.0;
    // With a 17 px font the line's middle is 10.5, which would put the box at 1.5; kLead holds it
    // at 2 so that the hover halo, 2 px larger on each side, is not cut off.
    const QRectF box(kLead, std::max<qreal>(kLead, lineMiddle - kBox / 2.0), kBox, kBox);
    const bool enabled = isEnabled();
    const qreal alpha = enabled ? 1.0 : 0.45;
    if (enabled && (underMouse() || isDown())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(paint::stateLayer(true, isDown(), color(ColorRole::primary)));
        painter.drawRoundedRect(box.adjusted(-kLead, -kLead, kLead, kLead), 7, 7);
    }
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(color(ColorRole::primary), alpha));
        painter.drawRoundedRect(box, 5, 5);
        paintIcon(painter, Icon::check, box.adjusted(2, 2, -2, -2), color(ColorRole::onPrimary));
    } else {
        painter.setPen(QPen(withAlpha(color(ColorRole::textSecondary), alpha), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half of the 1.5 px pen, so the empty box has the same outer size as the filled
        // one.
        painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4.5, 4.5);
    }
    if (paint::showsFocusRing(this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color(ColorRole::primary), 2));
        painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 7, 7);
    }
    if (!text().isEmpty()) {
        painter.setPen(withAlpha(color(ColorRole::textPrimary), alpha));
        painter.setFont(font());
        QRect r = textRect(width());
        r.moveTop(2);
        painter.drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    }
}

} // namespace ui
