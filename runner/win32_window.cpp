/*
 * Gives a top-level Qt widget an explicit cycle of creation and destruction. Create places the
 * window, applies the theme and calls the OnCreate hook; Destroy calls OnDestroy and hides the
 * window, whether it is reached by closing, by a second Create or from the destructor. One child
 * widget fills the client area and gets the focus back when the window is activated.
 */
#include "win32_window.h"

#include "platform_theme.h"
#include "window_geometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

#ifdef Q_OS_WIN
#include <dwmapi.h>
#include <windows.h>
#endif

namespace {
// Counts constructed objects, whether or not their windows were created or shown.
int g_activeWindows = 0;

double scaleAt(QPoint origin)
{
    // A point outside every screen gives null, hence the fallbacks.
    QScreen* screen = QGuiApplication::screenAt(origin);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}
} // namespace

Win32Window::Win32Window()
{
    ++g_activeWindows;
    // Closing must not delete the object, which main keeps on its stack.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

Win32Window::~Win32Window()
{
    --g_activeWindows;
    Destroy();
}

int Win32Window::activeWindowCount()
{
    return g_activeWindows;
}

bool Win32Window::Create(const QString& title, QPoint origin, QSize size)
{
    Destroy();
    setWindowTitle(title);
    // The numbers are 96-DPI units; the window gets them multiplied by the monitor's scale.
    // Qt positions windows in device-independent pixels, so the physical rectangle is
    // converted back through the screen's device pixel ratio.
    const double scale = scaleAt(origin);
    const QRect physical = scaledWindowRect({ origin, size }, scale);
    QScreen* screen = QGuiApplication::screenAt(origin);
    const double dpr = screen ? screen->devicePixelRatio() : devicePixelRatioF();
    setGeometry(QRect(int(physical.x() / dpr), int(physical.y() / dpr), int(physical.width() / dpr),
        int(physical.height() / dpr)));
    // Set before OnCreate runs, so that a later Destroy still does its work when OnCreate has
    // failed.
    created_ = true;
    UpdateTheme(this);
    return OnCreate();
}

bool Win32Window::Show()
{
    // show() would keep a minimized or maximized state, so those two bits are cleared and the
    // others are left.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    show();
    return isVisible();
}

void Win32Window::Destroy()
{
    if (!created_)
        return;
    // Cleared first, so that a nested call from OnDestroy returns at once and the hook runs once
    // per Create.
    created_ = false;
    OnDestroy();
    hide();
}

void Win32Window::SetChildContent(QWidget* content)
{
    child_ = content;
    if (!content)
        return;
    content->setParent(this);
    content->setGeometry(GetClientArea());
    // setParent hides the widget, so it has to be shown again.
    content->show();
    content->setFocus();
}

QRect Win32Window::GetClientArea() const
{
    return rect();
}

void Win32Window::SetQuitOnClose(bool quitOnClose)
{
    quitOnClose_ = quitOnClose;
}

void Win32Window::UpdateTheme(QWidget* window)
{
    const std::optional<bool> dark = PlatformTheme::systemPrefersDark();
    if (!dark || !window)
        return; // unknown preference: the title bar keeps its look
#ifdef Q_OS_WIN
    const BOOL value = *dark ? TRUE : FALSE;
    ::DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), 20, &value, sizeof(value));
#else
    // The window manager draws the title bar here; keep the preference where the view can see it.
    window->setProperty("systemDarkMode", *dark);
#endif
}

bool Win32Window::OnCreate()
{
    return true;
}

void Win32Window::OnDestroy()
{
}

bool Win32Window::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (child_)
            child_->setFocus();
        break;
    case QEvent::ThemeChange:
    case QEvent::ApplicationPaletteChange:
        UpdateTheme(this);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void Win32Window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (child_)
        child_->setGeometry(GetClientArea());
}

void Win32Window::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // If the close was refused, the window and its content stay as they are.
    if (!event->isAccepted())
        return;
    Destroy();
    if (quitOnClose_)
        QCoreApplication::quit();
}
