/*
 * Covers a host widget with a layer that holds a centred panel, keeps mouse, wheel and key input
 * from the page, and reports one result. open() lists the layer in openLayers(), shows it, moves
 * focus inside and runs the reveal; finish() emits finished() once, hands focus back and runs the
 * reveal down, after which the layer deletes itself. The list is shared between layers: top()
 * reads it to find the one that owns focus and Escape, and FocusGuard, a filter on the
 * application, acts on that. waitFor() lets a coroutine wait for the result through a ResultRelay.
 */
#include "ui/modal_layer.h"

#include "base/signal_wait.h"
#include "ui/animations.h"
#include "ui/app_toast.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/overlay_host.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace ui {

namespace {

// Layers in the order they were opened, the newest last. The pointers are guarded, so an entry
// whose layer is gone reads as null.
QList<QPointer<ModalLayer>>& openLayers()
{
    static QList<QPointer<ModalLayer>> layers;
    return layers;
}

// Sends focus that wanders out of the top overlay (a click cannot reach below it, but code
// may call setFocus on a widget of the page) back into it.
class FocusGuard : public QObject {
public:
    static void ensureInstalled()
    {
        static FocusGuard* guard = nullptr;
        if (!guard) {
            guard = new FocusGuard;
            qApp->installEventFilter(guard);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An application filter also sees events of objects that are not widgets, so the type is
        // checked before the cast.
        if (event->type() == QEvent::KeyPress && watched->isWidgetType())
            return forwardEscape(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        ModalLayer* top = ModalLayer::top();
        if (!top)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Focus inside the top overlay or in another window is left alone.
        if (widget == top || top->isAncestorOf(widget) || widget->window() != top->window())
            return false;
        // Layers of the root above the overlay's host (the agreement gate) keep their focus.
        if (QWidget* host = top->parentWidget(); host && !host->isAncestorOf(widget))
            return false;
        QPointer<ModalLayer> layer(top);
        // Waits one turn, as Qt is still delivering this focus change. By then the layer may be
        // finished or have another above it, so both are checked again.
        QTimer::singleShot(0, top, [layer] {
            if (layer && !layer->isFinished() && layer == ModalLayer::top())
                layer->focusFirst();
        });
        return false;
    }

private:
    // Escape meant for the top overlay can land elsewhere: when the widget that held the focus
    // was rebuilt away, the key goes to the window itself. It still closes the top overlay,
    // not something below it.
    static bool forwardEscape(QWidget* widget, QKeyEvent* key)
    {
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        ModalLayer* top = ModalLayer::top();
        if (!top || widget == top || top->isAncestorOf(widget) || widget->window() != top->window())
            return false;
        // Layers of the root above the overlay's host (the agreement gate) keep their keys.
        QWidget* host = top->parentWidget();
        if (widget != widget->window() && !(host && host->isAncestorOf(widget)))
            return false;
        QKeyEvent forwarded(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The forwarded key passes through this same filter, where widget == top lets it go on to
        // keyPressEvent(). Returning true then keeps the original key from the page.
        QCoreApplication::sendEvent(top, &forwarded);
        return true;
    }
};

// Hands the result of a layer to a coroutine one event-loop turn later, also when the layer
// is destroyed without finishing, so the coroutine never resumes inside a destructor.
class ResultRelay : public QObject {
    Q_OBJECT
public:
    explicit ResultRelay(ModalLayer* layer)
    {
        connect(layer, &ModalLayer::finished, this, &ResultRelay::relay);
        connect(layer, &QObject::destroyed, this, [this] { relay(ModalLayer::Rejected); });
    }

    void relay(int result)
    {
        // A layer that finishes is destroyed later, so both signals can arrive. The first one
        // counts; otherwise the Rejected sent on destruction would replace the real result.
        if (sent_)
            return;
        sent_ = true;
        result_ = result;
        QMetaObject::invokeMethod(
            this, [this, result] { Q_EMIT done(result); }, Qt::QueuedConnection);
    }
    int result() const { return result_; }

Q_SIGNALS:
    void done(int result);

private:
    bool sent_ = false;
    int result_ = ModalLayer::Rejected;
};

} // namespace

ModalLayer::ModalLayer(QWidget* context)
    : QWidget(overlayHostFor(context))
    , host_(parentWidget())
    , animation_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("ModalLayer"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    // A child hidden explicitly is not shown along with its parent, so the layer stays out of
    // sight until open().
    hide();
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        reveal_ = v.toReal();
        revealChanged();
        update();
    });
    if (host_)
        host_->installEventFilter(this);
}

ModalLayer::~ModalLayer()
{
    openLayers().removeAll(QPointer<ModalLayer>(this));
    openLayers().removeAll(QPointer<ModalLayer>());
}

void ModalLayer::setPanel(QWidget* panel)
{
    panel_ = panel;
    panel->setParent(this);
    // Lets eventFilter() see the panel's layout requests and measure it again when its content
    // changes.
    panel->installEventFilter(this);
    panel->show();
    layoutPanel();
}

void ModalLayer::setDimmed(bool dimmed)
{
    dimmed_ = dimmed;
    update();
}

void ModalLayer::setDismissible(bool byEscape, bool byBarrier)
{
    escapeDismisses_ = byEscape;
    barrierDismisses_ = byBarrier;
}

// Walks from the newest layer back and skips finished ones, which stay listed while they fade out:
// with a sheet and a finished dialog over it, this returns the sheet. Null when no overlay is
// open.
ModalLayer* ModalLayer::top()
{
    auto& layers = openLayers();
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        if (*it && !(*it)->isFinished())
            return *it;
    }
    return nullptr;
}

