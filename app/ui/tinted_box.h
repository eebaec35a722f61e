#pragma once

#include <QColor>
#include <QFrame>

#include <functional>

class QVBoxLayout;

namespace ui {

// The green of a step that succeeded (a pairing made, a device in sync) in the active palette.
QColor successColor();

// A rounded box with a light tint of one colour and a border in it: the outcome of a step
// shown in place (done in green, failed in the danger colour). The colour is read at paint
// time, so it follows the theme:
//   auto* box = new ui::TintedBox(ui::successColor);
//   box->column()->addWidget(new ui::Label("配对成功"));
class TintedBox : public QFrame {
    Q_OBJECT
public:
    explicit TintedBox(std::function<QColor()> tint, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor()> tint_;
    QVBoxLayout* column_;
};

} // namespace ui
