#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QTimer;
class QWidget;

namespace ui {

// The "select this" gesture of lists and cards: a press of the right mouse button, a left
// press held still for 500 ms, or the keyboard's menu key. Fires once, at the start of the
// gesture; a held press that fired swallows its release, so no click follows. The target's
// own context menu is suppressed.
//   ui::LongPress::install(bubble, [this](QPoint) { toggleSelection(id); });
class LongPress : public QObject {
    Q_OBJECT
public:
    static LongPress* install(QWidget* target, std::function<void(QPoint globalPos)> handler = {});

    // How long a left press must be held (500 ms).
    void setDelay(int ms);
    int delay() const { return delay_; }

Q_SIGNALS:
    void triggered(QPoint globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LongPress(QWidget* target, std::function<void(QPoint)> handler);
    void fire(QPoint globalPos);

    QWidget* target_;
    std::function<void(QPoint)> handler_;
    QTimer* timer_;
    QPoint pressGlobal_;
    bool held_ = false;
    bool fired_ = false;
    int delay_ = 500;
};

} // namespace ui
