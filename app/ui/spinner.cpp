/*
 * Draws a faint full ring with a 100 degree arc on it, turned by a timer. The timer starts in
 * showEvent() and stops in hideEvent(), so a hidden spinner costs no ticks. paintArc() is static
 * and uses only its arguments, so another widget can draw the same look with an angle of its own.
 */
#include "ui/spinner.h"

#include "ui/animations.h"

#include <QPainter>
#include <QTimer>

namespace ui {

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent)
    , timer_(new QTimer(this))
    , size_(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        // 8 degrees every 16 ms is a full turn in 45 ticks, about 0.72 s.
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

void Spinner::setRole(ColorRole role)
{
    role_ = role;
    update();
}

QSize Spinner::sizeHint() const
{
    return { size_, size_ };
}

void Spinner::paintArc(QPainter& painter, const QRectF& rect, int angle, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(2.0, rect.width() / 9.0);
    // The pen is centred on the outline, so half a stroke is taken off each side to keep the ring
    // inside rect.
    const QRectF ring = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.setPen(QPen(withAlpha(color, 0.18), stroke));
    painter.drawEllipse(ring);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts in sixteenths of a degree, anticlockwise from three o'clock.
    painter.drawArc(ring, -angle * 16, 100 * 16);
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintArc(painter, QRectF(rect()), angle_, color(role_));
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The setting is read only here, so a change to it takes effect the next time the spinner is
    // shown.
    if (Animations::enabled())
        timer_->start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_->stop();
}

} // namespace ui
