/*
 * Shows round jump buttons over a list while the user scrolls toward a distant end. Each value
 * change of the bar reaches onScroll(), which works out the wanted pair of flags and hands it to
 * setFlags(); that starts the fades and reshapes the area open to the pointer. checkIdle() clears
 * the flags after a pause. A click runs jump(), which moves the same bar by animation while
 * jumping_ keeps onScroll() from taking that movement for the user's.
 */
#include "ui/scroll_to_bottom_button.h"

#include "base/clock.h"
#include "ui/animations.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"

#include <QEasingCurve>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <functional>

namespace ui {

namespace {

constexpr int kTopGap = 10;
constexpr int kArrowSize = 22;

// Only wires the animation to its setter; fadeTo() gives it start, end and duration before each
// run. The owner is also the connection's context, so apply is not called once the owner is gone.
QVariantAnimation* makeFade(QObject* owner, const std::function<void(qreal)>& apply)
{
    auto* fade = new QVariantAnimation(owner);
    fade->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(fade, &QVariantAnimation::valueChanged, owner,
        [apply](const QVariant& value) { apply(value.toReal()); });
    return fade;
}

} // namespace

ScrollToBottomButton::ScrollToBottomButton(
    QScrollBar* controller, ScrollJumpDirection direction, int threshold, int bottomPadding, QWidget* parent)
    : QWidget(parent)
    , direction_(direction)
    , threshold_(threshold)
    , bottomPadding_(bottomPadding)
    , lastScrollAt_(Clock::instance().nowMs())
    , move_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("ScrollToBottomButton"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves arrive only while a mouse button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    topFade_ = makeFade(this, [this](qreal v) {
        topOpacity_ = v;
        update();
    });
    bottomFade_ = makeFade(this, [this](qreal v) {
        bottomOpacity_ = v;
        update();
    });
    move_->setEasingCurve(QEasingCurve::OutCubic);
    connect(move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (controller_)
            controller_->setValue(value.toInt());
    });
    connect(move_, &QVariantAnimation::finished, this, [this] {
        jumping_ = false;
        lastOffset_ = controller_ ? controller_->value() : 0;
    });
    // Comes after the animations are made, because setController() stops move_ and can start fades
    // through setFlags().
    setController(controller);
    updateMouseThrough();
}

void ScrollToBottomButton::setController(QScrollBar* controller)
{
    // Setting the bar already followed changes nothing, so shown buttons and a running jump
    // survive it.
    if (controller == controller_ && (controller || !listening_))
        return;
    disconnect(listening_);
    move_->stop();
    // An animation stopped midway does not emit finished, so the flag is cleared by hand here.
    // Left set, it would make onScroll() ignore the new bar.
    jumping_ = false;
    controller_ = controller;
    lastOffset_ = controller ? controller->value() : 0;
    if (controller) {
        // The number is kept on the bar itself, so several buttons following one bar share it, and
        // it stays the same when a bar is set again. Counting starts at 1, since
        // controllerNumber() uses 0 for no bar.
        if (!controller->property("scrollJumpId").isValid()) {
            static int next = 0;
            controller->setProperty("scrollJumpId", ++next);
        }
        listening_ = connect(controller, &QScrollBar::valueChanged, this, [this] { onScroll(); });
    }
    // A new list starts without stale buttons.
    setFlags(false, false);
}

void ScrollToBottomButton::setBottomPadding(int padding)
{
    if (padding == bottomPadding_)
        return;
    bottomPadding_ = padding;
    // The bottom button's place depends on the padding, so the mask must move with it or the
    // button would be cut off and miss clicks.
    updateMouseThrough();
    update();
}

QRect ScrollToBottomButton::topButtonRect() const
{
    // An empty rectangle stands for a button that is not offered: it contains no point and
    // paintEvent() skips it.
    if (direction_ == ScrollJumpDirection::bottom)
        return {};
    return { (width() - buttonSize) / 2, kTopGap, buttonSize, buttonSize };
}

