/*
 * Paints a checkable button as a switch, with position_ running from 0 (off) to 1 (on). A user's
 * click goes through nextCheckState() and slides the thumb; setChecked() from code goes through
 * checkStateSet() and jumps. Painting reads position_ and not the checked state, so each route has
 * to bring position_ to its end value.
 */
#include "ui/toggle_switch.h"

#include "ui/animations.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QFocusEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace ui {

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
    , animation_(new QVariantAnimation(this))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        position_ = v.toReal();
        update();
    });
}

QSize ToggleSwitch::sizeHint() const
{
    return { 44, 28 };
}

// Qt does not call this for a setChecked() made inside nextCheckState(), so a click keeps its old
// position_ to animate from. A running animation is stopped first, or its next tick would
// overwrite the jump.
void ToggleSwitch::checkStateSet()
{
    QAbstractButton::checkStateSet();
    animation_->stop();
    position_ = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    animateTo(isChecked());
}

void ToggleSwitch::animateTo(bool on)
{
    const int ms = Animations::duration(140);
    animation_->stop();
    if (ms == 0) {
        position_ = on ? 1 : 0;
        update();
        return;
    }
    animation_->setDuration(ms);
    // Starting from the current position lets a second click midway turn the thumb back from where
    // it is, say 0.6, without a jump.
    animation_->setStartValue(position_);
    animation_->setEndValue(on ? 1.0 : 0.0);
    animation_->start();
}

void ToggleSwitch::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track sits inside a 2 px margin that the focus ring uses.
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal r = track.height() / 2.0;
    const QColor off = withAlpha(color(ColorRole::textSecondary), 0.38);
    const QColor on = color(ColorRole::primary);
    QColor trackColor = blend(off, on, position_);
    // Opacity rises with the position, so the change to the solid on colour has no step at the
    // end: from an off alpha of 0.38, halfway gives 0.69.
    if (position_ > 0 && position_ < 1)
        trackColor.setAlphaF(off.alphaF() + (1 - off.alphaF()) * position_);
    else if (position_ >= 1)
        trackColor = on;
    if (!isEnabled())
        trackColor = withAlpha(trackColor, 0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, r, r);
    if (isEnabled() && underMouse()) {
        painter.setBrush(withAlpha(color(ColorRole::textPrimary), 0.06));
        painter.drawRoundedRect(track, r, r);
    }
    // At 44 by 28 the track is 40 by 24 and the thumb 18 wide. Its left edge moves from 5 to 21,
    // which leaves 3 px to the track at both ends.
    const qreal d = track.height() - 6;
    const qreal x = track.left() + 3 + (track.width() - 6 - d) * position_;
    const QRectF thumb(x, track.top() + 3, d, d);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(thumb.translated(0, 0.8));
    painter.setBrush(position_ >= 0.5 ? color(ColorRole::onPrimary) : QColor(Qt::white));
    painter.drawEllipse(thumb);
    if (paint::showsFocusRing(this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color(ColorRole::primary), 2));
        // A 2 px pen centred 1 px inside the edge fills just the margin around the track.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r + 1, r + 1);
    }
}

} // namespace ui
