/*
 * Shows short messages as a card over a host widget, either as the single app toast at the top or
 * as a page's snack bar at the bottom. The show functions build the widget, place and show it,
 * then arm a deadline that a repeating check compares with the injected clock. Position and
 * opacity come from offset_, slide_ and opacity_, which the animation and the mouse handlers both
 * write before calling place() and update(). Deadline, close button and a completed swipe all end
 * in removeSelf(), which hides the widget and defers its deletion.
 */
#include "ui/app_toast.h"

#include "base/clock.h"
#include "ui/animations.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/text_style.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace {

const char* const kToastHost = "morrowickOverlayHost";
constexpr int kTop = 16; // from the top of the window to the card
constexpr int kMaxWidth = 560;
constexpr int kEdge = 16; // kept clear of the window's sides
// The widget is larger than the visible card by this much on each side, so the placing code below
// has to add or subtract it.
constexpr int kShadow = 12; // room around the card for its shadow
constexpr int kPadH = 14;
constexpr int kPadV = 12;
constexpr int kIcon = 20;
constexpr int kClose = 28;
// Longest real-time wait between two looks at the clock, so an injected clock is noticed.
constexpr int kTick = 250;

// A QPointer, so it turns null by itself when the toast is deleted along with its host.
QPointer<AppToast>& currentToast()
{
    static QPointer<AppToast> toast;
    return toast;
}

// The root view above the caller; for a caller beside it (the program's window that hosts
// the root view, or a layer of that window) the root view inside the same window; else the
// caller's window itself, so that every toast is the one card at the top.
QWidget* toastHostOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (AppToast::isToastHost(w))
            return w;
    }
    QWidget* window = widget->window();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (AppToast::isToastHost(w))
            return w;
    }
    return window;
}

} // namespace

AppToast::AppToast(QWidget* host, const QString& message, bool error, bool snackBar)
    : QWidget(host)
    , message_(message)
    , error_(error)
    , snackBar_(snackBar)
    , timer_(new QTimer(this))
    , animation_(new QVariantAnimation(this))
{
    // showSnackBar() finds a page's earlier bars by this name, so the two must stay the same.
    setObjectName(snackBar ? QStringLiteral("AppSnackBar") : QStringLiteral("AppToast"));
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves would arrive only while a button is held and the close button could
    // not show its hover state.
    setMouseTracking(true);
    setFont(ui::textFont(ui::TextStyle::body));
    setAccessibleName(message);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &AppToast::checkDeadline);
    // The host's resizes reach eventFilter() this way; `host` must not be null.
    host->installEventFilter(this);
    place();
}

bool AppToast::isToastHost(const QWidget* widget)
{
    return widget && widget->property(kToastHost).toBool();
}

void AppToast::markOverlayHost(QWidget* host)
{
    host->setProperty(kToastHost, true);
}

// With a host given, the toast must be a direct child of it; a toast deeper down gives null.
AppToast* AppToast::current(QWidget* host)
{
    AppToast* toast = currentToast();
    if (!toast || (host && toast->parentWidget() != host))
        return nullptr;
    return toast;
}

void AppToast::dismissCurrent()
{
    AppToast* toast = currentToast();
    // Cleared before the removal, so current() returns null at once although the widget lives
    // until its deferred deletion.
    currentToast() = nullptr;
    if (toast)
        toast->removeSelf();
}

void AppToast::removeSelf()
{
    // From here on checkDeadline() and mouse presses do nothing. The deletion is deferred because
    // this can run inside the toast's own mouse handler or a signal of its timer or animation.
    closing_ = true;
    timer_->stop();
    animation_->stop();
    hide();
    deleteLater();
}

void AppToast::arm(std::chrono::milliseconds duration)
{
    // The deadline is an absolute clock time: 5000 ms armed at 1000 gives 6000. The check runs at
    // once, so a duration of zero or less removes the toast right here.
    deadlineMs_ = Clock::instance().nowMs() + duration.count();
    checkDeadline();
}

void AppToast::checkDeadline()
{
    if (closing_)
        return;
    const qint64 left = deadlineMs_ - Clock::instance().nowMs();
    if (left <= 0) {
        // Only the current toast may clear the shared pointer; a snack bar is never current and
        // removes just itself.
        if (currentToast() == this)
            dismissCurrent();
        else
            removeSelf();
        return;
    }
    // Single shots of at most kTick: with 600 ms left the waits are about 250, 250 and 100 ms.
    timer_->start(int(std::min<qint64>(left, kTick)));
}