QRect ScrollToBottomButton::bottomButtonRect() const
{
    if (direction_ == ScrollJumpDirection::top)
        return {};
    // At 400 x 600 px with a padding of 16 the button lies at x 180, y 544, and so ends 16 px
    // above the lower edge.
    return { (width() - buttonSize) / 2, height() - bottomPadding_ - buttonSize, buttonSize, buttonSize };
}

QString ScrollToBottomButton::controllerNumber() const
{
    return controller_ ? QString::number(controller_->property("scrollJumpId").toInt()) : QStringLiteral("0");
}

QString ScrollToBottomButton::topTag() const
{
    return QStringLiteral("scroll_to_top_") + controllerNumber();
}

QString ScrollToBottomButton::bottomTag() const
{
    return QStringLiteral("scroll_to_bottom_") + controllerNumber();
}

void ScrollToBottomButton::onScroll()
{
    if (!controller_ || jumping_)
        return;
    const int current = controller_->value();
    const int delta = current - lastOffset_;
    // Recorded even while the widget is hidden, so the first scroll after it is shown is measured
    // from the latest offset and not from an old one.
    lastOffset_ = current;
    lastScrollAt_ = Clock::instance().nowMs();
    if (!isVisible())
        return;
    const bool nearBottom = controller_->maximum() - current < threshold_;
    const bool nearTop = current < threshold_;
    // With a threshold of 120 and a maximum of 1000, going from 500 to 510 leaves 490 px and shows
    // the bottom button; at 900 only 100 px are left and it goes. A step of 2 px or less counts as
    // no direction and clears both flags.
    const bool bottom = direction_ != ScrollJumpDirection::top && delta > 2 && !nearBottom;
    const bool top = direction_ != ScrollJumpDirection::bottom && delta < -2 && !nearTop;
    if (top != showTop_ || bottom != showBottom_)
        setFlags(top, bottom);
    // One check per event; an earlier one finds the later event and leaves the buttons be.
    QTimer::singleShot(idleCheckMs, this, &ScrollToBottomButton::checkIdle);
}

void ScrollToBottomButton::checkIdle()
{
    if (!isVisible())
        return;
    // With scroll events at 0 and 300 ms, the check at 450 finds only 150 ms of rest and does
    // nothing; the one at 750 finds 450 and hides the buttons. idleMs must stay below idleCheckMs,
    // or the last event's own check could come too early and no other would follow.
    if (Clock::instance().nowMs() - lastScrollAt_ >= idleMs && (showTop_ || showBottom_))
        setFlags(false, false);
}

void ScrollToBottomButton::jump(bool toBottom)
{
    if (!controller_)
        return;
    // Set before the bar moves, so that onScroll() skips every step of the jump and the buttons do
    // not come back during it.
    jumping_ = true;
    setFlags(false, false);
    // The extent as it is now: content that grows during the move is not followed.
    const int target = toBottom ? controller_->maximum() : 0;
    move_->stop();
    const int ms = Animations::duration(jumpMs);
    // With no duration the animation never runs, so its finished handler cannot tidy up. The flag
    // falls only after setValue(), whose signal would otherwise count as a user's scroll.
    if (ms == 0) {
        controller_->setValue(target);
        jumping_ = false;
        lastOffset_ = controller_->value();
        return;
    }
    move_->setStartValue(controller_->value());
    move_->setEndValue(target);
    move_->setDuration(ms);
    move_->start();
}

void ScrollToBottomButton::setFlags(bool top, bool bottom)
{
    // Only a flag that changes starts a fade, so repeating the same state does not restart one
    // under way.
    const bool topChanged = top != showTop_;
    const bool bottomChanged = bottom != showBottom_;
    showTop_ = top;
    showBottom_ = bottom;
    if (topChanged)
        fadeTo(true, top ? 1.0 : 0.0);
    if (bottomChanged)
        fadeTo(false, bottom ? 1.0 : 0.0);
    updateMouseThrough();
    update();
}

