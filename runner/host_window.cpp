/*
 * Ties the life of the app's view to the window: Create reaches OnCreate, which loads the view and
 * queues its first paint, and Destroy reaches OnDestroy, which deletes it.
 */
#include "host_window.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

HostWindow::HostWindow(EngineProject project)
    : project_(std::move(project))
{
}

HostWindow::~HostWindow()
{
    // The base destructor calls OnDestroy as well, but by then the call reaches only the base
    // version, so the controller is released here.
    controller_.reset();
}

bool HostWindow::OnCreate()
{
    if (!Win32Window::OnCreate())
        return false;
    const QRect client = GetClientArea();
    controller_ = EngineViewController::create(project_, client.width(), client.height());
    if (!controller_ || !controller_->view())
        return false;
    QWidget* view = controller_->view();
    SetChildContent(view);
    // The view tells when it has painted; only then does the window appear.
    const bool connected
        = connect(view, SIGNAL(firstFrameReady()), this, SLOT(show()), Qt::SingleShotConnection);
    // A view without that signal would otherwise leave the window hidden.
    if (!connected)
        QTimer::singleShot(0, this, [this] { Show(); });
    QTimer::singleShot(0, this, [this] {
        // The controller may have been released before the event loop gets here.
        if (controller_)
            controller_->forceRedraw();
    });
    return true;
}

void HostWindow::OnDestroy()
{
    controller_.reset();
}

bool HostWindow::event(QEvent* event)
{
    if (event->type() == QEvent::ApplicationFontChange && controller_ && controller_->view())
        controller_->view()->update();
    return Win32Window::event(event);
}
