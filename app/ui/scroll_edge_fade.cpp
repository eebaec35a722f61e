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
    , area_(area)
{
    setObjectName(QStringLiteral("kitScrollEdgeFade"));
    QScrollBar* bar = area->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollEdgeFade::refresh);
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollEdgeFade::refresh);
    area->viewport()->installEventFilter(this);
    refresh();
}

int ScrollEdgeFade::depth() const
{
    // A viewport too low for two full fades keeps its middle third clear.
    return std::min(kDepth, area_->viewport()->height() / 3);
}

QRect ScrollEdgeFade::topBand() const
{
    return top_ ? QRect(0, 0, area_->viewport()->width(), depth()) : QRect();
}

QRect ScrollEdgeFade::bottomBand() const
{
    const QWidget* viewport = area_->viewport();
    return bottom_ ? QRect(0, viewport->height() - depth(), viewport->width(), depth()) : QRect();
}

bool ScrollEdgeFade::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == area_->viewport() && event->type() == QEvent::Resize)
        refresh();
    return QObject::eventFilter(watched, event);
}

void ScrollEdgeFade::refresh()
{
    const QScrollBar* bar = area_->verticalScrollBar();
    top_ = bar->value() > bar->minimum();
    bottom_ = bar->value() < bar->maximum();
    QWidget* viewport = area_->viewport();
    if (!top_ && !bottom_) {
        // Nothing hidden: no effect, so painting and scrolling stay as cheap as without it.
        if (effect_)
            viewport->setGraphicsEffect(nullptr); // deletes it
        return;
    }
    if (!effect_) {
        effect_ = new QGraphicsOpacityEffect;
        effect_->setOpacity(1.0);
        viewport->setGraphicsEffect(effect_);
    }
    const int height = std::max(1, viewport->height());
    const qreal reach = qreal(depth()) / height;
    QLinearGradient mask(0, 0, 0, height);
    mask.setColorAt(0, top_ ? Qt::transparent : Qt::black);
    mask.setColorAt(reach, Qt::black);
    mask.setColorAt(1 - reach, Qt::black);
    mask.setColorAt(1, bottom_ ? Qt::transparent : Qt::black);
    effect_->setOpacityMask(mask);
}

} // namespace ui
