#pragma once

#include <QWidget>

namespace ui {

// The round mark of one choice among several (18 px): an outlined ring, filled with a primary
// dot when chosen. It only shows the state; the row or card around it takes the click:
//   auto* mark = new ui::RadioMark; mark->setChecked(format == chosen);
class RadioMark : public QWidget {
    Q_OBJECT
public:
    explicit RadioMark(QWidget* parent = nullptr);

    void setChecked(bool checked);
    bool isChecked() const { return checked_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool checked_ = false;
};

} // namespace ui
