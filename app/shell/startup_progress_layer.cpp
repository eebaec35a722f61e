/*
 * Paints a turning arc over the page background: the timer started in the constructor advances
 * angle_ and requests a repaint, which draws from that angle.
 */
#include "shell/startup_progress_layer.h"

#include "theme/app_colors.h"

#include <QPainter>
#include <QTimer>

StartupProgressLayer::StartupProgressLayer(QWidget* parent)
    : QWidget(parent)
    , timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("StartupProgressLayer"));
    setLayoutDirection(Qt::LeftToRight);
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Six degrees per 16 ms tick make a turn in 60 ticks, about a second; 354 + 6 wraps to 0.
        angle_ = (angle_ + 6) % 360;
        update();
    });
    timer_->start();
}

// The start angle is negated, so the arc turns clockwise as angle_ grows.
void StartupProgressLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::background());
    painter.setRenderHint(QPainter::Antialiasing);
    const int diameter = 36;
    const QRectF circle(width() / 2.0 - diameter / 2.0, height() / 2.0 - diameter / 2.0, diameter, diameter);
    QPen pen(AppColors::primary(), 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts in sixteenths of a degree, anticlockwise from three o'clock.
    painter.drawArc(circle, -angle_ * 16, 270 * 16);
}
