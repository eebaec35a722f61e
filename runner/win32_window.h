#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// The program's top-level window: created hidden at a DPI-scaled position and size, keeps one
// child (the content) filling its client area and focused, follows the system's light or dark
// title bar, and can end the event loop when it is closed.
class Win32Window : public QWidget {
    Q_OBJECT
public:
    Win32Window();
    ~Win32Window() override;

    // Origin and size in 96-DPI units; false when the window or its content cannot be made.
    bool Create(const QString& title, QPoint origin, QSize size);
    bool Show();
    void Destroy();
    void SetChildContent(QWidget* content);
    QRect GetClientArea() const;
    void SetQuitOnClose(bool quitOnClose);
    bool quitOnClose() const { return quitOnClose_; }
    QWidget* childContent() const { return child_; }

    // Applies the system's light/dark preference to the window's title bar.
    static void UpdateTheme(QWidget* window);

    // Live window objects in the process.
    static int activeWindowCount();

protected:
    virtual bool OnCreate();
    virtual void OnDestroy();
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool created_ = false;
    bool quitOnClose_ = false;
    QPointer<QWidget> child_;
};
