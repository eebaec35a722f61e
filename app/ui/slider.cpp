/*
 * Maps a real interval onto the whole-number positions of a QSlider and replaces its left-button
 * handling and its painting. setSteps() stores the interval and makes the range 0 to steps;
 * realValue() and setRealValue() convert through that range, so setSteps() has to come before
 * setRealValue(). Pointer x becomes a position in positionAt(), and paintEvent() goes the other
 * way; both use trackRect(), which keeps the handle under the pointer. Position changes go out
 * again as realValueChanged(), apart from those setSteps() causes.
 */
#include "ui/slider.h"

#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

#include <algorithm>

namespace ui {

namespace {
constexpr qreal kHandle = 18;
} // namespace

Slider::Slider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    // StrongFocus covers Tab and click but not the wheel. With WheelFocus, rolling over the slider
    // would focus it and defeat the check in wheelEvent().
    setFocusPolicy(Qt::StrongFocus);
    // Repaints on enter and leave, which the underMouse() halo in paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setRange(0, 100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QSlider::valueChanged, this, [this](int) { Q_EMIT realValueChanged(realValue()); });
}

// Signals are blocked because a smaller range can clamp the old position: 50 in 0 to 100 becomes 7
// in 0 to 7. That change is silent, so callers set the real value afterwards. At least one step is
// kept.
void Slider::setSteps(double min, double max, int steps)
{
    min_ = min;
    max_ = max;
    const QSignalBlocker block(this);
    setRange(0, std::max(1, steps));
    setSingleStep(1);
    setPageStep(1);
}

double Slider::realValue() const
{
    return min_ + (max_ - min_) * value() / std::max(1, maximum());
}

void Slider::setRealValue(double value)
{
    const double span = max_ - min_;
    // With 0.05 to 0.40 in 7 steps, 0.15 gives t = 0.10 / 0.35, about 0.286, and so position 2. An
    // empty or reversed interval gives position 0 and never reaches std::clamp, which needs min
    // not above max.
    const double t = span > 0 ? (std::clamp(value, min_, max_) - min_) / span : 0;
    setValue(int(std::lround(t * maximum())));
}

QSize Slider::sizeHint() const
{
    return { 200, 32 };
}

QSize Slider::minimumSizeHint() const
{
    return { 80, 32 };
}

QRectF Slider::trackRect() const
{
    // The inset is 16 and the halo radius 15, so the halo still fits with the handle at either
    // end. A 200 px widget has a track from 16 to 184.
    const qreal inset = kHandle / 2 + 7; // room for the hover halo
    return { inset, height() / 2.0 - 2, width() - 2 * inset, 4 };
}

int Slider::positionAt(qreal x) const
{
    const QRectF track = trackRect();
    // The divisor is at least 1 for widgets too narrow to have a track, and x beyond an end clamps
    // to that end. At 200 px with 7 steps, x = 100 gives t = 0.5, then 3.5, which rounds to 4.
    const qreal t = std::clamp((x - track.left()) / std::max<qreal>(1, track.width()), 0.0, 1.0);
    return int(std::lround(t * (maximum() - minimum()))) + minimum();
}

void Slider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    // The base class never sees this press, so dragging_ is what tells the move and release
    // handlers that the drag is theirs. The slider is marked down before the value changes, so
    // valueChanged handlers already see isSliderDown().
    dragging_ = true;
    setSliderDown(true);
    setValue(positionAt(event->position().x()));
    event->accept();
}

void Slider::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_) {
        setValue(positionAt(event->position().x()));
        event->accept();
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void Slider::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        setSliderDown(false);
        event->accept();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

void Slider::focusInEvent(QFocusEvent* event)
{
    QSlider::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void Slider::wheelEvent(QWheelEvent* event)
{
    // A page scrolled past a slider must not change and save its value on the way.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

void Slider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    const qreal t = maximum() > minimum() ? qreal(value() - minimum()) / (maximum() - minimum()) : 0;
    const qreal alpha = isEnabled() ? 1.0 : 0.45;
    const QColor active = withAlpha(color(ColorRole::primary), alpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(color(ColorRole::outline), isEnabled() ? 1.0 : 0.6));
    painter.drawRoundedRect(track, 2, 2);
    painter.setBrush(active);
    painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * t, track.height()), 2, 2);
    // Tick marks when the steps are few enough to count.
    const int steps = maximum() - minimum();
    // Seven steps give eight dots; the default range of 100 gives none. Dots up to the current
    // position lie on the filled part and need the contrasting colour.
    if (steps > 0 && steps <= 20) {
        for (int i = 0; i <= steps; ++i) {
            const qreal x = track.left() + track.width() * i / steps;
            painter.setBrush(i <= value() - minimum() ? withAlpha(color(ColorRole::onPrimary), 0.7)
                                                      : withAlpha(color(ColorRole::textSecondary), 0.5));
            painter.drawEllipse(QPointF(x, track.center().y()), 1.2, 1.2);
        }
    }
    const QPointF centre(track.left() + track.width() * t, track.center().y());
    if (isEnabled() && (underMouse() || isSliderDown() || paint::showsFocusRing(this))) {
        painter.setBrush(withAlpha(color(ColorRole::primary), paint::showsFocusRing(this) ? 0.22 : 0.12));
        painter.drawEllipse(centre, kHandle / 2 + 6, kHandle / 2 + 6);
    }
    painter.setBrush(QColor(0, 0, 0, 36));
    painter.drawEllipse(centre + QPointF(0, 1), kHandle / 2, kHandle / 2);
    painter.setBrush(active);
    painter.drawEllipse(centre, kHandle / 2, kHandle / 2);
    painter.setBrush(color(ColorRole::surface));
    painter.drawEllipse(centre, kHandle / 2 - 5, kHandle / 2 - 5);
}

} // namespace ui
