#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;

namespace ui {

// The box around a text editor (used by TextField and TextArea; rarely needed directly):
// sunken fill, 1 px outline, radius 10; a 2 px primary border while the editor has focus and
// a danger border while an error is shown. Widgets go into row() (icon, editor, buttons).
class FieldFrame : public QWidget {
    Q_OBJECT
public:
    explicit FieldFrame(QWidget* parent = nullptr);

    QHBoxLayout* row() const { return row_; }
    // The widget whose focus lights the frame up.
    void setEditor(QWidget* editor);
    void setError(bool error);
    // The focused border in this colour instead of the primary one; an invalid colour resets it.
    void setAccent(const QColor& accent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QHBoxLayout* row_;
    QWidget* editor_ = nullptr;
    bool error_ = false;
    QColor accent_;
};

} // namespace ui
