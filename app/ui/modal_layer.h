#pragma once

#include "ui/double_click_guard.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace ui {

// The base of every in-window overlay (BottomSheet, Dialog and its kinds): a dimmed layer over
// the window that holds one panel. While it is open it takes every click and wheel turn meant
// for what lies below, keeps keyboard focus inside itself (Tab cycles within the panel), and
// closes with Escape or a click on the dim area when allowed. finish(result) closes it once:
// finished(result) is emitted, the layer fades out and deletes itself.
//
// Waiting for the answer inside a coroutine:
//   const int result = co_await ui::ModalLayer::waitFor(layer);
// A layer destroyed with its window finishes with Rejected.
class ModalLayer : public QWidget {
    Q_OBJECT
public:
    enum Result { Rejected = 0, Accepted = 1 };
    // How far a panel keeps from the window's edges; a panel higher than the rest scrolls.
    static constexpr int kPanelMargin = 24;

    // The layer covers the overlay host of `context` (see overlayHostFor).
    explicit ModalLayer(QWidget* context);
    ~ModalLayer() override;

    // The content; the layer owns it and lays it out (see layoutPanel).
    void setPanel(QWidget* panel);
    QWidget* panel() const { return panel_; }
    // Escape and a click on the dim area close with Rejected unless turned off.
    void setDismissible(bool byEscape, bool byBarrier);
    // Without the dim (menus): the page stays as it is, clicks outside still close.
    void setDimmed(bool dimmed);

    // Shows the layer above its host's other children and focuses the panel's first
    // focusable widget (or the layer itself).
    void open();
    void finish(int result);
    // Focuses the panel's first widget that takes Tab focus (or the layer itself).
    void focusFirst();
    bool isFinished() const { return finished_; }
    int result() const { return result_; }

    // The overlay opened last that is still open, or none.
    static ModalLayer* top();
    static QCoro::Task<int> waitFor(ModalLayer* layer);

Q_SIGNALS:
    void finished(int result);

protected:
    // Places the panel; the default centres it at its size hint, kept kPanelMargin clear of the edges.
    virtual void layoutPanel();
    // 0..1 while the layer fades in or out; panels may slide with it.
    qreal reveal() const { return reveal_; }
    virtual void revealChanged() { }
    // The widget that takes focus when the layer opens; none picks the first focusable one.
    virtual QWidget* initialFocus() const { return nullptr; }
    // Called on Escape and barrier clicks; the default finishes with Rejected.
    virtual void dismiss();

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animateReveal(qreal to);
    void placeOnHost();

    QPointer<QWidget> host_;
    QPointer<QWidget> panel_;
    QPointer<QWidget> previousFocus_;
    QVariantAnimation* animation_;
    qreal reveal_ = 0;
    bool escapeDismisses_ = true;
    bool barrierDismisses_ = true;
    bool dimmed_ = true;
    bool finished_ = false;
    int result_ = Rejected;
    // The barrier takes no part of the double click that opened the layer: its second press
    // would otherwise dismiss what the first one asked for.
    DoubleClickGuard barrierGuard_;
};

} // namespace ui
