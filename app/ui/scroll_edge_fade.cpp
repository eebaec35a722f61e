/*
 * Turns the vertical scroll bar's position into an opacity mask over the viewport. Changes of the
 * bar's value or range and resizes of the viewport lead to refresh(), which alone sets the two
 * edge flags and swaps the mask. The bands read the same flags and the same depth() as the mask,
 * so they match what is painted.
 */
#include "ui/scroll_edge_fade.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QScrollBar>

#include <algorithm>

namespace ui {

ScrollEdgeFade::ScrollEdgeFade(QAbstractScrollArea* area)
    : QObject(area)
    , viewport_(area->viewport())
    , bar_(area->verticalScrollBar())
{
    setObjectName(QStringLiteral("kitScrollEdgeFade"));
    connect(bar_, &QScrollBar::valueChanged, this, &ScrollEdgeFade::refresh);
    connect(bar_, &QScrollBar::rangeChanged, this, &ScrollEdgeFade::refresh);
    viewport_->installEventFilter(this);
    refresh();
}

int ScrollEdgeFade::depth() const
{
    // A viewport too low for two full fades keeps its middle third clear.
    return viewport_ ? std::min(kDepth, viewport_->height() / 3) : 0;
}

QRect ScrollEdgeFade::topBand() const
{
    return top_ && viewport_ ? QRect(0, 0, viewport_->width(), depth()) : QRect();
}

QRect ScrollEdgeFade::bottomBand() const
{
    const QWidget* viewport = viewport_;
    return bottom_ && viewport ? QRect(0, viewport->height() - depth(), viewport->width(), depth()) : QRect();
}

bool ScrollEdgeFade::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport_ && event->type() == QEvent::Resize)
        refresh();
    return QObject::eventFilter(watched, event);
}

void ScrollEdgeFade::refresh()
{
    if (!viewport_ || !bar_)
        return;
    const QScrollBar* bar = bar_;
    top_ = bar->value() > bar->minimum();
    bottom_ = bar->value() < bar->maximum();
    QWidget* viewport = viewport_;
    if (!top_ && !bottom_) {
        // Nothing hidden: no effect, so painting and scrolling stay as cheap as without it.
        if (effect_)
            viewport->setGraphicsEffect(nullptr); // deletes it
        return;
    }
    // One effect serves as long as an edge fades, and later calls only replace its mask. Once the
    // viewport deletes it the QPointer reads null, so the next fade builds a new one.
    if (!effect_) {
        effect_ = new QGraphicsOpacityEffect;
        effect_->setOpacity(1.0);
        viewport->setGraphicsEffect(effect_);
    }
    const int height = std::max(1, viewport->height());
    // Gradient stops run from 0 to 1. At 280 px height depth() is 28 and reach 0.1, so the mask is
    // opaque from 28 to 252 px. depth() never exceeds a third of the height, so reach stays below
    // 1 - reach and the stops keep their order.
    const qreal reach = qreal(depth()) / height;
    QLinearGradient mask(0, 0, 0, height);
    mask.setColorAt(0, top_ ? Qt::transparent : Qt::black);
    mask.setColorAt(reach, Qt::black);
    mask.setColorAt(1 - reach, Qt::black);
    mask.setColorAt(1, bottom_ ? Qt::transparent : Qt::black);
    effect_->setOpacityMask(mask);
}

} // namespace ui
