#pragma once

#include <QSlider>

namespace ui {

// A horizontal slider over real values in fixed steps:
//   auto* s = new ui::Slider; s->setSteps(0.05, 0.40, 7); s->setRealValue(0.15);
//   connect(s, &ui::Slider::realValueChanged, …);
// Arrow keys move one step; the handle shows a focus halo. The wheel moves it only while it has
// the focus: over an unfocused slider it scrolls the page around it.
class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr);

    // `steps` intervals between `min` and `max` (so steps + 1 positions).
    void setSteps(double min, double max, int steps);
    double realValue() const;
    // Snaps to the nearest step, clamped to the range.
    void setRealValue(double value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void realValueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int positionAt(qreal x) const;
    QRectF trackRect() const;

    double min_ = 0;
    double max_ = 1;
    bool dragging_ = false;
};

} // namespace ui
