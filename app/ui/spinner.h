#pragma once

#include "ui/color_role.h"

#include <QWidget>

class QPainter;
class QTimer;

namespace ui {

// A small circular activity indicator: ui::Spinner(20). Turns while shown (stands still when
// animations are off).
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 20, QWidget* parent = nullptr);

    void setRole(ColorRole role);
    // Paints a spinner into `rect` at `angle` degrees; for widgets that show one inside themselves.
    static void paintArc(QPainter& painter, const QRectF& rect, int angle, const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    ColorRole role_ = ColorRole::primary;
    int size_;
    int angle_ = 0;
};

} // namespace ui
