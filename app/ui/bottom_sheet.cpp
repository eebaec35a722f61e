/*
 * Shows a content widget in a panel that rises from the bottom edge of a modal layer. The height
 * is a share of the layer, kept in fraction_, or follows the content when fitContent is set;
 * layoutPanel() turns it and the reveal progress into the panel's geometry. Mouse events on the
 * registered drag areas pass through eventFilter(), which feeds setFraction(), and reaching the
 * lower limit there finishes the sheet as rejected. The constructor wires up the headers found in
 * the content, so these must exist before the sheet is opened.
 */
#include "ui/bottom_sheet.h"

#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/sheet_header.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

namespace {

constexpr int kHandleHeight = 20;

// The sheet's surface: rounded at the top, square where it meets the window's bottom edge.
class SheetPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal r = metrics::dialogRadius;
        QPainterPath path;
        const QRectF area = QRectF(rect());
        // The path ends 1 px below the widget, so the hairline along the bottom is clipped away
        // and only the sides and top show.
        path.moveTo(area.left(), area.bottom() + 1);
        path.lineTo(area.left(), area.top() + r);
        path.arcTo(QRectF(area.left(), area.top(), 2 * r, 2 * r), 180, -90);
        path.lineTo(area.right() - r, area.top());
        path.arcTo(QRectF(area.right() - 2 * r, area.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(area.right(), area.bottom() + 1);
        path.closeSubpath();
        painter.fillPath(path, color(ColorRole::surface));
        if (color(ColorRole::background).lightness() < 128) {
            // Dark surfaces barely differ from the dim layer; a hairline keeps the edge.
            painter.strokePath(path, QPen(withAlpha(color(ColorRole::outline), 0.9), 1));
        }
    }
};

class GrabHandle : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(color(ColorRole::textSecondary), 0.4));
        // A 36 x 4 pill, centred across the width and with 8 px above and below it in the 20 px
        // handle.
        const QRectF pill(width() / 2.0 - 18, 8, 36, 4);
        painter.drawRoundedRect(pill, 2, 2);
    }
};

} // namespace

BottomSheet::BottomSheet(QWidget* context, QWidget* content, BottomSheetOptions options)
    : ModalLayer(context)
    , options_(options)
    , content_(content)
    , handle_(nullptr)
    , fraction_(0)
{
    setObjectName(QStringLiteral("BottomSheet"));
    // The order matters, since std::clamp needs its lower bound not above the upper one. A min of
    // 0.6 with a max of 0.4 raises max to 0.6, and the initial share follows.
    options_.min = std::clamp(options_.min, 0.0, 1.0);
    options_.max = std::clamp(options_.max, options_.min, 1.0);
    fraction_ = std::clamp(options_.initial, options_.min, options_.max);
    setDismissible(options_.closeOnEscape, options_.closeOnBarrier);

    auto* panel = new SheetPanel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    handle_ = new GrabHandle(panel);
    handle_->setFixedHeight(kHandleHeight);
    handle_->setVisible(options_.draggable && !options_.fitContent);
    handle_->setCursor(Qt::SizeVerCursor);
    column->addWidget(handle_);
    column->addWidget(content, 1);
    // The panel is not on screen yet, so isVisible() would be false here; isVisibleTo() tells
    // whether the handle will show along with it.
    if (handle_->isVisibleTo(panel))
        addDragArea(handle_);
    setPanel(panel);

    // Headers are looked up once, so one added to the content later is not connected.
    for (SheetHeader* header : content->findChildren<SheetHeader*>()) {
        connect(header, &SheetHeader::closeRequested, this, [this] { finish(Rejected); });
        if (options_.draggable && !options_.fitContent)
            addDragArea(header);
    }
    // findChildren() looks only below `content`, so content that is itself a header needs its own
    // connection.
    if (auto* header = qobject_cast<SheetHeader*>(content))
        connect(header, &SheetHeader::closeRequested, this, [this] { finish(Rejected); });
}

BottomSheet* BottomSheet::open(QWidget* context, QWidget* content, BottomSheetOptions options)
{
    auto* sheet = new BottomSheet(context, content, options);
    // Qualified because the static open() of this class hides the inherited one.
    sheet->ModalLayer::open();
    return sheet;
}

// The search starts at `widget` itself, so a sheet passed in is returned; null gives null.
BottomSheet* BottomSheet::of(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<BottomSheet*>(w))
            return sheet;
    }
    return nullptr;
}

void BottomSheet::addDragArea(QWidget* area)
{
    // A second filter entry for the same area would serve nothing, so repeated calls are ignored.
    if (!area || dragAreas_.contains(area))
        return;
    dragAreas_.append(area);
    area->installEventFilter(this);
}

int BottomSheet::hostHeight() const
{
    // At least 1, because the drag code divides by it.
    return std::max(1, height());
}

void BottomSheet::setFraction(double fraction)
{
    if (isFinished())
        return;
    fraction_ = std::clamp(fraction, options_.min, options_.max);
    layoutPanel();
    update();
    // Dragged all the way down: the sheet goes, as a swipe down would on a phone.
    if (options_.draggable && !options_.fitContent && fraction <= options_.min + 1e-9)
        finish(Rejected);
}

void BottomSheet::layoutPanel()
{
    QWidget* p = panel();
    if (!p)
        return;
    const int width = std::min(this->width(), options_.maxWidth);
    int height = int(hostHeight() * fraction_);
    if (options_.fitContent) {
        // Measured at the capped width, since wrapped text gets taller as it narrows. A layout
        // without height-for-width gives no positive value, and the size hint takes over.
        const int wanted = p->layout() ? p->layout()->totalHeightForWidth(width) : p->sizeHint().height();
        const int natural = wanted > 0 ? wanted : p->sizeHint().height();
        height = std::min(natural, int(hostHeight() * options_.max));
    }
    const int x = (this->width() - width) / 2;
    // At reveal 0 the panel lies just below the layer, at 1 it stands on the bottom edge. A 400 px
    // panel in an 800 px layer goes from y 800 to 400, and is at 700 when reveal is 0.25.
    const int y = this->height() - height + int((1.0 - reveal()) * height);
    p->setGeometry(x, y, width, height);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (dragAreas_.contains(qobject_cast<QWidget*>(watched)) && options_.draggable && !isFinished()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                dragging_ = true;
                // Global, because the drag area moves with the sheet. Each move is measured from
                // the press, so rounding does not add up, and an upward drag makes dy negative and
                // the sheet taller.
                dragStartY_ = mouse->globalPosition().y();
                dragStartFraction_ = fraction_;
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (dragging_) {
                auto* mouse = static_cast<QMouseEvent*>(event);
                const qreal dy = mouse->globalPosition().y() - dragStartY_;
                setFraction(dragStartFraction_ - dy / hostHeight());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                dragging_ = false;
                return true;
            }
            break;
        default:
            break;
        }
    }
    // Whatever is not part of a left-button drag goes on to the base class, as does everything
    // once the sheet is finished.
    return ModalLayer::eventFilter(watched, event);
}

} // namespace ui
