/*
 * Shows a Markdown string through a document that is built on demand and dropped when content or
 * style changes. Size queries, painting and input fetch it through document(), so a reference to
 * it holds just until the next rebuild. A left press picks one drag mode (chip, code selection or
 * sideways pan), moves act on that mode and the release ends it. Events the view has no use for
 * are ignored so that a parent can take them.
 */
#include "text/markdown/markdown_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {
constexpr int kPreferredWidth = 600;
}

MarkdownView::MarkdownView(QWidget* parent)
    : MarkdownView(QString(), MarkdownStyle::body(), {}, parent)
{
}

MarkdownView::MarkdownView(
    const QString& content, const MarkdownStyle& baseStyle, CitationTap onCitationTap, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , baseStyle_(baseStyle)
    , onCitationTap_(std::move(onCitationTap))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    // Clicks and Tab give no focus; mousePressEvent() takes it by hand when code is hit, so that
    // the copy and select-all keys arrive.
    setFocusPolicy(Qt::NoFocus);
}

MarkdownView::~MarkdownView() = default;

void MarkdownView::rebuild()
{
    document_.reset();
    // A running drag refers to blocks and positions of the dropped document, so it cannot go on.
    drag_ = Drag::none;
    updateGeometry();
    update();
}

void MarkdownView::setContent(const QString& content)
{
    if (content == content_)
        return;
    content_ = content;
    rebuild();
}

void MarkdownView::setBaseStyle(const MarkdownStyle& style)
{
    if (style == baseStyle_)
        return;
    baseStyle_ = style;
    rebuild();
}

void MarkdownView::setOnCitationTap(CitationTap onCitationTap)
{
    // No rebuild is needed: the document is built from content and style alone.
    onCitationTap_ = std::move(onCitationTap);
}

MarkdownDocument& MarkdownView::document() const
{
    if (!document_ || document_->isStale()) {
        // A stale document is replaced by one laid out at the same width, so callers that only
        // hit-test, such as updateCursor(), need not lay it out themselves.
        const qreal width = document_ ? document_->width() : -1;
        document_ = std::make_unique<MarkdownDocument>(content_, baseStyle_);
        if (width > 0)
            document_->layout(width);
    }
    return *document_;
}

int MarkdownView::heightForWidth(int width) const
{
    return int(std::ceil(document().heightForWidth(width)));
}

QSize MarkdownView::sizeHint() const
{
    MarkdownDocument& doc = document();
    // The width is rounded up first and the height asked for that whole width, so the two agree:
    // 312.4 becomes 313, and the height is the one for 313.
    const int w = int(std::ceil(doc.idealWidth(kPreferredWidth)));
    return QSize(w, int(std::ceil(doc.heightForWidth(w))));
}

QSize MarkdownView::minimumSizeHint() const
{
    return QSize(0, 0);
}

QString MarkdownView::selectedText() const
{
    return document_ ? document_->selectedText() : QString();
}

void MarkdownView::paintEvent(QPaintEvent* event)
{
    MarkdownDocument& doc = document();
    // Layout follows the current width here and in mousePressEvent(), since size queries may ask
    // about widths the widget never gets.
    doc.layout(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    doc.paint(&painter, QPointF(0, 0), QRectF(event->rect()));
}

void MarkdownView::updateCursor(QPointF pos)
{
    MarkdownDocument& doc = document();
    if (onCitationTap_ && doc.citationAt(pos))
        setCursor(Qt::PointingHandCursor);
    else if (doc.codeHit(pos))
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
}

void MarkdownView::mousePressEvent(QMouseEvent* event)
{
    MarkdownDocument& doc = document();
    doc.layout(width());
    const QPointF pos = event->position();
    lastPos_ = pos;
    drag_ = Drag::none;
    // Other buttons leave the selection alone, so a right click can still copy it from the menu.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (const auto citation = doc.citationAt(pos)) {
        if (onCitationTap_) {
            drag_ = Drag::chip;
            pressedCitation_ = *citation;
            event->accept();
            return;
        }
    }
    if (const auto hit = doc.codeHit(pos)) {
        drag_ = Drag::select;
        dragBlock_ = hit->block;
        selectAnchor_ = hit->position;
        doc.setSelection(hit->block, hit->position, hit->position);
        setFocus(Qt::MouseFocusReason);
        update();
        event->accept();
        return;
    }
    if (doc.hasSelection()) {
        doc.clearSelection();
        update();
    }
    const int block = doc.scrollableAt(pos);
    if (block >= 0) {
        drag_ = Drag::pan;
        dragBlock_ = block;
        event->accept();
        return;
    }
    event->ignore();
}

