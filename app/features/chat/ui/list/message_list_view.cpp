/*
 * Paints the rows of a MessageListModel in a scroll area and turns mouse and key input on them
 * into signals. Structural model changes go through rebuildRows(), relayoutAll() and placeRows(),
 * which refill rows_ with kinds, heights and tops; changes to the streaming reply only set
 * streamingDirty_ and wait for onFrame(). Painting, hit testing and selection find rows by content
 * coordinate, which is the viewport coordinate plus scrollOffset(). Bubble layouts are reused
 * through cache_, while their laid-out text is built near the viewport and released farther away.
 */
#include "features/chat/ui/list/message_list_view.h"

#include "features/chat/ui/selection/range_select_divider.h"

#include "base/clock.h"
#include "theme/app_colors.h"
#include "ui/animations.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/long_press.h"
#include "ui/scroll_bars.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int kLoadMoreHeight = 44;
constexpr int kFoldHeight = 56;
constexpr int kFrameMs = 16;
// Time for the cursor to go from clear to solid; a full blink takes twice as long, 1800 ms.
constexpr int kBlinkHalfMs = 900;
// Rows above and below the viewport that keep their laid-out text, so that scrolling a little
// does not build it again.
constexpr int kSpareTextRows = 6;

// The name of a bubble's icon-only control, shown as its tooltip; empty for the rest.
QString toolTipOf(BubbleHit::Kind kind, const ChatMessage& message)
{
    using K = BubbleHit::Kind;
    switch (kind) {
    case K::copy:
        return QStringLiteral("复制");
    case K::recall:
        return QStringLiteral("撤回");
    case K::remove:
        return QStringLiteral("删除");
    case K::anchor:
        return message.pinned() ? QStringLiteral("取消锚点") : QStringLiteral("设为锚点");
    case K::report:
        return QStringLiteral("举报");
    case K::selectMark:
        return QStringLiteral("选择");
    default:
        return {};
    }
}

using RowKind = MessageListModel::RowKind;

QFont uiFont(int px, int weight = QFont::Normal)
{
    QFont f = QApplication::font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Decides whether a cached layout may be reused. The id is left out because the cache is keyed by
// it. A field that starts to affect how a bubble looks has to be compared here too, or the old
// layout would stay on screen.
bool sameMessage(const ChatMessage& a, const ChatMessage& b)
{
    return a.content() == b.content() && a.pinned() == b.pinned() && a.updatedAt() == b.updatedAt()
        && a.createdAt() == b.createdAt() && a.attachments().size() == b.attachments().size()
        && a.speakerId() == b.speakerId() && a.speakerName() == b.speakerName() && a.role() == b.role();
}

} // namespace

MessageListView::MessageListView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events come only while a button is down, and the pointing hand would
    // not follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(48);
    ui::styleScrollBars(this);

    frame_.setSingleShot(true);
    frame_.setInterval(kFrameMs);
    connect(&frame_, &QTimer::timeout, this, &MessageListView::onFrame);
    blink_.setInterval(50);
    connect(&blink_, &QTimer::timeout, this, &MessageListView::updateCursor);
    blinkClock_.start();

    // A long press asks for selection only when it lands on a part of a bubble, not on the space
    // beside it or on the load-more, banner and streaming rows, which have no bubble.
    ui::LongPress::install(viewport(), [this](QPoint global) {
        const QPoint local = viewport()->mapFromGlobal(global);
        const int row = rowAtY(local.y() + scrollOffset());
        if (row < 0 || !rows_[row].bubble)
            return;
        const QPointF inRow(local.x(), local.y() + scrollOffset() - rows_[row].top);
        if (textBubble(row)->hitTest(inRow).kind != BubbleHit::Kind::none)
            Q_EMIT selectRequested(rows_[row].bubble->message());
    });
}

MessageListView::~MessageListView() = default;

void MessageListView::setModel(MessageListModel* model)
{
    // Drops the old model's connections, the lambda's included since it has this view as its
    // context; otherwise the old model would go on changing these rows.
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_) {
        connect(model_, &QAbstractItemModel::modelReset, this, &MessageListView::rebuildRows);
        connect(model_, &QAbstractItemModel::rowsInserted, this, &MessageListView::rebuildRows);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, &MessageListView::rebuildRows);
        // The model emits this only for the streaming row, so the other rows need no rebuilding.
        connect(model_, &QAbstractItemModel::dataChanged, this, [this] {
            streamingDirty_ = true;
            scheduleFrame();
        });
    }
    rebuildRows();
}

void MessageListView::setOptionsFor(OptionsFor optionsFor)
{
    optionsFor_ = std::move(optionsFor);
    refreshBubbles();
}

void MessageListView::refreshBubbles()
{
    // Layouts are rebuilt only where the options now differ.
    rebuildRows();
}

