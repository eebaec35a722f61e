#include "ui/scroll_bars.h"

#include "ui/color_role.h"
#include "ui/scroll_edge_fade.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace ui {

namespace {

QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString sheet()
{
    const QString idle = css(withAlpha(color(ColorRole::textSecondary), 0.35));
    const QString hover = css(withAlpha(color(ColorRole::textSecondary), 0.6));
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 0 2px 0; }"
        "QScrollBar::handle:vertical { background: %1; min-height: 32px; border-radius: 3px; margin: 0 2px 0 "
        "2px; }"
        "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %2; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 0 2px; }"
        "QScrollBar::handle:horizontal { background: %1; min-width: 32px; border-radius: 3px; margin: 2px 0 "
        "2px 0; }"
        "QScrollBar::handle:horizontal:hover, QScrollBar::handle:horizontal:pressed { background: %2; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(idle, hover);
}

class ScrollBarStyler : public QObject {
public:
    explicit ScrollBarStyler(QAbstractScrollArea* area)
        : QObject(area)
        , area_(area)
    {
        area->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == area_ && event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

private:
    void apply()
    {
        const QString s = sheet();
        for (QScrollBar* bar : { area_->verticalScrollBar(), area_->horizontalScrollBar() }) {
            if (bar && bar->styleSheet() != s)
                bar->setStyleSheet(s);
        }
    }

    QAbstractScrollArea* area_;
};

} // namespace

void styleScrollBars(QAbstractScrollArea* area)
{
    if (area
        && !area->findChild<QObject*>(QStringLiteral("kitScrollBarStyler"), Qt::FindDirectChildrenOnly)) {
        auto* styler = new ScrollBarStyler(area);
        styler->setObjectName(QStringLiteral("kitScrollBarStyler"));
    }
}

ScrollArea::ScrollArea(QWidget* parent)
    : QScrollArea(parent)
    , fade_(nullptr)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundRole(QPalette::NoRole);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->installEventFilter(this);
    styleScrollBars(this);
    fade_ = new ScrollEdgeFade(this);
}

bool ScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // QScrollArea paints its content in the window colour; ours lies on whatever surface holds
    // the area (a sheet, a card), so the content stays transparent. setWidget() turns the fill
    // on after the content arrives, hence the deferred call.
    if (watched == viewport() && event->type() == QEvent::ChildAdded) {
        QPointer<ScrollArea> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->widget())
                self->widget()->setAutoFillBackground(false);
        });
    }
    return QScrollArea::eventFilter(watched, event);
}

bool ScrollArea::event(QEvent* event)
{
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::LayoutRequest)
        dropNeedlessScrollBar();
    return handled;
}

void ScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    dropNeedlessScrollBar();
}

void ScrollArea::dropNeedlessScrollBar()
{
    // QScrollArea decides on its bar at the width the viewport has now: a bar that came while the
    // area was still small narrows the content, its wrapped text grows taller, and the bar stays
    // although the content fits the area's full width. Asked at the full width instead, a
    // needless bar goes, and the content takes the width it was measured at.
    QWidget* content = widget();
    QScrollBar* bar = verticalScrollBar();
    if (droppingBar_ || !content || !widgetResizable() || verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded
        || !bar->isVisibleTo(this))
        return;
    const QSize room = maximumViewportSize();
    int needed
        = content->hasHeightForWidth() ? content->heightForWidth(room.width()) : content->sizeHint().height();
    needed = std::max(needed, content->minimumSizeHint().height());
    if (needed > room.height())
        return;
    droppingBar_ = true;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    droppingBar_ = false;
}

void ScrollArea::showEvent(QShowEvent* event)
{
    if (QWidget* content = widget())
        content->setAutoFillBackground(false);
    QScrollArea::showEvent(event);
}

} // namespace ui
