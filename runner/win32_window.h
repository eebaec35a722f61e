#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// The program's top-level window: created hidden at a DPI-scaled position and size, keeps one
// child (the content) filling its client area and focused, follows the system's light or dark
// title bar, and can end the event loop when it is closed.
//
// The capitalised members keep the names of the Windows window class this stands for, so the
// program reads the same on every platform; each is a thin step over QWidget. They are not
// QWidget's own create(), show() or destroy(), which keep their Qt meaning.
class Win32Window : public QWidget {
    Q_OBJECT
public:
    Win32Window();
    ~Win32Window() override;

    // Sets the title and geometry of the still hidden window and runs OnCreate(). Origin and
    // size in 96-DPI units; false when the window or its content cannot be made.
    bool Create(const QString& title, QPoint origin, QSize size);
    // Shows the window in its normal state (neither minimised nor maximised); true when visible.
    bool Show();
    // Runs OnDestroy() and hides the window; nothing when it is not created. The widget lives on.
    void Destroy();
    // Reparents `content` into the window, sized to the client area, shown and focused.
    void SetChildContent(QWidget* content);
    // The area children may use, in the window's own coordinates: its rect().
    QRect GetClientArea() const;
    // Whether closing the window ends the application's event loop.
    void SetQuitOnClose(bool quitOnClose);
    bool quitOnClose() const { return quitOnClose_; }
    QWidget* childContent() const { return child_; }

    // Applies the system's light/dark preference to the window's title bar.
    static void UpdateTheme(QWidget* window);

    // Live window objects in the process.
    static int activeWindowCount();

protected:
    // Called by Create() once the geometry is set, for subclasses to make their content;
    // returning false fails Create().
    virtual bool OnCreate();
    // Called by Destroy() and on close, before the window hides, to let go of the content.
    virtual void OnDestroy();
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool created_ = false;
    bool quitOnClose_ = false;
    QPointer<QWidget> child_;
};
