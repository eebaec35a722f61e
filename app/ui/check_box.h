#pragma once

#include <QAbstractButton>

namespace ui {

// A check box with an optional text to its right: ui::CheckBox("我已了解此操作不可撤销").
// Clicking the text toggles it too; the text wraps when the row is narrow.
class CheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit CheckBox(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !text().isEmpty(); }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRect textRect(int width) const;
};

} // namespace ui
