/*
 * Paints a rounded track and, over it, either a share of its width or a segment that slides
 * across. The setters change the state and ask for a repaint; syncTimer() keeps the animation
 * timer running only while the bar is indeterminate, visible and allowed to animate.
 */
#include "ui/linear_progress.h"

#include "ui/animations.h"
#include "ui/color_role.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace ui {

LinearProgress::LinearProgress(QWidget* parent)
    : QWidget(parent)
    , timer_(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        // One sweep is 120 steps of 16 ms, about 1.9 s.
        phase_ = (phase_ + 1) % 120;
        update();
    });
}

void LinearProgress::setValue(double value)
{
    value_ = std::clamp(value, 0.0, 1.0);
    indeterminate_ = false;
    syncTimer();
    update();
}

void LinearProgress::setIndeterminate()
{
    indeterminate_ = true;
    syncTimer();
    update();
}

void LinearProgress::setWarning(bool warning)
{
    warning_ = warning;
    update();
}

QSize LinearProgress::sizeHint() const
{
    return { 160, 4 };
}

// setIndeterminate() on a hidden bar does not start the timer; showEvent() calls this again once
// the bar is visible.
void LinearProgress::syncTimer()
{
    if (indeterminate_ && isVisible() && Animations::enabled())
        timer_->start();
    else
        timer_->stop();
}

void LinearProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncTimer();
}

void LinearProgress::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_->stop();
}

void LinearProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const qreal r = area.height() / 2.0;
    const QColor accent = color(warning_ ? ColorRole::danger : ColorRole::primary);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accent, 0.16));
    painter.drawRoundedRect(area, r, r);
    painter.setBrush(accent);
    if (indeterminate_) {
        const qreal segment = area.width() * 0.3;
        // The segment enters from beyond the left edge and leaves past the right one, so the wrap
        // of phase_ is not seen. At 200 px wide the segment is 60 px: phase 0 puts it at -60,
        // phase 60 at 70. The still segment starts at 0.35, which centres a width of 0.3.
        const qreal x = Animations::enabled() ? (area.width() + segment) * phase_ / 120.0 - segment
                                              : area.width() * 0.35;
        painter.setClipRect(area);
        painter.drawRoundedRect(QRectF(x, 0, segment, area.height()), r, r);
    } else if (value_ > 0) {
        // A small share is widened to the bar's height so its round ends keep their shape: 1% of
        // 200 px is 2 px, drawn as 4.
        painter.drawRoundedRect(
            QRectF(0, 0, std::max(area.height(), area.width() * value_), area.height()), r, r);
    }
}

} // namespace ui
