#pragma once

#include <QPointer>
#include <QRect>
#include <QScrollBar>
#include <QWidget>

class QVariantAnimation;

namespace ui {

// Which jump buttons a ScrollToBottomButton offers.
enum class ScrollJumpDirection { top, bottom, both };

// "一键到顶" / "一键到底": one or two small round buttons laid over a scrolling list. A button
// appears while the user scrolls towards its end and that end is still at least `threshold`
// pixels away; both fade out 400–450 ms after the scrolling stops. A tap animates the list to
// that end. Lay it over the list's area (same parent, same geometry, raised):
//   auto* jump = new ui::ScrollToBottomButton(list->verticalScrollBar(), ScrollJumpDirection::both,
//       120, 16, listHost);
// While no button is shown every click goes through to the list beneath.
class ScrollToBottomButton : public QWidget {
    Q_OBJECT
public:
    ScrollToBottomButton(QScrollBar* controller, ScrollJumpDirection direction, int threshold,
        int bottomPadding, QWidget* parent = nullptr);

    // Follows another list's scroll bar (or none); the buttons start hidden.
    void setController(QScrollBar* controller);
    QScrollBar* controller() const { return controller_; }
    void setBottomPadding(int padding);
    int bottomPadding() const { return bottomPadding_; }

    bool showsTop() const { return showTop_; }
    bool showsBottom() const { return showBottom_; }
    bool isJumping() const { return jumping_; }
    // 0..1: how visible each button is (180 ms fades).
    qreal topOpacity() const { return topOpacity_; }
    qreal bottomOpacity() const { return bottomOpacity_; }
    QRect topButtonRect() const;
    QRect bottomButtonRect() const;
    // "scroll_to_top_<n>" / "scroll_to_bottom_<n>", n identifying the controller.
    QString topTag() const;
    QString bottomTag() const;

    // The hide check its timers run 450 ms after each scroll event; tests call it after moving
    // an injected clock.
    void checkIdle();
    // The animated move to an end.
    void jump(bool toBottom);

    static constexpr int idleCheckMs = 450;
    static constexpr int idleMs = 400;
    static constexpr int jumpMs = 350;
    static constexpr int fadeMs = 180;
    static constexpr int buttonSize = 40;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void onScroll();
    void setFlags(bool top, bool bottom);
    void fadeTo(bool top, qreal to);
    void updateMouseThrough();
    QString controllerNumber() const;

    QPointer<QScrollBar> controller_;
    QMetaObject::Connection listening_;
    ScrollJumpDirection direction_;
    int threshold_;
    int bottomPadding_;
    bool showTop_ = false;
    bool showBottom_ = false;
    int lastOffset_ = 0;
    qint64 lastScrollAt_ = 0;
    bool jumping_ = false;
    qreal topOpacity_ = 0;
    qreal bottomOpacity_ = 0;
    QVariantAnimation* topFade_;
    QVariantAnimation* bottomFade_;
    QVariantAnimation* move_;
    int hovered_ = 0; // 1 top, 2 bottom
    int pressed_ = 0;
};

} // namespace ui