int AppToast::cardWidth() const
{
    const QWidget* host = parentWidget();
    // A host 1000 wide gives 560, one 400 wide gives 368. The lower bound wins on tiny hosts, so
    // at 150 the card is 160 and wider than its host.
    return std::max(160, std::min(kMaxWidth, host->width() - 2 * kEdge));
}

// The height stays 0 because cardHeight() is itself computed from this width; paintEvent() fills
// it in. For a 560 px card the toast's text is 584 - 56 - 56 = 472 px wide, a snack bar's 584 - 26
// - 26 = 532.
QRect AppToast::textRect() const
{
    const int left = kShadow + kPadH + (snackBar_ ? 0 : kIcon + 10);
    const int right = kShadow + (snackBar_ ? kPadH : 8 + kClose + 8);
    return { left, kShadow + kPadV, cardWidth() + 2 * kShadow - left - right, 0 };
}

int AppToast::cardHeight() const
{
    const QRect area = textRect();
    // The tall box lets the wrapped text grow freely, so only the width limits it. Text 40 px high
    // gives a card of 64; text 20 px high gives 44, raised to 48.
    const QRect bounds = fontMetrics().boundingRect(
        QRect(0, 0, std::max(1, area.width()), 100000), Qt::TextWordWrap, message_);
    return std::max(48, bounds.height() + 2 * kPadV);
}

QRect AppToast::cardRect() const
{
    return { kShadow, kShadow, cardWidth(), cardHeight() };
}

QRect AppToast::closeButtonRect() const
{
    // An empty rectangle contains no point, so the hover test in mouseMoveEvent() stays false for
    // snack bars.
    if (snackBar_)
        return {};
    const QRect card = cardRect();
    // QRect::right() is the last pixel inside, hence the + 1: a card from 12 to 571 puts the
    // button at 536 to 563, 8 px from the edge.
    return { card.right() - 8 - kClose + 1, card.top() + 10, kClose, kClose };
}

QSize AppToast::sizeHint() const
{
    return { cardWidth() + 2 * kShadow, cardHeight() + 2 * kShadow };
}

void AppToast::place()
{
    QWidget* host = parentWidget();
    const QSize size = sizeHint();
    const int x = (host->width() - size.width()) / 2 + int(offset_);
    // The shadow margin is taken out again so that the distances hold for the card. In a host 700
    // high, a 48 px snack bar has a 72 px widget at y 624, and its card ends at 684, 16 above the
    // bottom.
    const int y = snackBar_ ? host->height() - size.height() - kEdge + kShadow : kTop - kShadow + int(slide_);
    setGeometry(x, y, size.width(), size.height());
}

bool AppToast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void AppToast::animate(qreal offsetTo, qreal opacityTo, int ms, bool thenDismiss)
{
    animation_->stop();
    // The one animation object is reused, so the previous run's handlers must go, or they would
    // run beside the new ones.
    disconnect(animation_, nullptr, this, nullptr);
    // Starting from the present values lets a new motion take over from an interrupted one without
    // a jump. slide_ has no target of its own and runs out to 0.
    const qreal offsetFrom = offset_;
    const qreal opacityFrom = opacity_;
    const qreal slideFrom = slide_;
    auto apply = [this, offsetFrom, offsetTo, opacityFrom, opacityTo, slideFrom](qreal t) {
        offset_ = offsetFrom + (offsetTo - offsetFrom) * t;
        opacity_ = opacityFrom + (opacityTo - opacityFrom) * t;
        slide_ = slideFrom * (1 - t);
        place();
        update();
    };
    auto done = [this, thenDismiss] {
        if (!thenDismiss)
            return;
        if (currentToast() == this)
            dismissCurrent();
        else
            removeSelf();
    };
    ms = ui::Animations::duration(ms);
    // With animations off the end state, and the dismissal if asked for, take effect before this
    // call returns.
    if (ms == 0) {
        apply(1.0);
        done();
        return;
    }
    animation_->setDuration(ms);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this,
        [apply](const QVariant& v) { apply(v.toReal()); });
    connect(animation_, &QVariantAnimation::finished, this, done);
    animation_->start();
}

