/*
 * Shows a pixmap scaled to the pane's width within limits, scrolling sideways when the pane is
 * narrower than the readable width. shownWidth decides the drawn width; heightForWidth uses it to
 * tell the layout the height, and resizeEvent uses it to size the canvas, so both must keep the
 * same arithmetic.
 */
#include "ui/picture_view.h"

#include "ui/kit_paint.h"
#include "ui/scroll_bars.h"

#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace ui {

namespace {

// The drawing itself, at the size the view gives it, with rounded corners.
class PictureCanvas : public QWidget {
public:
    explicit PictureCanvas(const QPixmap* pixmap)
        : pixmap_(pixmap)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paint::roundedPixmap(painter, QRectF(rect()), *pixmap_, 8);
    }

private:
    // Points at the view's own pixmap_; the canvas is the view's child and doesn't own it.
    const QPixmap* pixmap_;
};

} // namespace

PictureView::PictureView(QPixmap pixmap, int readable, QWidget* parent)
    : QScrollArea(parent)
    , pixmap_(std::move(pixmap))
    , readable_(readable)
    , picture_(new PictureCanvas(&pixmap_))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view sizes the canvas itself in resizeEvent; a resizable widget would be fitted to the
    // viewport instead.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setWidget(picture_);
    styleScrollBars(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize PictureView::natural() const
{
    // Device-independent pixels, so a 2000 px wide pixmap with ratio 2 counts as 1000.
    return pixmap_.deviceIndependentSize().toSize();
}

int PictureView::shownWidth(int width) const
{
    const QSize n = natural();
    // For a 1000 px picture and readable 360, a pane of 300 gives 360, 600 gives 600 and 1200
    // gives 1000.
    const int least = std::min(readable_, n.width());
    return std::clamp(width, least, std::max(least, n.width()));
}

int PictureView::heightForWidth(int width) const
{
    const QSize n = natural();
    // An empty pixmap would otherwise divide by zero below.
    if (n.width() <= 0)
        return 0;
    const int shown = shownWidth(width);
    int height = shown * n.height() / n.width();
    // Room for the sideways scroll bar under a picture wider than the pane.
    if (shown > width)
        height += horizontalScrollBar()->sizeHint().height();
    return height;
}

QSize PictureView::sizeHint() const
{
    const QSize n = natural();
    return { n.width(), heightForWidth(n.width()) };
}

QSize PictureView::minimumSizeHint() const
{
    // Any width: a narrow pane scrolls the picture instead of being widened by it.
    return { 80, heightForWidth(80) };
}

void PictureView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    const QSize n = natural();
    if (n.width() <= 0)
        return;
    const int shown = shownWidth(width());
    picture_->resize(shown, shown * n.height() / n.width());
}

} // namespace ui
