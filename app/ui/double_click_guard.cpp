#include "ui/double_click_guard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QStyleHints>

namespace ui {
namespace {

// Every press in the application, as its first receiver saw it. One press reaches several
// receivers (the window, the widget, its parents) and a double click arrives as a press and a
// double-click event of the same time: each counts once.
class PressHistory : public QObject {
public:
    static PressHistory& instance()
    {
        static PressHistory* history = [] {
            auto* made = new PressHistory;
            QCoreApplication::instance()->installEventFilter(made);
            return made;
        }();
        return *history;
    }

    quint64 count = 0;
    quint64 timestamp = 0;
    QPointF position;
    Qt::MouseButton button = Qt::NoButton;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
            return QObject::eventFilter(watched, event);
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        const bool seen = count > 0 && mouse->timestamp() == timestamp && mouse->button() == button
            && mouse->globalPosition() == position;
        if (!seen) {
            ++count;
            timestamp = mouse->timestamp();
            position = mouse->globalPosition();
            button = mouse->button();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    PressHistory()
        : QObject(QCoreApplication::instance())
    {
    }
};

} // namespace

void DoubleClickGuard::arm()
{
    if (!QCoreApplication::instance())
        return;
    const PressHistory& history = PressHistory::instance();
    armed_ = history.count > 0;
    pressesBefore_ = history.count;
    lastTimestamp_ = history.timestamp;
    lastPosition_ = history.position;
    lastButton_ = history.button;
}

bool DoubleClickGuard::swallows(const QMouseEvent* event) const
{
    if (!armed_ || !event)
        return false;
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    // Only the first press after the control appeared can finish a double click begun before.
    if (PressHistory::instance().count != pressesBefore_ + 1)
        return false;
    if (event->button() != lastButton_ || event->timestamp() < lastTimestamp_)
        return false;
    const QStyleHints* hints = QGuiApplication::styleHints();
    if (event->timestamp() - lastTimestamp_ >= quint64(hints->mouseDoubleClickInterval()))
        return false;
    return QLineF(event->globalPosition(), lastPosition_).length() <= hints->mouseDoubleClickDistance();
}

bool DoubleClickGuard::handle(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        arm();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (swallows(static_cast<QMouseEvent*>(event))) {
            event->accept();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace ui
