/*
 * Paints a square button in layers: checked background, hover or press layer, icon or busy arc,
 * badge, focus ring. Setters store state and schedule a repaint, and paintEvent() reads all of it
 * afresh. While busy, the button is disabled and a timer turns the arc. Events pass through the
 * double click guard before the base class sees them.
 */
#include "ui/icon_button.h"

#include "ui/animations.h"
#include "ui/kit_paint.h"
#include "ui/spinner.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

namespace ui {

IconButton::IconButton(Icon icon, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent)
    , icon_(icon)
    , spin_(new QTimer(this))
{
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    spin_->setInterval(16);
    connect(spin_, &QTimer::timeout, this, [this] {
        // 8 degrees every 16 ms make a full turn in 45 ticks, about 0.7 seconds.
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

void IconButton::setIcon(Icon icon)
{
    icon_ = icon;
    update();
}

void IconButton::setRole(ColorRole role)
{
    role_ = role;
    update();
}

void IconButton::setSize(Size size)
{
    size_ = size;
    // The size policy is fixed, so the layout must read sizeHint() again to resize the button.
    updateGeometry();
    update();
}

void IconButton::setBusy(bool busy)
{
    if (busy == busy_)
        return;
    busy_ = busy;
    setEnabled(!busy);
    // With animations off the arc is still painted, only standing still at its last angle.
    if (busy && Animations::enabled())
        spin_->start();
    else
        spin_->stop();
    // The second press of a double click whose first press started the action is no new press,
    // however soon the action was over.
    if (!busy)
        guard_.arm();
    update();
}

QSize IconButton::sizeHint() const
{
    const int side = size_ == Size::small ? 28 : 32;
    return { side, side };
}

void IconButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    // Records how the focus arrived; showsFocusRing() reads this in paintEvent().
    paint::noteFocusIn(this, event->reason());
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    // Both sizes get the full radius of 10 (28 / 2 - 4 is 10); only a button lower than 28 px gets
    // less.
    const qreal radius = std::min<qreal>(metrics::buttonRadius, area.height() / 2.0 - 4);
    const bool checkedLook = isCheckable() && isChecked();
    QColor fg = checkedLook ? color(ColorRole::primary) : color(role_);
    if (checkedLook) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(ColorRole::primarySoft));
        painter.drawRoundedRect(area, radius, radius);
    }
    if (isEnabled()) {
        const QColor layer = paint::stateLayer(underMouse(), isDown(), color(ColorRole::textPrimary));
        if (layer.alpha() > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(layer);
            painter.drawRoundedRect(area, radius, radius);
        }
    } else if (!busy_) {
        // A busy button is disabled too, but it shows the arc in full colour instead of a faded
        // icon.
        fg = withAlpha(fg, 0.4);
    }
    const int iconSize = size_ == Size::small ? 16 : metrics::iconSize;
    const QRectF iconRect(
        (area.width() - iconSize) / 2.0, (area.height() - iconSize) / 2.0, iconSize, iconSize);
    if (busy_)
        Spinner::paintArc(painter, iconRect.adjusted(1, 1, -1, -1), angle_, color(ColorRole::primary));
    else
        paintIcon(painter, icon_, iconRect, fg);
    if (badge_ > 0) {
        const QString text = badge_ > 99 ? QStringLiteral("99+") : QString::number(badge_);
        QFont f = font();
        f.setPixelSize(9);
        f.setWeight(QFont::Bold);
        // At least as wide as its height of 14, so a single digit sits in a circle and longer text
        // stretches it to a pill.
        const qreal w = std::max<qreal>(14, QFontMetricsF(f).horizontalAdvance(text) + 6);
        const QRectF pill(area.right() - w, 0, w, 14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(ColorRole::danger));
        painter.drawRoundedRect(pill, 7, 7);
        painter.setFont(f);
        painter.setPen(color(ColorRole::onDanger));
        painter.drawText(pill, Qt::AlignCenter, text);
    }
    if (paint::showsFocusRing(this))
        paint::focusRing(painter, area, radius, Qt::transparent);
}

void IconButton::setBadge(int count)
{
    if (count == badge_)
        return;
    // A negative count is stored as 0, which hides the badge.
    badge_ = std::max(0, count);
    update();
}

bool IconButton::event(QEvent* event)
{
    // An event the guard handles stops here and never reaches the button's own press handling.
    if (guard_.handle(event))
        return true;
    return QAbstractButton::event(event);
}

} // namespace ui
