/*
 * Watches one widget through an event filter and turns a right press, a held left press or the
 * menu key into a call of fire(). A left press starts the timer; moving too far or letting go
 * stops it. held_ means a left press may still become the gesture, fired_ that it did and its
 * release is to be swallowed. The object is a child of its target and goes with it.
 */
#include "ui/long_press.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {
// A press that moves farther than this is a drag or a text selection, not a long press.
constexpr int kSlop = 8;
} // namespace

LongPress::LongPress(QWidget* target, std::function<void(QPoint)> handler)
    : QObject(target)
    , target_(target)
    , handler_(std::move(handler))
    , timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (held_)
            fire(pressGlobal_);
    });
    target->installEventFilter(this);
}

LongPress* LongPress::install(QWidget* target, std::function<void(QPoint)> handler)
{
    return new LongPress(target, std::move(handler));
}

void LongPress::setDelay(int ms)
{
    // Read when a press starts the timer, so a press already under way keeps its old delay.
    delay_ = ms;
}

void LongPress::fire(QPoint globalPos)
{
    // The state is settled before the handler runs, so a handler that opens a dialog with its own
    // event loop leaves no hold or timer pending.
    fired_ = true;
    held_ = false;
    timer_->stop();
    if (handler_)
        handler_(globalPos);
    Q_EMIT triggered(globalPos);
}

bool LongPress::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            fire(mouse->globalPosition().toPoint());
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            held_ = true;
            fired_ = false;
            pressGlobal_ = mouse->globalPosition().toPoint();
            timer_->start(delay_);
        }
        // The target still gets the left press and can show its pressed look.
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Measured as horizontal plus vertical distance: 5 px across and 4 down make 9 and cancel
        // the hold, 4 and 4 do not.
        if (held_ && (mouse->globalPosition().toPoint() - pressGlobal_).manhattanLength() > kSlop) {
            held_ = false;
            timer_->stop();
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton)
            return true;
        held_ = false;
        timer_->stop();
        if (fired_ && mouse->button() == Qt::LeftButton) {
            // The long press was the gesture; the release must not also click.
            fired_ = false;
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick:
        // The second of two quick right presses comes as a double click; it is swallowed without
        // firing again.
        return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    case QEvent::ContextMenu: {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        // The menu key has no pointer position, so the middle of the target stands in. A menu
        // event from the mouse is only swallowed, as the right press has already fired.
        if (menu->reason() == QContextMenuEvent::Keyboard)
            fire(target_->mapToGlobal(QPoint(target_->width() / 2, target_->height() / 2)));
        return true;
    }
    default:
        return false;
    }
}

} // namespace ui