void ModalLayer::open()
{
    FocusGuard::ensureInstalled();
    // Remembers where finish() should return the focus. Focus already inside this layer is not
    // recorded, as it goes away with the layer.
    if (QWidget* focused = QApplication::focusWidget(); focused && focused != this && !isAncestorOf(focused))
        previousFocus_ = focused;
    // From here on top() returns this layer, so stray focus and Escape are sent to it.
    openLayers().append(QPointer<ModalLayer>(this));
    placeOnHost();
    barrierGuard_.arm();
    show();
    raise();
    // The toast stays above every sheet and dialog.
    if (AppToast* toast = AppToast::current(); toast && toast->parentWidget() == parentWidget())
        toast->raise();
    if (QWidget* first = initialFocus(); first && first->isEnabled())
        first->setFocus(Qt::OtherFocusReason);
    else
        focusFirst();
    animateReveal(1.0);
}

void ModalLayer::focusFirst()
{
    // The first widget in the panel that takes Tab focus; the layer itself when there is none.
    QWidget* start = this;
    // Qt's focus chain is a ring through the whole window: isAncestorOf() filters out widgets
    // outside the layer, and coming back to the start ends the search.
    QWidget* candidate = start->nextInFocusChain();
    while (candidate && candidate != start) {
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus) && !candidate->focusProxy()) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
        candidate = candidate->nextInFocusChain();
    }
    setFocus(Qt::OtherFocusReason);
}

void ModalLayer::finish(int result)
{
    if (finished_)
        return;
    // Set before the signal, so a slot that calls finish() again has no effect and one that asks
    // for top() gets the layer below.
    finished_ = true;
    result_ = result;
    // Clicks go through to what lies below while the layer fades out.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Q_EMIT finished(result);
    // Give focus back to what lies below: the next overlay, or the page.
    ModalLayer* next = top();
    // With another overlay still open, the old focus is restored only if it lies inside that
    // overlay; a widget of the page would take focus from under it. Otherwise that overlay picks
    // its own first widget.
    const bool canRestore
        = previousFocus_ && previousFocus_->isVisible() && (!next || next->isAncestorOf(previousFocus_));
    if (canRestore)
        previousFocus_->setFocus(Qt::PopupFocusReason);
    else if (next)
        next->focusFirst();
    animateReveal(0.0);
}

// Moves reveal_ from its present value to `to`, so closing halfway through the opening starts from
// there: at 0.6 it runs from 0.6 down to 0. Reaching 0 hides the layer and schedules its deletion.
// A duration of 0 takes the same steps at once, without the animation.
void ModalLayer::animateReveal(qreal to)
{
    const int ms = Animations::duration(to > reveal_ ? 200 : 150);
    animation_->stop();
    auto done = [this, to] {
        if (to == 0.0) {
            hide();
            deleteLater();
        }
    };
    if (ms == 0) {
        reveal_ = to;
        revealChanged();
        update();
        done();
        return;
    }
    animation_->setDuration(ms);
    animation_->setStartValue(reveal_);
    animation_->setEndValue(to);
    // Drops the handler of the previous run, so that only the one for the present target is
    // connected.
    disconnect(animation_, &QVariantAnimation::finished, this, nullptr);
    connect(animation_, &QVariantAnimation::finished, this, done);
    animation_->start();
}

void ModalLayer::placeOnHost()
{
    if (host_)
        setGeometry(host_->rect());
    layoutPanel();
}

