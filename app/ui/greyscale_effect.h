#pragma once

#include <QGraphicsEffect>

namespace ui {

// Draws a widget in grey at reduced opacity: a block that is shown but out of use until the
// user does something first (grants a consent). Pair it with setEnabled(false) so the block
// also takes no input or focus:
//   column->setGraphicsEffect(new ui::GreyscaleEffect(0.55));
class GreyscaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit GreyscaleEffect(qreal opacity = 0.55, QObject* parent = nullptr);

    qreal opacity() const { return opacity_; }

protected:
    void draw(QPainter* painter) override;

private:
    qreal opacity_;
};

} // namespace ui