void MessageListView::setStreamingFont(std::optional<QString> family)
{
    if (family == streamingFamily_)
        return;
    streamingFamily_ = std::move(family);
    streamingDirty_ = true;
    scheduleFrame();
}

void MessageListView::setStreamingHeader(std::optional<SpeakerHeader> header)
{
    if (header == streaming_.header())
        return;
    streaming_.setHeader(std::move(header));
    streamingDirty_ = true;
    scheduleFrame();
}

void MessageListView::setLoadingOlder(bool loading)
{
    // Neither state changes a height, so a repaint is enough: paintLoadMore() dims the label and
    // activate() ignores clicks while loading.
    loadingOlder_ = loading;
    viewport()->update();
}

int MessageListView::contentWidth() const
{
    return std::max(viewport()->width(), 200);
}

// Returns the cached layout when message and options are unchanged, otherwise builds a new one and
// stores it under the message's id. Options come from optionsFor_, or are the defaults when none
// is set. The expanded state of the reasoning is added before the comparison, so that toggling it
// makes the old layout unfit.
std::shared_ptr<BubbleLayout> MessageListView::layoutFor(const ChatMessage& message)
{
    BubbleOptions options = optionsFor_ ? optionsFor_(message) : BubbleOptions {};
    options.thinkingExpanded = expanded_.contains(message.id());
    auto found = cache_.constFind(message.id());
    if (found != cache_.constEnd() && sameMessage((*found)->message(), message)
        && (*found)->options() == options)
        return *found;
    auto layout = std::make_shared<BubbleLayout>(message, std::move(options));
    cache_.insert(message.id(), layout);
    return layout;
}

// Reads the rows anew from the model. Layouts still in use are carried over through kept, which
// then replaces cache_, so the cache lets go of messages that are no longer rows. Without a model
// the list ends up empty.
void MessageListView::rebuildRows()
{
    rows_.clear();
    QHash<QString, std::shared_ptr<BubbleLayout>> kept;
    if (model_) {
        const int n = model_->rowCount();
        rows_.reserve(n);
        for (int i = 0; i < n; ++i) {
            Row row;
            row.kind = model_->kindAt(i);
            if (row.kind == RowKind::message) {
                row.bubble = layoutFor(model_->messageAt(i));
                kept.insert(row.bubble->message().id(), row.bubble);
            }
            rows_.push_back(std::move(row));
        }
        if (model_->streaming())
            streaming_.setContent(
                model_->streaming()->thinkingPreview, model_->streaming()->answer, streamingFamily_);
    }
    cache_ = std::move(kept);
    textRows_.clear();
    for (int i = 0; i < int(rows_.size()); ++i) {
        if (rows_[i].bubble && rows_[i].bubble->holdsText())
            textRows_.push_back(i);
    }
    // Reasoning blocks that left the window come back collapsed.
    for (auto it = expanded_.begin(); it != expanded_.end();)
        it = cache_.contains(*it) ? std::next(it) : expanded_.erase(it);
    // The selection points hold row numbers, which may now mean other rows.
    selAnchor_ = selFocus_ = {};
    relayoutAll();
    const bool streaming = model_ && model_->streaming();
    if (streaming && ui::Animations::enabled())
        blink_.start();
    else
        blink_.stop();
}

// Gives each row its height at the current width, then places the rows. The two header rows have
// fixed heights, a bubble is laid out or only measured, and the streaming reply is laid out anew.
void MessageListView::relayoutAll()
{
    const int width = contentWidth();
    for (Row& row : rows_) {
        switch (row.kind) {
        case RowKind::loadMore:
            row.height = kLoadMoreHeight;
            break;
        case RowKind::foldBanner:
            row.height = kFoldHeight;
            break;
        case RowKind::message: {
            const bool fresh = row.bubble->height() == 0 || row.bubble->isStale();
            // A row far from the viewport is measured and keeps no text: a window of hundreds of
            // messages holds a few screens of laid-out documents, not hundreds.
            const qreal height
                = row.bubble->holdsText() ? row.bubble->layout(width) : row.bubble->measure(width);
            row.height = int(height) + (rangeDividers_ ? RangeSelectDivider::height : 0);
            if (fresh)
                ++layoutCount_;
            break;
        }
        case RowKind::streaming:
            row.height = int(streaming_.layout(width));
            ++layoutCount_;
            break;
        }
    }
    streamingDirty_ = false;
    placeRows();
}

// Stacks the rows from the top: heights of 44, 56 and 120 give tops 0, 44 and 100 and a content
// height of 220. It must follow a change of height in any row but the last, since rowAtY()
// searches the tops; onFrame() handles the last row alone.
void MessageListView::placeRows()
{
    int y = 0;
    for (Row& row : rows_) {
        row.top = y;
        y += row.height;
    }
    contentHeight_ = y;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    viewport()->update();
}