void MarkdownView::mouseMoveEvent(QMouseEvent* event)
{
    MarkdownDocument& doc = document();
    const QPointF pos = event->position();
    switch (drag_) {
    case Drag::select:
        if (const auto hit = doc.codeHit(pos, true, dragBlock_)) {
            doc.setSelection(dragBlock_, selectAnchor_, hit->position);
            update();
        }
        break;
    case Drag::pan:
        // Moving the pointer from x 100 to 90 passes +10, the step since the last event.
        if (doc.scrollBy(dragBlock_, lastPos_.x() - pos.x()))
            update();
        break;
    default:
        updateCursor(pos);
        event->ignore();
        break;
    }
    lastPos_ = pos;
}

void MarkdownView::mouseReleaseEvent(QMouseEvent* event)
{
    MarkdownDocument& doc = document();
    if (drag_ == Drag::chip && event->button() == Qt::LeftButton) {
        const auto citation = doc.citationAt(event->position());
        drag_ = Drag::none;
        // The numbers are compared, not the chips: releasing elsewhere cancels the tap, but
        // another chip with the same number still counts.
        if (citation && *citation == pressedCitation_ && onCitationTap_) {
            // The action may replace this view's content; copy it before calling.
            const CitationTap tap = onCitationTap_;
            tap(*citation);
        }
        event->accept();
        return;
    }
    const bool handled = drag_ != Drag::none;
    drag_ = Drag::none;
    if (!handled)
        event->ignore();
}

void MarkdownView::wheelEvent(QWheelEvent* event)
{
    MarkdownDocument& doc = document();
    const int block = doc.scrollableAt(event->position());
    if (block >= 0) {
        // Angle deltas are in eighths of a degree, so a common wheel notch of 120 gives 30 pixels.
        QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
        qreal dx = -delta.x();
        if (dx == 0 && (event->modifiers() & Qt::ShiftModifier))
            dx = -delta.y();
        // A plain vertical wheel leaves dx at 0 and reaches ignore(), so a surrounding scroll area
        // can still move while the pointer is over a wide block.
        if (dx != 0 && doc.scrollBy(block, dx)) {
            update();
            event->accept();
            return;
        }
    }
    event->ignore();
}

void MarkdownView::copySelection() const
{
    const QString text = selectedText();
    // An empty selection must not wipe what the clipboard holds.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void MarkdownView::selectAllCode(int block)
{
    MarkdownDocument& doc = document();
    if (block < 0)
        return;
    doc.setSelection(block, 0, int(doc.codeText(block).size()));
    update();
}

void MarkdownView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) && document().hasSelection()) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll) && dragBlock_ >= 0) {
        selectAllCode(dragBlock_);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && document().hasSelection()) {
        document().clearSelection();
        update();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownView::contextMenuEvent(QContextMenuEvent* event)
{
    MarkdownDocument& doc = document();
    const auto hit = doc.codeHit(event->pos());
    if (!hit) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"));
    copy->setEnabled(doc.hasSelection());
    QAction* all = menu.addAction(QStringLiteral("全选"));
    const int block = hit->block;
    // exec() runs a nested event loop in which the document may be replaced, so doc is not used
    // after it. A dismissed menu returns null, which matches neither action.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        copySelection();
    } else if (chosen == all) {
        dragBlock_ = block;
        selectAllCode(block);
    }
    event->accept();
}

void MarkdownView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange) {
        // document() would replace a stale document by itself, but only rebuild() tells the layout
        // that the size may have changed.
        if (document_ && document_->isStale())
            rebuild();
    }
    QWidget::changeEvent(event);
}
