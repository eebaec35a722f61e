#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Tells on standard output when a window has first been drawn on screen, for measuring start-up
// from outside the process: the line "first frame <width>x<height>" once the window is visible
// and painted, then, when asked, the process ends. Paints of the window while it is hidden (the
// view's own first frame, drawn before the window shows) do not count.
class FirstFrameProbe : public QObject {
    Q_OBJECT
public:
    enum class After { keepRunning, quit };

    // Watches `window` (a top-level widget) and everything inside it.
    FirstFrameProbe(QWidget* window, After after, QObject* parent = nullptr);

    // Installs a probe on `window` when the environment variable MORROWICK_FIRST_FRAME_PROBE is
    // set: "exit" ends the process after the report, any other value keeps it running.
    static void installFromEnvironment(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report();

    QPointer<QWidget> window_;
    After after_;
    bool seen_ = false;
};