void MessageListView::scheduleFrame()
{
    // A running timer is left alone; restarting it on each piece would put off the layout for as
    // long as pieces kept coming within 16 ms.
    if (!frame_.isActive())
        frame_.start();
}

// Brings the streaming bubble up to date with the model, however many changes came in since the
// timer started. Only the last row is laid out, so the tops of the others hold and the cost does
// not grow with the list. A pending follow request is honoured even when no new text is waiting.
void MessageListView::onFrame()
{
    const bool follow = followPending_;
    followPending_ = false;
    if (!streamingDirty_ || rows_.empty() || !model_ || !model_->streaming()) {
        if (follow)
            setScrollOffset(maxScroll());
        return;
    }
    streamingDirty_ = false;
    const auto& s = *model_->streaming();
    // Both are read before the range grows; afterwards a view that was at the end would look
    // scrolled up. Two pixels short still count as the end.
    const int maxBefore = maxScroll();
    const bool atEnd = scrollOffset() >= maxBefore - 2;
    streaming_.setContent(s.thinkingPreview, s.answer, streamingFamily_);
    Row& last = rows_.back();
    const int oldHeight = last.height;
    if (last.kind == RowKind::streaming) {
        last.height = int(streaming_.layout(contentWidth()));
        ++layoutCount_;
        contentHeight_ = last.top + last.height;
        QScrollBar* bar = verticalScrollBar();
        bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
        // A reply that grows keeps the end in view when the end was shown.
        if (follow || (atEnd && !(animation_ && animation_->state() == QAbstractAnimation::Running))) {
            // A followStream() request ends a running animation, which would otherwise pull the
            // view back to its own course. Without such a request the animation is left to finish.
            if (animation_)
                animation_->stop();
            setScrollOffset(maxScroll());
        }
        // Only the provisional bubble changed; a scroll above repainted what it exposed.
        const int top = last.top - scrollOffset();
        // The larger of both heights, so that a bubble that shrank has its old lower part painted
        // over.
        viewport()->update(QRect(0, top, viewport()->width(), std::max(oldHeight, last.height)));
        return;
    }
    viewport()->update();
}

// Asks for the end of the list at the next frame, wherever the view is now. Waiting for the frame
// lets new text be laid out first, so the jump reaches the end that includes it.
void MessageListView::followStream()
{
    followPending_ = true;
    scheduleFrame();
}

void MessageListView::flushLayout()
{
    if (frame_.isActive()) {
        frame_.stop();
        onFrame();
    }
}

int MessageListView::scrollOffset() const
{
    return verticalScrollBar()->value();
}

int MessageListView::maxScroll() const
{
    return verticalScrollBar()->maximum();
}

void MessageListView::setScrollOffset(int offset)
{
    verticalScrollBar()->setValue(std::clamp(offset, 0, maxScroll()));
}

void MessageListView::animateToEnd()
{
    const int duration = ui::Animations::duration(250);
    if (duration <= 0 || !isVisible()) {
        if (animation_)
            animation_->stop();
        jumpToEnd();
        return;
    }
    // Made on first use and shared with revealMessage(), so that starting one movement stops the
    // other.
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setScrollOffset(v.toInt()); });
    }
    animation_->stop();
    animation_->setDuration(duration);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    animation_->setStartValue(scrollOffset());
    animation_->setEndValue(maxScroll());
    animation_->start();
}

// The waiting layout comes first, since it may lengthen the range that maxScroll() reads.
void MessageListView::jumpToEnd()
{
    flushLayout();
    setScrollOffset(maxScroll());
}

// Scrolls a message into view and returns whether it has a row. The result is false without a
// model and for a message outside the render window, which is not widened here.
bool MessageListView::revealMessage(const QString& id)
{
    if (!model_)
        return false;
    const int row = model_->rowOfMessage(id);
    if (row < 0 || row >= int(rows_.size()))
        return false;
    // Puts the row's top 30% down the viewport: at a height of 600 a top of 1000 gives 1000 - 180
    // = 820, or less when the list ends sooner.
    const int target = std::clamp(rows_[row].top - int(viewport()->height() * 0.3), 0, maxScroll());
    const int duration = ui::Animations::duration(300);
    if (duration <= 0 || !isVisible()) {
        setScrollOffset(target);
        return true;
    }
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setScrollOffset(v.toInt()); });
    }
    animation_->stop();
    animation_->setDuration(duration);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    animation_->setStartValue(scrollOffset());
    animation_->setEndValue(target);
    animation_->start();
    return true;
}

QRect MessageListView::streamingRowRect() const
{
    if (rows_.empty() || rows_.back().kind != RowKind::streaming)
        return {};
    return QRect(0, rows_.back().top - scrollOffset(), viewport()->width(), rows_.back().height);
}

