/*
 * Watches paint events through a filter on the whole application, since a child widget gets paint
 * events of its own. The first paint inside the visible window removes the filter and queues the
 * report for the event loop.
 */
#include "first_frame_probe.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

FirstFrameProbe::FirstFrameProbe(QWidget* window, After after, QObject* parent)
    : QObject(parent)
    , window_(window)
    , after_(after)
{
    qApp->installEventFilter(this);
}

void FirstFrameProbe::installFromEnvironment(QWidget* window)
{
    if (!window || !qEnvironmentVariableIsSet("MORROWICK_FIRST_FRAME_PROBE"))
        return;
    const After after = qEnvironmentVariable("MORROWICK_FIRST_FRAME_PROBE") == QLatin1String("exit")
        ? After::quit
        : After::keepRunning;
    // The window is the parent and so owns the probe.
    new FirstFrameProbe(window, after, window);
}

bool FirstFrameProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (seen_ || event->type() != QEvent::Paint || !window_ || !window_->isVisible()
        || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != window_ && !window_->isAncestorOf(widget))
        return false;
    seen_ = true;
    qApp->removeEventFilter(this);
    // The paint pass ends with the flush to the screen; the report waits for it.
    QTimer::singleShot(0, this, &FirstFrameProbe::report);
    return false;
}

void FirstFrameProbe::report()
{
    // A window that is already gone gives the invalid QSize, printed as -1x-1.
    const QSize size = window_ ? window_->size() : QSize();
    std::printf("first frame %dx%d\n", size.width(), size.height());
    // _Exit runs no destructors and need not flush streams, so the line has to leave the buffer
    // here.
    std::fflush(stdout);
    if (after_ == After::quit)
        std::_Exit(0);
}
