#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace ui {

// One place on screen that shows one of several views (a list or its empty text; a progress
// bar or the result line) and cross-fades when the shown view changes: the old view, frozen as
// a picture, fades out above the new one fading in. Showing no view (-1) fades to nothing and
// then takes no room at all.
//   auto* area = new ui::CrossFadeStack();
//   const int list = area->addView(scroll);
//   const int empty = area->addView(emptyText);
//   area->setCurrent(nothingFound ? empty : list);
//
// The fade lasts duration() (180 ms unless set) while the kit's animations are on; with them
// off every switch is final at once. Tests drive a fade through animation()->setCurrentTime().
class CrossFadeStack : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultMs = 180;

    explicit CrossFadeStack(QWidget* parent = nullptr);

    // Takes the view over; it fills the stack whenever it is the current one.
    int addView(QWidget* view);
    QWidget* view(int index) const;
    int count() const { return int(views_.size()); }

    // -1 for no view. A switch to the view already shown does nothing.
    void setCurrent(int index);
    int current() const { return current_; }
    QWidget* currentView() const { return view(current_); }

    void setDuration(int ms) { durationMs_ = ms; }
    int duration() const { return durationMs_; }

    bool isFading() const;
    // The opacity of the view fading in (1 outside a fade).
    qreal incomingOpacity() const;
    // The opacity of the picture of the view fading out (0 outside a fade).
    qreal outgoingOpacity() const;
    QVariantAnimation* animation() const { return fade_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void settle();
    bool currentIndexValid(int index) const;
    void placeViews();

    QList<QPointer<QWidget>> views_;
    int current_ = -1;
    int durationMs_ = kDefaultMs;
    QVariantAnimation* fade_;
    QPointer<QGraphicsOpacityEffect> effect_;
    // The view that fades out, as it last looked, and the room it took.
    QPixmap outgoing_;
    QSize outgoingSize_;
    qreal progress_ = 1;
    // A picture drawn above the incoming view (children draw over the parent's own paint).
    QWidget* cover_;
};

} // namespace ui