int MessageListView::rowTop(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? rows_[row].top : -1;
}

int MessageListView::rowHeight(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? rows_[row].height : 0;
}

const BubbleLayout* MessageListView::bubbleAt(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? rows_[row].bubble.get() : nullptr;
}

// The way to a bubble whose text is about to be hit-tested: builds the text when the layout holds
// none and notes the row in textRows_, from which keepTextNearViewport() later releases it. Lays
// out at contentWidth(), the width the heights were taken at. Null for a row without a bubble.
BubbleLayout* MessageListView::textBubble(int row) const
{
    BubbleLayout* bubble = row >= 0 && row < int(rows_.size()) ? rows_[row].bubble.get() : nullptr;
    if (bubble && !bubble->holdsText()) {
        bubble->layout(contentWidth());
        textRows_.push_back(row);
    }
    return bubble;
}

// Called before painting. Builds the text of bubbles in the viewport and releases that of rows
// more than kSpareTextRows away: with rows 10 to 14 in view, 4 to 20 keep theirs. Row heights stay
// stored in rows_, so releasing text moves nothing.
void MessageListView::keepTextNearViewport()
{
    if (rows_.empty())
        return;
    const int offset = scrollOffset();
    const int first = std::max(0, rowAtY(offset));
    // A -1 here means the content ends above the viewport's lower edge, so the last row is also
    // the last in view.
    int last = rowAtY(offset + viewport()->height() - 1);
    if (last < 0)
        last = int(rows_.size()) - 1;
    bool resized = false;
    for (int i = first; i <= last; ++i) {
        Row& row = rows_[i];
        if (!row.bubble || row.bubble->holdsText())
            continue;
        textBubble(i);
        // Built again at the same width, a row has the height it was measured at; should it
        // not, the rows below move rather than overlap.
        const int height = int(row.bubble->height()) + (rangeDividers_ ? RangeSelectDivider::height : 0);
        if (height != row.height) {
            row.height = height;
            resized = true;
        }
    }
    std::vector<int> kept;
    kept.reserve(textRows_.size());
    for (int i : textRows_) {
        if (i >= first - kSpareTextRows && i <= last + kSpareTextRows)
            kept.push_back(i);
        else if (i < int(rows_.size()) && rows_[i].bubble)
            rows_[i].bubble->releaseText();
    }
    textRows_ = std::move(kept);
    if (resized)
        placeRows();
}

// Binary search over the tops, which placeRows() leaves in ascending order: the first row that
// starts below contentY, less one. With tops 0, 44 and 100, a contentY of 50 finds index 2 and
// returns row 1. Returns -1 above the content, past its end and for an empty list.
int MessageListView::rowAtY(int contentY) const
{
    if (rows_.empty() || contentY < 0 || contentY >= contentHeight_)
        return -1;
    auto it = std::upper_bound(
        rows_.begin(), rows_.end(), contentY, [](int y, const Row& r) { return y < r.top; });
    return int(std::distance(rows_.begin(), it)) - 1;
}

// A triangle wave over 1800 ms: 450 ms into it the opacity is 0.5, at 900 ms it is 1, at 1350 ms
// 0.5 again. Without animations the cursor stays solid.
qreal MessageListView::cursorOpacity() const
{
    if (!ui::Animations::enabled())
        return 1.0;
    const qint64 t = blinkClock_.elapsed() % (2 * kBlinkHalfMs);
    return t < kBlinkHalfMs ? qreal(t) / kBlinkHalfMs : qreal(2 * kBlinkHalfMs - t) / kBlinkHalfMs;
}

void MessageListView::updateCursor()
{
    if (rows_.empty() || rows_.back().kind != RowKind::streaming)
        return;
    const QRectF r = streaming_.cursorRect().translated(0, rows_.back().top - scrollOffset());
    viewport()->update(r.toAlignedRect().adjusted(-2, -2, 2, 2));
}