void AppToast::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QRectF card = QRectF(cardRect());
    const qreal radius = ui::metrics::cardRadius;
    const QColor accent = ui::color(error_ ? ui::ColorRole::danger : ui::ColorRole::primary);
    ui::paint::shadow(painter, card, radius, kShadow - 2, 1.2);
    painter.setPen(
        snackBar_ ? QPen(ui::color(ui::ColorRole::outline), 1) : QPen(ui::withAlpha(accent, 0.35), 1));
    painter.setBrush(ui::color(ui::ColorRole::surface));
    // Inset by half a pixel so that the 1 px outline fills whole pixels instead of blurring over
    // two.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    QRect text = textRect();
    text.setHeight(int(card.height()) - 2 * kPadV);
    const QFontMetrics fm(font());
    if (!snackBar_) {
        // The icon sits on the first line of text.
        const qreal iconTop = text.top() + (fm.height() - kIcon) / 2.0;
        ui::paintIcon(painter, error_ ? ui::Icon::error : ui::Icon::info,
            QRectF(card.left() + kPadH, iconTop, kIcon, kIcon), accent);
        const QRect close = closeButtonRect();
        if (closeHovered_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::withAlpha(ui::color(ui::ColorRole::textPrimary), 0.07));
            painter.drawRoundedRect(QRectF(close), 8, 8);
        }
        ui::paintIcon(painter, ui::Icon::close, QRectF(close).adjusted(6, 6, -6, -6),
            ui::color(ui::ColorRole::textSecondary));
    }
    painter.setPen(ui::color(ui::ColorRole::textPrimary));
    painter.setFont(font());
    painter.drawText(text, int(Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop), message_);
}

void AppToast::mousePressEvent(QMouseEvent* event)
{
    // Accepted even when nothing is done with it, so that the click does not pass on to the host
    // below the card.
    event->accept();
    if (snackBar_ || closing_ || event->button() != Qt::LeftButton)
        return;
    if (closeButtonRect().contains(event->position().toPoint())) {
        dismissCurrent();
        return;
    }
    if (!cardRect().contains(event->position().toPoint()))
        return;
    pressed_ = true;
    swiping_ = false;
    // Global, because the widget moves along with the drag and a local position would shift under
    // the pointer.
    pressX_ = event->globalPosition().x();
    animation_->stop();
}

void AppToast::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const bool overClose = closeButtonRect().contains(event->position().toPoint());
    if (overClose != closeHovered_) {
        closeHovered_ = overClose;
        setCursor(overClose ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    if (!pressed_)
        return;
    const qreal dx = event->globalPosition().x() - pressX_;
    // Moves under 4 px still count as a click; once the swipe has begun, coming back inside that
    // distance keeps moving the card.
    if (!swiping_ && std::abs(dx) < 4)
        return;
    swiping_ = true;
    offset_ = dx;
    // On a 560 px card a drag of 140 px gives 0.75; from 448 px on the card stays at 0.2.
    opacity_ = std::clamp(1.0 - std::abs(dx) / cardWidth(), 0.2, 1.0);
    place();
    update();
}

void AppToast::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!pressed_)
        return;
    pressed_ = false;
    if (!swiping_)
        return;
    swiping_ = false;
    // Past 35 % of the card's width the swipe completes and the card leaves to that side;
    // a shorter drag springs back.
    if (std::abs(offset_) > cardWidth() * 0.35) {
        // The target is the widget's full width: on a 560 px card a release past 196 px heads for
        // 584 px to that side.
        const qreal away = (offset_ > 0 ? 1 : -1) * (cardWidth() + 2.0 * kShadow);
        animate(away, 0.0, 300, true);
    } else {
        animate(0.0, 1.0, 200, false);
    }
}

void AppToast::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (closeHovered_) {
        closeHovered_ = false;
        update();
    }
}

void showSnackBar(QWidget* page, const QString& message, std::chrono::milliseconds duration)
{
    if (!page)
        return;
    // Direct children only, so bars of pages nested inside this one stay.
    for (AppToast* earlier :
        page->findChildren<AppToast*>(QStringLiteral("AppSnackBar"), Qt::FindDirectChildrenOnly))
        earlier->deleteLater();
    auto* bar = new AppToast(page, message, false, true);
    bar->show();
    bar->raise();
    bar->arm(duration);
}

void showAppToast(QWidget* context, const QString& message, std::chrono::milliseconds duration, bool error)
{
    if (!context)
        return;
    QWidget* host = toastHostOf(context);
    AppToast::dismissCurrent();
    auto* toast = new AppToast(host, message, error, false);
    // Must come before animate() and arm(): a duration of zero dismisses the toast inside arm(),
    // which clears this pointer only if it is already set.
    currentToast() = toast;
    toast->slide_ = ui::Animations::enabled() ? -8 : 0;
    toast->opacity_ = ui::Animations::enabled() ? 0 : 1;
    // The constructor placed the toast without the slide; placing it again before show() keeps it
    // from appearing first at its final position.
    toast->place();
    toast->show();
    toast->raise();
    toast->animate(0.0, 1.0, 200, false);
    toast->arm(duration);
}
