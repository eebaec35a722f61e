#pragma once

#include "ui/double_click_guard.h"

#include <QFrame>

class QVBoxLayout;

namespace ui {

// A flat card: surface colour, 1 px outline border, radius 12, 16 px padding, children in
// column() 8 px apart.
//   auto* card = new ui::Card(parent);
//   card->column()->addWidget(new ui::Label("标题", ui::TextStyle::titleSmall));
// setClickable(true) adds hover/press states, keyboard activation and the clicked() signal;
// setSelected(true) draws the chosen look (primary border, soft primary fill); setTone picks
// a quieter fill for boxes inside other surfaces (notes, usage figures), a light danger
// tint for an error shown in place of content, or the amber warning box (its text in
// ColorRole::warningText, its icon in ColorRole::warning).
class Card : public QFrame {
    Q_OBJECT
public:
    enum class Tone { surface, soft, sunken, danger, warning };

    explicit Card(QWidget* parent = nullptr);

    QVBoxLayout* column() const { return column_; }
    void setPadding(int padding);
    void setTone(Tone tone);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setClickable(bool clickable);

Q_SIGNALS:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DoubleClickGuard guard_;
    QVBoxLayout* column_;
    Tone tone_ = Tone::surface;
    bool selected_ = false;
    bool clickable_ = false;
    bool pressed_ = false;
};

} // namespace ui