void MessageListView::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    p.fillRect(event->rect(), AppColors::background());
    if (!model_)
        return;
    if (model_->total() == 0 && !model_->streaming()) {
        p.setFont(uiFont(14));
        p.setPen(AppColors::textSecondary());
        p.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("开始一段新对话"));
        return;
    }
    // Comes before the offset is read, because corrected heights move rows and can change the
    // scroll range.
    keepTextNearViewport();
    const int offset = scrollOffset();
    const QRect clip = event->rect();
    const QDateTime now = Clock::instance().nowLocal();
    // A strip below the last row gives -1 and starts at row 0; the checks in the loop then pass
    // over the rows above it.
    int first = std::max(0, rowAtY(clip.top() + offset));
    for (int i = first; i < int(rows_.size()); ++i) {
        const Row& row = rows_[i];
        const int top = row.top - offset;
        if (top > clip.bottom())
            break;
        if (top + row.height < clip.top())
            continue;
        const QRect r(0, top, viewport()->width(), row.height);
        switch (row.kind) {
        case RowKind::loadMore:
            paintLoadMore(p, r);
            break;
        case RowKind::foldBanner:
            paintFoldBanner(p, r);
            break;
        case RowKind::message:
            row.bubble->paint(&p, QPointF(0, top), now);
            if (rangeDividers_)
                RangeSelectDivider::paint(p,
                    QRect(0, top + row.height - RangeSelectDivider::height, r.width(),
                        RangeSelectDivider::height));
            break;
        case RowKind::streaming:
            streaming_.paint(&p, QPointF(0, top), cursorOpacity(), QRectF(clip).translated(0, -top));
            break;
        }
    }
    // Markdown bodies inside a mouse selection are marked whole.
    if (selAnchor_.row >= 0 && selFocus_.row >= 0
        && (selAnchor_.row != selFocus_.row || selAnchor_.pos != selFocus_.pos)) {
        const int from = std::min(selAnchor_.row, selFocus_.row);
        const int to = std::max(selAnchor_.row, selFocus_.row);
        for (int i = from; i <= to && i < int(rows_.size()); ++i) {
            const BubbleLayout* b = rows_[i].bubble.get();
            if (!b || !b->content().markdown)
                continue;
            p.fillRect(b->bodyRect().translated(0, rows_[i].top - offset).adjusted(-4, -2, 4, 2),
                ui::withAlpha(AppColors::primary(), 0.16));
        }
    }
}

void MessageListView::paintLoadMore(QPainter& p, const QRect& r) const
{
    const QString text = QStringLiteral("加载更早的 %1 条").arg(model_->windowStart());
    const QFont f = uiFont(13, QFont::Medium);
    const qreal w = QFontMetricsF(f).horizontalAdvance(text) + 18 + 6;
    const QRectF area(r.center().x() - w / 2, r.top() + 8, w, r.height() - 16);
    const QColor fg = loadingOlder_ ? ui::withAlpha(AppColors::primary(), 0.45) : AppColors::primary();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintIcon(p, ui::Icon::chevronUp, QRectF(area.left(), area.center().y() - 9, 18, 18), fg);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(area.adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    p.restore();
}

// Used by painting and by the mouse handlers, so the button reacts where it is drawn. The row may
// lie anywhere: the handlers pass one at the origin and test a point relative to the row. In a 56
// px row the 28 px button spans 14 to 42.
QRectF MessageListView::foldButtonRect(const QRect& row) const
{
    const QRectF box = QRectF(row).adjusted(16, 8, -16, -8);
    const QString label = model_->showFolded() ? QStringLiteral("收起") : QStringLiteral("展开原文");
    const qreal w = QFontMetricsF(uiFont(12, QFont::Medium)).horizontalAdvance(label) + 20;
    return QRectF(box.right() - 8 - w, box.center().y() - 14, w, 28);
}

void MessageListView::paintFoldBanner(QPainter& p, const QRect& r) const
{
    const QRectF box = QRectF(r).adjusted(16, 8, -16, -8);
    const int count = int(model_->foldedIds().size());
    const QString text = model_->showFolded()
        ? QStringLiteral("正在显示 %1 条已折叠消息（本次发送不会包含它们）").arg(count)
        : QStringLiteral("%1 条消息已折叠为摘要（原文保留，本次不发送）").arg(count);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::primarySoft());
    p.drawRoundedRect(box, 10, 10);
    ui::paintIcon(
        p, ui::Icon::compress, QRectF(box.left() + 12, box.center().y() - 9, 18, 18), AppColors::primary());
    const QRectF button = foldButtonRect(r);
    const QFont small = uiFont(12);
    p.setFont(small);
    p.setPen(AppColors::primary());
    // Starts 38 px into the box, behind the icon, and ends 8 px before the button, hence 46.
    // Longer text is elided.
    const QRectF textRect(box.left() + 38, box.top(), button.left() - box.left() - 46, box.height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetricsF(small).elidedText(text, Qt::ElideRight, textRect.width()));
    p.setFont(uiFont(12, QFont::Medium));
    p.drawText(
        button, Qt::AlignCenter, model_->showFolded() ? QStringLiteral("收起") : QStringLiteral("展开原文"));
    p.restore();
}

void MessageListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Read before the relayout, as new wrapping changes the range. A view at the end stays there.
    const bool atEnd = scrollOffset() >= maxScroll() - 2;
    relayoutAll();
    if (atEnd && maxScroll() > 0)
        setScrollOffset(maxScroll());
}

void MessageListView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::FontChange) {
        streamingDirty_ = true;
        relayoutAll();
    }
}

