#pragma once

#include <QWidget>

namespace ui {

// A 1 px line in the outline colour: ui::Divider() across a column, ui::Divider(Qt::Vertical)
// between panes. `inset` leaves space at both ends.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, int inset = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    int inset_;
};

} // namespace ui
