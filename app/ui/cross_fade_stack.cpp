/*
 * Swaps child views that all fill the same rectangle, fading between them. setCurrent() first ends
 * a running fade through settle(), takes a picture of the old view, hides it, shows the new one
 * under an opacity effect and starts the animation. Each animation step stores progress_, which
 * drives both the effect and the cover that paints the picture. When the animation finishes,
 * settle() drops effect, picture and cover, and the size hints stop counting the outgoing view.
 */
#include "ui/cross_fade_stack.h"

#include "ui/animations.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <functional>

namespace ui {

namespace {

// Draws the picture of the outgoing view above everything else of the stack.
class Cover : public QWidget {
public:
    Cover(QWidget* parent, std::function<void(QPainter&)> paint)
        : QWidget(parent)
        , paint_(std::move(paint))
    {
        // The cover lies over the live view during a fade, so clicks must pass through it to the
        // view below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paint_(painter);
    }

private:
    std::function<void(QPainter&)> paint_;
};

} // namespace

CrossFadeStack::CrossFadeStack(QWidget* parent)
    : QWidget(parent)
    , fade_(new QVariantAnimation(this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    cover_ = new Cover(this, [this](QPainter& painter) {
        if (outgoing_.isNull())
            return;
        painter.setOpacity(outgoingOpacity());
        painter.drawPixmap(0, 0, outgoing_);
    });
    cover_->hide();
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        if (effect_)
            effect_->setOpacity(progress_);
        cover_->update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] { settle(); });
    setCurrent(-1);
}

bool CrossFadeStack::currentIndexValid(int index) const
{
    return index >= 0 && index < views_.size() && views_[index];
}

int CrossFadeStack::addView(QWidget* view)
{
    view->setParent(this);
    view->setVisible(false);
    views_.append(view);
    // A new child is stacked on top, so the cover has to be raised above it again.
    cover_->raise();
    placeViews();
    // Entries are never removed, so an index keeps its meaning; a view deleted elsewhere leaves a
    // null entry in its place.
    return int(views_.size()) - 1;
}

QWidget* CrossFadeStack::view(int index) const
{
    return index >= 0 && index < views_.size() ? views_[index].data() : nullptr;
}

void CrossFadeStack::setCurrent(int index)
{
    if (index < -1 || index >= views_.size())
        index = -1;
    // The isEmpty() test lets the constructor's setCurrent(-1) run to the end although current_ is
    // already -1, which hides the new, empty stack.
    if (index == current_ && !views_.isEmpty())
        return;
    QWidget* old = currentView();
    // A fade still running ends where it was heading before the next one starts.
    if (fade_->state() != QAbstractAnimation::Stopped)
        fade_->stop();
    // Stopping an animation midway does not emit finished(), so the cleanup is called directly.
    settle();
    const int ms = Animations::duration(durationMs_);
    // A stack showing no view is hidden itself, so its parent tells whether a fade would be seen.
    const bool onScreen = parentWidget() ? parentWidget()->isVisible() : isVisible();
    const bool hasOld = old && old->isVisible() && !old->size().isEmpty();
    const bool animate = ms > 0 && onScreen && (hasOld || currentIndexValid(index));
    if (animate && hasOld) {
        // Only what the view draws itself: the stack's own background shows through, as it
        // does while the view is live.
        const qreal ratio = devicePixelRatioF();
        // The pixmap is sized in device pixels: a 200 x 100 view at ratio 1.5 needs 300 x 150.
        QPixmap picture(old->size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        old->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        outgoing_ = picture;
        outgoingSize_ = old->size();
    }
    // Hidden only now, since the visibility test and the picture above need the view still
    // showing.
    if (old)
        old->setVisible(false);
    current_ = index;
    QWidget* next = currentView();
    // Outside a fade a stack without a view takes no room (not even a layout's spacing).
    setVisible(next != nullptr || !outgoing_.isNull());
    if (next) {
        next->setGeometry(rect());
        next->setVisible(true);
    }
    if (!animate) {
        progress_ = 1;
        updateGeometry();
        return;
    }
    if (next) {
        // The view owns the effect once it is set; effect_ only watches it, so it turns null if
        // the view dies during the fade.
        effect_ = new QGraphicsOpacityEffect(next);
        effect_->setOpacity(0);
        next->setGraphicsEffect(effect_);
    }
    progress_ = 0;
    cover_->setGeometry(rect());
    cover_->raise();
    cover_->show();
    cover_->update();
    updateGeometry();
    fade_->setDuration(ms);
    fade_->start();
}

void CrossFadeStack::settle()
{
    progress_ = 1;
    if (effect_) {
        for (const QPointer<QWidget>& view : std::as_const(views_)) {
            // Comparing with effect_ leaves alone any other effect a view has been given.
            if (view && view->graphicsEffect() == effect_)
                view->setGraphicsEffect(nullptr); // deletes the effect
        }
        effect_.clear();
    }
    outgoing_ = QPixmap();
    outgoingSize_ = QSize();
    cover_->hide();
    if (!currentView())
        setVisible(false);
    updateGeometry();
}

bool CrossFadeStack::isFading() const
{
    return fade_->state() == QAbstractAnimation::Running;
}

qreal CrossFadeStack::incomingOpacity() const
{
    return isFading() ? progress_ : 1.0;
}

qreal CrossFadeStack::outgoingOpacity() const
{
    // 45 ms into a 180 ms fade the linear curve gives 0.25 for the new view and 0.75 for the old
    // picture.
    return isFading() ? 1.0 - progress_ : 0.0;
}

namespace {

// What a view asks for, with its own minimum size counted and "no hint" read as nothing.
QSize wanted(const QWidget* view, bool minimum)
{
    if (!view)
        return QSize(0, 0);
    QSize hint = minimum ? view->minimumSizeHint() : view->sizeHint();
    hint = hint.expandedTo(QSize(0, 0)).expandedTo(view->minimumSize());
    return hint;
}

} // namespace

QSize CrossFadeStack::sizeHint() const
{
    // The fading view keeps its room until it has gone.
    return wanted(currentView(), false).expandedTo(outgoingSize_);
}

QSize CrossFadeStack::minimumSizeHint() const
{
    // Only the old height is held: 100 x 40 now and 300 x 200 before give 100 x 200, so the width
    // may shrink at once.
    return wanted(currentView(), true).expandedTo(QSize(0, outgoingSize_.height()));
}

bool CrossFadeStack::hasHeightForWidth() const
{
    QWidget* view = currentView();
    return view && view->hasHeightForWidth();
}

int CrossFadeStack::heightForWidth(int width) const
{
    QWidget* view = currentView();
    int own = 0;
    if (view) {
        own = view->hasHeightForWidth() ? view->heightForWidth(width) : wanted(view, false).height();
        own = std::max(own, view->minimumHeight());
    }
    // Keeps a fade from 200 to 40 px high at 200 until settle() clears the old size.
    return std::max(own, outgoingSize_.height());
}

void CrossFadeStack::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeViews();
}

void CrossFadeStack::placeViews()
{
    for (const QPointer<QWidget>& view : std::as_const(views_)) {
        if (view)
            view->setGeometry(rect());
    }
    cover_->setGeometry(rect());
}

void CrossFadeStack::paintEvent(QPaintEvent*)
{
    // Nothing of its own: the views and the cover draw.
}

} // namespace ui