void MessageListView::scrollContentsBy(int dx, int dy)
{
    // Move what is already painted and paint only the strip that scrolled in.
    viewport()->scroll(dx, dy);
    Q_EMIT scrolled(scrollOffset());
}

// Carries out a completed click; row must be a valid index. The load-more and banner rows act by
// their kind alone, a bubble by the part named in hit and only for the left button.
void MessageListView::activate(int row, const BubbleHit& hit, Qt::MouseButton button)
{
    const Row& r = rows_[row];
    if (r.kind == RowKind::loadMore) {
        if (!loadingOlder_)
            Q_EMIT loadMoreRequested();
        return;
    }
    if (r.kind == RowKind::foldBanner) {
        Q_EMIT foldToggleRequested();
        return;
    }
    if (!r.bubble || button != Qt::LeftButton)
        return;
    // A copy, as the row and its layout may be gone once a handler changes the model or the
    // reasoning is toggled.
    const ChatMessage message = r.bubble->message();
    using K = BubbleHit::Kind;
    switch (hit.kind) {
    case K::copy:
        Q_EMIT copyRequested(message);
        break;
    case K::recall:
        Q_EMIT recallRequested(message);
        break;
    case K::remove:
        Q_EMIT deleteRequested(message);
        break;
    case K::anchor:
        Q_EMIT anchorToggleRequested(message);
        break;
    case K::report:
        Q_EMIT reportRequested(message);
        break;
    case K::selectMark:
        Q_EMIT selectRequested(message);
        break;
    case K::header:
        Q_EMIT identityEditRequested(r.bubble->header().identityKind);
        break;
    case K::thinking: {
        const QString id = message.id();
        if (expanded_.contains(id))
            expanded_.remove(id);
        else
            expanded_.insert(id);
        // layoutFor() now finds a different expanded state for this message and builds its layout
        // anew; unchanged messages come from the cache.
        rebuildRows();
        break;
    }
    case K::image:
        Q_EMIT attachmentRequested(r.bubble->images().value(hit.index));
        break;
    case K::file:
        Q_EMIT attachmentRequested(r.bubble->files().value(hit.index));
        break;
    case K::citation: {
        const QList<AiCitation>& list = r.bubble->content().citations;
        if (hit.index >= 0 && hit.index < list.size() && !list[hit.index].url.isEmpty())
            Q_EMIT citationRequested(list[hit.index].url);
        break;
    }
    case K::citationMarker: {
        const QList<AiCitation>& list = r.bubble->content().citations;
        // Markers count from 1, unlike the list entries above: marker 1 opens entry 0 and marker 0
        // is refused. An entry without a url does nothing.
        if (hit.index >= 1 && hit.index <= list.size() && !list[hit.index - 1].url.isEmpty())
            Q_EMIT citationRequested(list[hit.index - 1].url);
        break;
    }
    default:
        break;
    }
}

// Records what was pressed, so that mouseReleaseEvent() can tell a click from a drag. A range
// divider comes first and takes the press whole, and a press outside the rows clears the
// selection. Otherwise the press is on an interactive part or, with the left button, starts a
// selection.
void MessageListView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    pressPos_ = pos;
    pressRow_ = rowAtY(pos.y() + scrollOffset());
    pressHit_ = {};
    selecting_ = false;
    dividerPressRow_ = -1;
    if (pressRow_ >= 0 && event->button() == Qt::LeftButton
        && inRangeDivider(pressRow_, pos.y() + scrollOffset())) {
        dividerPressRow_ = pressRow_;
        return;
    }
    if (pressRow_ < 0) {
        selAnchor_ = selFocus_ = {};
        applySelection();
        return;
    }
    const Row& row = rows_[pressRow_];
    const QPointF inRow(pos.x(), pos.y() + scrollOffset() - row.top);
    if (row.bubble)
        pressHit_ = textBubble(pressRow_)->hitTest(inRow);
    else if (row.kind == RowKind::foldBanner
        && foldButtonRect(QRect(0, 0, viewport()->width(), row.height)).contains(inRow))
        pressHit_ = { BubbleHit::Kind::copy, 0 }; // any interactive kind: the banner's button
    else if (row.kind == RowKind::loadMore)
        pressHit_ = { BubbleHit::Kind::copy, 0 };
    if (event->button() == Qt::LeftButton && !pressHit_.interactive()) {
        // A plain press starts a text selection that may run across messages.
        selecting_ = true;
        const int at = row.bubble ? textBubble(pressRow_)->bodyPositionAt(inRow) : 0;
        // Anchor and focus in one spot select nothing, which also drops the former selection.
        selAnchor_ = selFocus_ = { pressRow_, at };
        applySelection();
    }
}

void MessageListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (selecting_ && (event->buttons() & Qt::LeftButton)) {
        // Keep the pointer inside the rows; above or below the list selects to its edge.
        int row = rowAtY(std::clamp(pos.y() + scrollOffset(), 0, std::max(0, contentHeight_ - 1)));
        if (row < 0)
            return;
        const QPointF inRow(pos.x(), pos.y() + scrollOffset() - rows_[row].top);
        const int at = rows_[row].bubble ? textBubble(row)->bodyPositionAt(inRow) : 0;
        selFocus_ = { row, at };
        applySelection();
        // Scrolls 12 px for each move event past the edge, so the list moves on only while the
        // pointer does.
        if (pos.y() < 0)
            setScrollOffset(scrollOffset() - 12);
        else if (pos.y() > viewport()->height())
            setScrollOffset(scrollOffset() + 12);
        return;
    }
    // Pointing hand over anything that reacts to a click.
    const int row = rowAtY(pos.y() + scrollOffset());
    // Follows the same tests as mousePressEvent(), except that the load-more row gives no hand
    // while older messages are loading.
    bool hand = false;
    if (row >= 0) {
        const QPointF inRow(pos.x(), pos.y() + scrollOffset() - rows_[row].top);
        if (rows_[row].bubble)
            hand = textBubble(row)->hitTest(inRow).interactive();
        else if (rows_[row].kind == RowKind::loadMore)
            hand = !loadingOlder_;
        else if (rows_[row].kind == RowKind::foldBanner)
            hand = foldButtonRect(QRect(0, 0, viewport()->width(), rows_[row].height)).contains(inRow);
    }
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Completes what the press began. A pressed divider and a running selection are settled first; any
// other click counts only when the pointer is still on the same part of the same row, so dragging
// off a control cancels it.
void MessageListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (dividerPressRow_ >= 0) {
        const int pressed = dividerPressRow_;
        dividerPressRow_ = -1;
        if (rowAtY(pos.y() + scrollOffset()) == pressed && inRangeDivider(pressed, pos.y() + scrollOffset()))
            Q_EMIT rangeDividerTapped(rows_[pressed].bubble->message());
        return;
    }
    if (selecting_) {
        selecting_ = false;
        // Under 4 px of movement in total it was a click, which clears the selection: 2 across and
        // 1 down is 3 and clears it, 2 and 2 is 4 and keeps it.
        if ((pos - pressPos_).manhattanLength() < 4) {
            selAnchor_ = selFocus_ = {};
            applySelection();
        }
        return;
    }
    const int row = rowAtY(pos.y() + scrollOffset());
    if (row < 0 || row != pressRow_ || !pressHit_.interactive())
        return;
    const QPointF inRow(pos.x(), pos.y() + scrollOffset() - rows_[row].top);
    BubbleHit hit = pressHit_;
    if (rows_[row].bubble) {
        hit = textBubble(row)->hitTest(inRow);
        if (hit.kind != pressHit_.kind || hit.index != pressHit_.index)
            return;
    } else if (rows_[row].kind == RowKind::foldBanner
        && !foldButtonRect(QRect(0, 0, viewport()->width(), rows_[row].height)).contains(inRow)) {
        return;
    }
    activate(row, hit, event->button());
}

// Handles tooltips here because the controls are painted and are no widgets with tips of their
// own. Other events go to the base class, which hands them on to the handlers above.
bool MessageListView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QPoint pos = help->pos();
    const int row = rowAtY(pos.y() + scrollOffset());
    QString tip;
    if (row >= 0 && rows_[row].bubble) {
        const QPointF inRow(pos.x(), pos.y() + scrollOffset() - rows_[row].top);
        tip = toolTipOf(textBubble(row)->hitTest(inRow).kind, rows_[row].bubble->message());
    }
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
}

// Feeds a press and a release at one point straight to the handlers, so it takes the same path
// through them as a real click without waiting for the event loop.
void MessageListView::clickAt(QPoint viewportPos, Qt::MouseButton button)
{
    QMouseEvent press(QEvent::MouseButtonPress, viewportPos, viewport()->mapToGlobal(viewportPos), button,
        button, Qt::NoModifier);
    mousePressEvent(&press);
    QMouseEvent release(QEvent::MouseButtonRelease, viewportPos, viewport()->mapToGlobal(viewportPos), button,
        Qt::NoButton, Qt::NoModifier);
    mouseReleaseEvent(&release);
}

