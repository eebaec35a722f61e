#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QTimer;
class QVariantAnimation;

// The one toast card on screen, created through showAppToast. A card at the top centre of the
// root view (16 px from the top, at most 560 px wide) above every page, sheet and dialog, with
// an info or error icon, the message (wrapping), and a close button. It can be swiped away to
// either side with the mouse; a short drag springs back. A caller outside the root view gets
// the same card, in the root view of its window or, without one, at the top of its window.
class AppToast : public QWidget {
    Q_OBJECT
public:
    AppToast(QWidget* host, const QString& message, bool error, bool snackBar);

    QString message() const { return message_; }
    bool isError() const { return error_; }
    bool isSnackBar() const { return snackBar_; }
    // Where the card and its close button lie, in the toast's coordinates.
    QRect cardRect() const;
    QRect closeButtonRect() const;
    // The card's horizontal offset while it is being swiped.
    qreal swipeOffset() const { return offset_; }
    // Removes the toast once the clock has passed its time. Its timer calls this; tests call
    // it after moving an injected clock.
    void checkDeadline();

    // The toast on screen (the snack-bar fallback is never current); with a host, only when
    // it lies inside that host.
    static AppToast* current(QWidget* host = nullptr);
    // Removes the toast on screen and cancels its timer; nothing happens when there is none.
    static void dismissCurrent();

    // Marks the widget under which toasts are laid over everything else (the root view).
    static void markOverlayHost(QWidget* host);
    static bool isToastHost(const QWidget* widget);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void showAppToast(QWidget*, const QString&, std::chrono::milliseconds, bool);
    friend void showSnackBar(QWidget*, const QString&, std::chrono::milliseconds);

    void arm(std::chrono::milliseconds duration);
    void place();
    int cardWidth() const;
    int cardHeight() const;
    QRect textRect() const;
    void animate(qreal offsetTo, qreal opacityTo, int ms, bool thenDismiss);
    void removeSelf();

    QString message_;
    bool error_;
    bool snackBar_;
    QTimer* timer_;
    QVariantAnimation* animation_;
    qint64 deadlineMs_ = 0;
    qreal offset_ = 0;
    qreal opacity_ = 1;
    qreal slide_ = 0;
    bool pressed_ = false;
    bool swiping_ = false;
    bool closing_ = false;
    qreal pressX_ = 0;
    bool closeHovered_ = false;
};

// Tells the user something: replaces the toast on screen, if any, with this message for
// `duration`, always as the card at the top of the window. Failures set `error` (danger
// colour, error icon). Never fails.
void showAppToast(QWidget* context, const QString& message,
    std::chrono::milliseconds duration = std::chrono::seconds(5), bool error = false);

// A short note at the bottom of `page` (a page's own hint, which should not replace the app's
// toast): replaces an earlier snack bar of that page.
void showSnackBar(
    QWidget* page, const QString& message, std::chrono::milliseconds duration = std::chrono::seconds(2));