// Gives the panel its size hint, cut to the area inside the margins, with the height recomputed
// for that width if it wraps. The minimum hint can enlarge it again, but not beyond the area. The
// rest is split evenly: a 400 px panel in a 600 px area starts 100 px in.
void ModalLayer::layoutPanel()
{
    if (!panel_)
        return;
    const QRect area = rect().adjusted(kPanelMargin, kPanelMargin, -kPanelMargin, -kPanelMargin);
    QSize size = panel_->sizeHint().boundedTo(area.size());
    if (panel_->hasHeightForWidth())
        size.setHeight(std::min(area.height(), panel_->heightForWidth(size.width())));
    size = size.expandedTo(panel_->minimumSizeHint().boundedTo(area.size()));
    const QPoint topLeft(
        area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    panel_->setGeometry(QRect(topLeft, size));
}

void ModalLayer::dismiss()
{
    finish(Rejected);
}

void ModalLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool dark = color(ColorRole::background).lightness() < 128;
    if (dimmed_) {
        QColor scrim(0, 0, 0);
        // The dimming follows the reveal: halfway in, a light theme has 0.32 * 0.5 = 0.16.
        scrim.setAlphaF((dark ? 0.55 : 0.32) * reveal_);
        painter.fillRect(rect(), scrim);
    }
    if (panel_ && panel_->isVisible()) {
        const qreal radius = dimmed_ ? metrics::dialogRadius : metrics::cardRadius;
        // Painted here because a child widget cannot draw outside its own rectangle.
        paint::shadow(painter, QRectF(panel_->geometry()), radius, dimmed_ ? 18 : 10, reveal_);
    }
}

void ModalLayer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (escapeDismisses_ && !finished_)
            dismiss();
        // Accepted even when Escape does not dismiss; an ignored key would go on to the host.
        event->accept();
        return;
    }
    // Nothing typed inside an overlay reaches the page below.
    event->accept();
}

void ModalLayer::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // A finished layer takes no second dismissal, and the guard armed in open() can swallow a
    // press before it counts as a click on the barrier.
    if (finished_ || event->button() != Qt::LeftButton || barrierGuard_.swallows(event))
        return;
    if (panel_ && panel_->geometry().contains(event->position().toPoint()))
        return;
    if (barrierDismisses_)
        dismiss();
}

void ModalLayer::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

// Keeps Tab and Shift+Tab inside the layer. It returns true even when no other widget can take
// focus, since false would tell Qt that there was nowhere to go and let it look further up.
bool ModalLayer::focusNextPrevChild(bool next)
{
    QWidget* current = QApplication::focusWidget();
    if (!current || !(current == this || isAncestorOf(current))) {
        focusFirst();
        return true;
    }
    QWidget* candidate = current;
    // The walk normally ends back at `current`; the count bounds it if that does not happen.
    for (int guard = 0; guard < 10000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == current)
            break;
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus) && !candidate->focusProxy()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_) {
        if (event->type() == QEvent::Resize)
            placeOnHost();
        else if (event->type() == QEvent::ChildAdded && !finished_) {
            // A page built after the overlay opened must not cover it.
            QPointer<ModalLayer> self(this);
            // ChildAdded can arrive while the new child is still being constructed, so the
            // restacking waits one turn.
            QTimer::singleShot(0, this, [self] {
                if (!self || self->isFinished())
                    return;
                self->raise();
                // Overlays opened over this one (a dialog from a sheet) stay above it.
                bool later = false;
                // Raising this layer puts it above overlays opened after it, so those are raised
                // again in list order: for a sheet with a dialog over it, first the sheet, then
                // the dialog. The toast comes last and ends on top.
                for (const QPointer<ModalLayer>& layer : openLayers()) {
                    if (layer == self)
                        later = true;
                    else if (later && layer && !layer->isFinished()
                        && layer->parentWidget() == self->parentWidget())
                        layer->raise();
                }
                if (AppToast* toast = AppToast::current();
                    toast && toast->parentWidget() == self->parentWidget())
                    toast->raise();
            });
        }
    } else if (watched == panel_ && event->type() == QEvent::LayoutRequest) {
        layoutPanel();
    }
    return QWidget::eventFilter(watched, event);
}

// Gives the layer's result, or Rejected for a null layer or one destroyed without finishing. A
// layer that has already finished is answered at once, as its signal will not come again.
QCoro::Task<int> ModalLayer::waitFor(ModalLayer* layer)
{
    if (!layer)
        co_return Rejected;
    if (layer->isFinished())
        co_return layer->result();
    // Goes with this frame, however it ends: the wait resumes outside the relay's signal.
    const std::unique_ptr<ResultRelay> relay = std::make_unique<ResultRelay>(layer);
    auto signal = signalWait(relay.get(), &ResultRelay::done);
    const bool relayed = co_await std::move(signal);
    // Read from the relay, not the layer, which may already be deleted when the coroutine resumes.
    co_return relayed ? relay->result() : Rejected;
}

} // namespace ui

#include "modal_layer.moc"