void ScrollToBottomButton::fadeTo(bool top, qreal to)
{
    QVariantAnimation* fade = top ? topFade_ : bottomFade_;
    qreal& opacity = top ? topOpacity_ : bottomOpacity_;
    fade->stop();
    const int ms = Animations::duration(fadeMs);
    if (ms == 0) {
        opacity = to;
        return;
    }
    // Starts from the opacity reached so far: a fade-in turned round at 0.4 runs from 0.4 to 0
    // without a jump in brightness.
    fade->setStartValue(opacity);
    fade->setEndValue(to);
    fade->setDuration(ms);
    fade->start();
}

void ScrollToBottomButton::updateMouseThrough()
{
    // Only a shown button takes the pointer; everything else reaches the list beneath.
    const bool any = showTop_ || showBottom_;
    setAttribute(Qt::WA_TransparentForMouseEvents, !any);
    QRegion region;
    if (showTop_)
        region += topButtonRect();
    if (showBottom_)
        region += bottomButtonRect();
    // The mask limits both painting and clicks. With no button wanted it is cleared, so the last
    // fade-out can still be painted while the pointer already passes through.
    if (any)
        setMask(region);
    else
        clearMask();
    // Hover and press must not outlive the buttons: a button that hides while held down loses its
    // click, and the next one shown does not start highlighted.
    if (!any) {
        hovered_ = 0;
        pressed_ = 0;
    }
}

void ScrollToBottomButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Goes by opacity and not by the flags, since a button fading out has its flag cleared
    // already.
    const auto paintButton = [&](const QRect& rect, qreal opacity, Icon icon, bool hovered) {
        if (rect.isNull() || opacity <= 0)
            return;
        painter.setOpacity(opacity);
        QColor fill = color(ColorRole::primary);
        if (hovered)
            fill = blend(fill, Qt::white, 0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect).adjusted(1, 1, -1, -1));
        const QRectF arrow(rect.center().x() - kArrowSize / 2.0 + 0.5,
            rect.center().y() - kArrowSize / 2.0 + 0.5, kArrowSize, kArrowSize);
        paintIcon(painter, icon, arrow, color(ColorRole::onPrimary));
    };
    paintButton(topButtonRect(), topOpacity_, Icon::arrowUp, hovered_ == 1);
    paintButton(bottomButtonRect(), bottomOpacity_, Icon::arrowDown, hovered_ == 2);
}

void ScrollToBottomButton::mousePressEvent(QMouseEvent* event)
{
    pressed_ = 0;
    if (event->button() == Qt::LeftButton) {
        if (showTop_ && topButtonRect().contains(event->position().toPoint()))
            pressed_ = 1;
        else if (showBottom_ && bottomButtonRect().contains(event->position().toPoint()))
            pressed_ = 2;
    }
    // An ignored press travels on to the parent widget, so other mouse buttons and presses beside
    // the circles' squares are not swallowed here.
    event->setAccepted(pressed_ != 0);
}

void ScrollToBottomButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts only if press and release fall on the same button and it is still shown. The
    // press is cleared first, so no release can use it twice.
    const int which = pressed_;
    pressed_ = 0;
    const QPoint at = event->position().toPoint();
    if (which == 1 && showTop_ && topButtonRect().contains(at))
        jump(false);
    else if (which == 2 && showBottom_ && bottomButtonRect().contains(at))
        jump(true);
}

void ScrollToBottomButton::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int hovered = showTop_ && topButtonRect().contains(at) ? 1
        : showBottom_ && bottomButtonRect().contains(at)         ? 2
                                                                 : 0;
    if (hovered != hovered_) {
        hovered_ = hovered;
        setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void ScrollToBottomButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovered_ = 0;
    update();
}

bool ScrollToBottomButton::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (showTop_ && topButtonRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("一键到顶"), this, topButtonRect());
        else if (showBottom_ && bottomButtonRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("一键到底"), this, bottomButtonRect());
        else
            QToolTip::hideText();
        // Handled here in full, since each button has its own text; the base class would show the
        // widget's single tooltip.
        return true;
    }
    // Both button rectangles derive from the widget's size, so a mask left from the old size would
    // cut them off.
    if (event->type() == QEvent::Resize)
        updateMouseThrough();
    return QWidget::event(event);
}

} // namespace ui