// Finds a viewport point that hits the given part of a message's bubble; a negative index accepts
// any. The point can lie outside the viewport when the row is scrolled away, since nothing is
// scrolled here. None when the message has no row or the part is not hit.
std::optional<QPoint> MessageListView::pointOf(
    const QString& messageId, BubbleHit::Kind kind, int index) const
{
    if (!model_)
        return std::nullopt;
    const int row = model_->rowOfMessage(messageId);
    if (row < 0 || row >= int(rows_.size()) || !rows_[row].bubble)
        return std::nullopt;
    const BubbleLayout* b = textBubble(row);
    // Search the bubble on a small grid for the first point that hits the part.
    const QRectF area = b->bubbleRect().adjusted(-8, -8, 8, 8);
    for (qreal y = area.top(); y < area.bottom(); y += 2) {
        for (qreal x = area.left(); x < area.right(); x += 2) {
            const BubbleHit hit = b->hitTest(QPointF(x, y));
            if (hit.kind == kind && (index < 0 || hit.index == index))
                return QPoint(int(x) + 1, int(y) + 1 + rows_[row].top - scrollOffset());
        }
    }
    return std::nullopt;
}

void MessageListView::setRangeDividers(bool shown)
{
    if (shown == rangeDividers_)
        return;
    rangeDividers_ = shown;
    relayoutAll();
}

// The divider is the lowest strip of a message row, tested in content coordinates. The strip's
// first pixel counts and its end does not, so the top pixel of the next row is not taken for it.
bool MessageListView::inRangeDivider(int row, int contentY) const
{
    if (!rangeDividers_ || row < 0 || row >= int(rows_.size()) || rows_[row].kind != RowKind::message
        || !rows_[row].bubble)
        return false;
    const Row& r = rows_[row];
    return contentY >= r.top + r.height - RangeSelectDivider::height && contentY < r.top + r.height;
}

// The middle of the divider below a message, in viewport coordinates and possibly off screen. None
// while dividers are hidden.
std::optional<QPoint> MessageListView::dividerPointOf(const QString& messageId) const
{
    if (!model_ || !rangeDividers_)
        return std::nullopt;
    const int row = model_->rowOfMessage(messageId);
    if (row < 0 || row >= int(rows_.size()) || !rows_[row].bubble)
        return std::nullopt;
    const Row& r = rows_[row];
    return QPoint(
        viewport()->width() / 2, r.top + r.height - RangeSelectDivider::height / 2 - scrollOffset());
}

// Hands each bubble its share of the selection. For a drag from row 5, position 3, up to row 2,
// position 10, the ends are swapped: row 2 is marked from 10 on, rows 3 and 4 whole, row 5 up to
// 3.
void MessageListView::applySelection()
{
    const bool any = selAnchor_.row >= 0 && selFocus_.row >= 0;
    TextPoint a = selAnchor_, b = selFocus_;
    if (any && (b.row < a.row || (b.row == a.row && b.pos < a.pos)))
        std::swap(a, b);
    for (int i = 0; i < int(rows_.size()); ++i) {
        BubbleLayout* bubble = rows_[i].bubble.get();
        if (!bubble)
            continue;
        if (!any || i < a.row || i > b.row) {
            // Bubbles outside are reset too, or a selection that shrinks would leave marks behind.
            bubble->setBodySelection(0, 0);
            continue;
        }
        const int len = int(bubble->bodyText().size());
        const int from = i == a.row ? a.pos : 0;
        const int to = i == b.row ? b.pos : len;
        bubble->setBodySelection(from, to);
    }
    viewport()->update();
}

// Joins the selected body text from top to bottom, with a blank line between messages. Header rows
// and the streaming reply have no bubble and add nothing, nor do messages whose share is empty.
QString MessageListView::selectedText() const
{
    if (selAnchor_.row < 0 || selFocus_.row < 0)
        return {};
    TextPoint a = selAnchor_, b = selFocus_;
    if (b.row < a.row || (b.row == a.row && b.pos < a.pos))
        std::swap(a, b);
    QStringList parts;
    for (int i = a.row; i <= b.row && i < int(rows_.size()); ++i) {
        const BubbleLayout* bubble = rows_[i].bubble.get();
        if (!bubble)
            continue;
        const QString text = bubble->bodyText();
        const int from = i == a.row ? std::clamp(a.pos, 0, int(text.size())) : 0;
        const int to = i == b.row ? std::clamp(b.pos, 0, int(text.size())) : int(text.size());
        if (to > from)
            parts << text.mid(from, to - from);
    }
    return parts.join(QStringLiteral("\n\n"));
}

// Selects from the start of the first bubble to the end of the last. With no message rows the
// present selection stays as it is.
void MessageListView::selectAllText()
{
    int first = -1, last = -1;
    for (int i = 0; i < int(rows_.size()); ++i) {
        if (rows_[i].bubble) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return;
    selAnchor_ = { first, 0 };
    selFocus_ = { last, int(rows_[last].bubble->bodyText().size()) };
    applySelection();
}

void MessageListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        // An empty selection leaves the clipboard as it is; the key is taken all the same.
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAllText();
        return;
    }
    if (event->key() == Qt::Key_End) {
        animateToEnd();
        return;
    }
    if (event->key() == Qt::Key_Home) {
        setScrollOffset(0);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
