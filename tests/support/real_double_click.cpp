/*
 * Feeds mouse events with chosen timestamps into Qt at window level through qt_handleMouseEvent. A
 * widget's position is first resolved to its window, then press and release pairs are sent there.
 * QTest's last mouse timestamp is read and moved on, so these clicks and QTest's own stay apart in
 * time.
 */
#include "support/real_double_click.h"

#include "support/qt_helpers.h"

#include <QTest>
#include <QWindow>

#include <chrono>

namespace {

struct WindowPoint {
    QWindow* window = nullptr;
    QPointF local;
    QPointF global;
};

WindowPoint windowPointOf(QWidget* widget, QPoint position)
{
    // QPoint(0, 0) is null too, so it also means the centre.
    if (position.isNull())
        position = widget->rect().center();
    QWidget* top = widget->window();
    return { top->windowHandle(), QPointF(widget->mapTo(top, position)),
        QPointF(widget->mapToGlobal(position)) };
}

void send(const WindowPoint& at, QEvent::Type type, int timestamp)
{
    // The button state is the one after the event: left held on a press, none on a release.
    const bool press = type == QEvent::MouseButtonPress;
    qt_handleMouseEvent(at.window, at.local, at.global, press ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton,
        type, Qt::NoModifier, timestamp);
}

} // namespace

void realDoubleClick(QWidget* widget, QPoint position, const std::function<void()>& between)
{
    // Resolved once, so the second click hits the same window and spot even if `between` replaces
    // the widget.
    const WindowPoint at = windowPointOf(widget, position);
    const int start = QTest::lastMouseTimestamp + 1000;
    send(at, QEvent::MouseButtonPress, start);
    send(at, QEvent::MouseButtonRelease, start + 40);
    if (between)
        between();
    else
        pumpEvents(std::chrono::milliseconds(30));
    send(at, QEvent::MouseButtonPress, start + 150);
    send(at, QEvent::MouseButtonRelease, start + 190);
    // Later clicks of QTest come well after this one.
    QTest::lastMouseTimestamp = start + 1000;
    pumpEvents(std::chrono::milliseconds(20));
}

void realClick(QWidget* widget, QPoint position)
{
    const WindowPoint at = windowPointOf(widget, position);
    const int start = QTest::lastMouseTimestamp + 1000;
    send(at, QEvent::MouseButtonPress, start);
    send(at, QEvent::MouseButtonRelease, start + 40);
    QTest::lastMouseTimestamp = start + 1000;
    pumpEvents(std::chrono::milliseconds(20));
}
