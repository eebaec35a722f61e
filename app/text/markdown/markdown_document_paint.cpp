/*
 * Draws a laid-out markdown document block by block and answers queries in the same geometry: what
 * a point hits, how far a wide block is scrolled, what is selected and what text is shown. Points,
 * clip rectangles and block tops are relative to the document's own origin, and painting adds the
 * painter position on top. Scrolling stores an offset in the block, which painting and citation
 * lookup both read back. The selection is one block index with two text offsets, stored by the
 * setters and read when runs are drawn or text is copied.
 */
#include "text/markdown/markdown_document.h"

#include "text/markdown/markdown_document_impl.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

// Draws one text layout at a painter position, with the selection behind it and the strike lines
// over it. A run without a layout draws nothing. The selection applies to whatever run is passed
// with the selected block's index, and its offsets count in that run's layout text.
void MarkdownDocument::Impl::paintRun(
    QPainter* p, const TextRun& run, QPointF at, const QRectF& clip, int block) const
{
    if (!run.layout)
        return;
    QList<QTextLayout::FormatRange> selections;
    if (block == selBlock && selAnchor != selPos) {
        QTextLayout::FormatRange r;
        // The anchor may lie after the position, so the range is put in order first: anchor 9 and
        // position 4 give start 4 and length 5.
        r.start = std::min(selAnchor, selPos);
        r.length = std::abs(selPos - selAnchor);
        r.format.setBackground(withAlpha(palette.primary, 0.3));
        selections.append(r);
    }
    p->setPen(run.color);
    run.layout->draw(p, at, selections, clip.isNull() ? QRectF() : clip);
    // Strike ranges are offsets into the layout text with an exclusive end, and they can wrap, so
    // each line paints its own share. With lines covering 0-12 and 12-24, a range 5-20 paints 5-12
    // on the first line and 12-20 on the second.
    for (const auto& [from, to] : run.strikes) {
        for (int l = 0; l < run.layout->lineCount(); ++l) {
            const QTextLine line = run.layout->lineAt(l);
            const int start = std::max(from, line.textStart());
            const int end = std::min(to, line.textStart() + line.textLength());
            if (start >= end)
                continue;
            const qreal x0 = line.cursorToX(start);
            const qreal x1 = line.cursorToX(end);
            const qreal y = line.y() + line.ascent() - run.strikeAbove;
            // Whole pixels, so that a one-pixel line stays crisp instead of two faint rows.
            const qreal thickness = std::max<qreal>(1, std::round(run.strikeWidth));
            const qreal top = std::round(at.y() + y - thickness / 2);
            // In right-to-left text the start can lie to the right of the end, hence the minimum
            // for the left edge and the absolute width.
            p->fillRect(
                QRectF(at.x() + std::min(x0, x1), top, std::abs(x1 - x0), thickness), run.strikeColor);
        }
    }
}

// A null clipRect paints everything. Otherwise blocks wholly above or below it are skipped, and
// the rectangle, moved by the origin, goes on to the text layouts. It is not set as the painter's
// own clip.
void MarkdownDocument::paint(QPainter* p, QPointF origin, const QRectF& clipRect) const
{
    if (d->blocks.empty())
        return;
    const AppPalette& pal = d->palette;
    const QColor tint = pal.isDark() ? pal.primarySoft : kLightTint;
    const bool clipped = !clipRect.isNull();
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    for (size_t i = 0; i < d->blocks.size(); ++i) {
        const Block& b = d->blocks[i];
        const QRectF outer(origin.x(), origin.y() + b.y, d->width, b.h);
        const QRectF& box = outer;
        if (clipped && (b.y > clipRect.bottom() || b.y + b.h < clipRect.top()))
            continue;
        const QRectF visible = clipped ? clipRect.translated(origin) : QRectF();
        switch (b.kind) {
        case Kind::code: {
            QPainterPath shape;
            shape.addRoundedRect(box, 8, 8);
            p->fillPath(shape, tint);
            // This padding has to match the inset that codeHit subtracts, or a point would map to
            // the wrong character.
            d->paintRun(p, b.text, box.topLeft() + QPointF(10, 10), visible, int(i));
            break;
        }
        case Kind::rule:
            p->fillRect(QRectF(box.left(), box.top(), box.width(), 1), pal.outline);
            break;
        case Kind::heading:
        case Kind::paragraph:
            d->paintRun(p, b.text, box.topLeft(), visible, int(i));
            break;
        case Kind::quote:
            p->fillRect(box, tint);
            p->fillRect(QRectF(box.left(), box.top(), 3, box.height()), withAlpha(pal.primary, 0.6));
            // The text starts 13 pixels in: the 3-pixel bar and a gap of 10.
            d->paintRun(p, b.text, box.topLeft() + QPointF(13, 6), visible, int(i));
            break;
        case Kind::listItem:
            // A list item keeps its marker text in the source field. Without a laid-out line there
            // is no baseline to set the marker on, so none is drawn.
            if (b.text.layout && b.text.layout->lineCount() > 0) {
                // The marker sits on the item's first line, in the body font.
                const QTextLine first = b.text.layout->lineAt(0);
                p->setFont(d->fontSet(d->baseSize, d->base.weight, false).font);
                p->setPen(d->baseColor);
                p->drawText(QPointF(box.left() + b.indent, box.top() + first.y() + first.ascent()), b.source);
            }
            d->paintRun(p, b.text, box.topLeft() + QPointF(b.indent + b.markerWidth, 0), visible, int(i));
            break;
        case Kind::displayMath:
            if (b.formula) {
                const qreal free = d->width - b.contentWidth;
                // A formula that fits is centred: 400 pixels in a width of 600 start at 100. A
                // wider one starts at the left edge, moved by its scroll offset.
                const qreal x = free > 0 ? free / 2 : -b.scrollX;
                p->save();
                // Keeps a wide or scrolled formula inside its block. The clip has to be gone
                // before the bar is drawn, because the bar lies below the box.
                p->setClipRect(box);
                b.formula->paint(p, QPointF(box.left() + x, box.top() + b.formula->ascent()), d->baseColor);
                p->restore();
                if (free < 0) {
                    // A thin bar tells that the formula goes on to the side.
                    const qreal track = box.width();
                    // The thumb relates to the track as the visible part to the content, but is at
                    // least 24 wide. A track of 300 and content of 900 give a thumb of 100, and at
                    // scroll offset 600 it sits at 200, flush with the right end. The test on free
                    // keeps the divisor above zero.
                    const qreal thumb = std::max<qreal>(24, track * track / b.contentWidth);
                    const qreal pos = (track - thumb) * b.scrollX / (b.contentWidth - track);
                    QPainterPath bar;
                    bar.addRoundedRect(QRectF(box.left() + pos, box.bottom() + 2, thumb, 3), 1.5, 1.5);
                    p->fillPath(bar, withAlpha(pal.textSecondary, 0.45));
                }
            } else {
                d->paintRun(p, b.text, box.topLeft(), visible, int(i));
            }
            break;
        case Kind::table: {
            // The frame hugs a narrow table instead of drawing an empty box across the view.
            const QRectF box(
                outer.left(), outer.top(), std::min(outer.width(), b.viewportWidth + 2), outer.height());
            QPainterPath frame;
            // The half-pixel inset centres the one-pixel pen on a pixel row, so the frame stays
            // sharp and inside the box.
            frame.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p->setPen(QPen(pal.outline, 1));
            p->setBrush(Qt::NoBrush);
            p->drawPath(frame);
            p->save();
            QPainterPath inner;
            inner.addRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
            // Cells and grid lines shift with the scroll offset, so this clip is what keeps them
            // inside the frame.
            p->setClipPath(inner);
            const qreal left = box.left() + 1 + kTableInset - b.scrollX;
            qreal ry = box.top() + 1 + kTableInset;
            const qreal tableW = b.cols * kColumnWidth;
            for (int r = 0; r < b.rows; ++r) {
                const qreal rh = b.rowHeights[size_t(r)];
                if (r == 0)
                    p->fillRect(QRectF(left, ry, tableW, rh), tint);
                // Cells are stored row after row: with 3 columns, row 2 and column 1 is index 7.
                for (int c = 0; c < b.cols; ++c)
                    d->paintRun(p, b.cells[size_t(r * b.cols + c)],
                        QPointF(left + c * kColumnWidth + kCellPadX, ry + kCellPadY), QRectF(), int(i));
                ry += rh;
            }
            // The grid: every cell outlined with a 1-px line.
            p->setRenderHint(QPainter::Antialiasing, false);
            const qreal top = box.top() + 1 + kTableInset;
            const qreal bottom = ry;
            qreal y = top;
            for (int r = 0; r <= b.rows; ++r) {
                // Row heights can differ. The closing line would fall one pixel below the table,
                // so it is pulled in: rows of 20 and 30 give lines at 0, 20 and 49 from the top.
                // The column lines do the same at the right edge.
                p->fillRect(QRectF(left, std::min(y, bottom - 1), tableW, 1), pal.outline);
                if (r < b.rows)
                    y += b.rowHeights[size_t(r)];
            }
            for (int c = 0; c <= b.cols; ++c)
                p->fillRect(
                    QRectF(std::min(left + c * kColumnWidth, left + tableW - 1), top, 1, bottom - top),
                    pal.outline);
            // This also turns antialiasing back on for the rounded scroll bar and the blocks that
            // follow.
            p->restore();
            if (b.contentWidth > b.viewportWidth) {
                const qreal track = b.viewportWidth - 8;
                // With a view of 308 and content of 616 the track is 300 and the thumb 150. The
                // largest offset, 308, puts the thumb at 150, so it ends exactly at the end of the
                // track.
                const qreal thumb = std::max<qreal>(24, track * b.viewportWidth / b.contentWidth);
                const qreal pos = (track - thumb) * b.scrollX / (b.contentWidth - b.viewportWidth);
                QPainterPath bar;
                bar.addRoundedRect(QRectF(box.left() + 4 + pos, box.bottom() - 5, thumb, 3), 1.5, 1.5);
                p->fillPath(bar, withAlpha(pal.textSecondary, 0.45));
            }
            break;
        }
        }
    }
    p->restore();
}

std::optional<qint64> MarkdownDocument::citationAt(QPointF pos) const
{
    for (const ChipHit& chip : d->chips) {
        // Chip rectangles are kept as laid out, before scrolling, so each is moved left by its
        // block's current offset. A negative block index means there is no offset to apply.
        const qreal dx = chip.block >= 0 ? d->blocks[size_t(chip.block)].scrollX : 0;
        if (chip.rect.translated(-dx, 0).contains(pos))
            return chip.citation;
    }
    return std::nullopt;
}

// Gives the first overflowing scrollable block at this height, or -1. Only y is compared, and the
// bottom edge no longer belongs to the block.
int MarkdownDocument::scrollableAt(QPointF pos) const
{
    for (size_t i = 0; i < d->blocks.size(); ++i) {
        const Block& b = d->blocks[i];
        if (!b.scrollable() || b.contentWidth <= b.viewportWidth)
            continue;
        if (pos.y() >= b.y && pos.y() < b.y + b.h)
            return int(i);
    }
    return -1;
}

// Moves the offset within 0 and the overflow and tells whether it changed. With content of 500 in
// a view of 300, offset 150 plus 80 stops at 200 and gives true; pushing further gives false, as
// does an index out of range.
bool MarkdownDocument::scrollBy(int block, qreal dx)
{
    if (block < 0 || size_t(block) >= d->blocks.size())
        return false;
    Block& b = d->blocks[size_t(block)];
    const qreal before = b.scrollX;
    b.scrollX = std::clamp<qreal>(b.scrollX + dx, 0, std::max<qreal>(0, b.contentWidth - b.viewportWidth));
    return b.scrollX != before;
}

qreal MarkdownDocument::scrollOffset(int block) const
{
    if (block < 0 || size_t(block) >= d->blocks.size())
        return 0;
    return d->blocks[size_t(block)].scrollX;
}

// Maps a point to a code block and an offset in its text. Without clamp the point must lie inside
// the block's rectangle. With clamp any point is accepted, so the first code block with a layout
// that passes the filter answers. A negative filter admits every code block.
std::optional<MarkdownDocument::CodeHit> MarkdownDocument::codeHit(QPointF pos, bool clamp, int only) const
{
    for (size_t i = 0; i < d->blocks.size(); ++i) {
        const Block& b = d->blocks[i];
        if (b.kind != Kind::code || !b.text.layout || (only >= 0 && int(i) != only))
            continue;
        const QRectF area(10, b.y + 10, d->width - 20, b.h - 20);
        if (!clamp && !QRectF(0, b.y, d->width, b.h).contains(pos))
            continue;
        QPointF local = pos - area.topLeft();
        QTextLayout* layout = b.text.layout;
        if (layout->lineCount() == 0)
            return CodeHit { int(i), 0 };
        // A point above the text maps to its start and one below to its end, whatever its x.
        if (local.y() < 0)
            return CodeHit { int(i), 0 };
        if (local.y() >= b.text.height)
            return CodeHit { int(i), int(b.source.size()) };
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            // The last line takes any point not claimed earlier, such as one in a fraction of a
            // pixel below it.
            if (local.y() < line.y() + line.height() || l == layout->lineCount() - 1)
                return CodeHit { int(i), line.xToCursor(local.x()) };
        }
    }
    return std::nullopt;
}

// Stores the values unchecked. While the selection is not empty, block must be the index of an
// existing block, because selectedText indexes with it directly.
void MarkdownDocument::setSelection(int block, int anchor, int position)
{
    d->selBlock = block;
    d->selAnchor = anchor;
    d->selPos = position;
}

void MarkdownDocument::clearSelection()
{
    d->selBlock = -1;
    d->selAnchor = d->selPos = 0;
}

bool MarkdownDocument::hasSelection() const
{
    return d->selBlock >= 0 && d->selAnchor != d->selPos;
}

QString MarkdownDocument::selectedText() const
{
    if (!hasSelection())
        return QString();
    // The offsets come from the layout but cut the source, so both have to count the same
    // characters.
    const QString& code = d->blocks[size_t(d->selBlock)].source;
    const int from = std::min(d->selAnchor, d->selPos);
    return code.mid(from, std::abs(d->selPos - d->selAnchor));
}

// The kind of block is not checked; for a list item this returns the marker.
QString MarkdownDocument::codeText(int block) const
{
    if (block < 0 || size_t(block) >= d->blocks.size())
        return QString();
    return d->blocks[size_t(block)].source;
}

int MarkdownDocument::codeBlockCount() const
{
    return int(std::count_if(
        d->blocks.begin(), d->blocks.end(), [](const Block& b) { return b.kind == Kind::code; }));
}

std::vector<MarkdownDocument::BlockInfo> MarkdownDocument::blockInfo() const
{
    std::vector<BlockInfo> out;
    for (const Block& b : d->blocks) {
        BlockInfo info;
        info.kind = int(b.kind);
        info.rect = QRectF(0, b.y, d->width, b.h);
        info.spaceAbove = b.spaceAbove;
        info.spaceBelow = b.spaceBelow;
        info.contentWidth = b.contentWidth;
        info.indent = b.indent;
        info.lineCount = b.text.lines;
        info.formulaFailed = b.formulaFailed;
        out.push_back(info);
    }
    return out;
}

// Writes the document as plain text, one entry per block joined by newlines, with table cells
// joined by bars.
QString MarkdownDocument::visibleText() const
{
    QStringList parts;
    auto runText = [this](const TextRun& run) {
        if (!run.layout)
            return QString();
        QString text = run.text;
        // This swaps one character for one, so positions stay in step with those stored for the
        // objects.
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        // Objects show as their formula source or chip number.
        QString out;
        int pos = 0;
        // An object is found by its block and its position there, so pos counts every UTF-16 unit,
        // object characters included. An object character without a matching entry adds nothing.
        for (QChar c : text) {
            if (c == QChar::ObjectReplacementCharacter) {
                for (const MarkdownInlineObject& o : d->objects)
                    if (o.docBlock == run.docBlock && o.posInBlock == pos)
                        out += o.kind == MarkdownInlineObject::Kind::chip
                            ? QLatin1Char('[') + o.label + QLatin1Char(']')
                            : QStringLiteral("<formula>");
            } else {
                out += c;
            }
            ++pos;
        }
        return out;
    };
    for (const Block& b : d->blocks) {
        switch (b.kind) {
        case Kind::rule:
            parts << QStringLiteral("---");
            break;
        case Kind::displayMath:
            parts << (b.formula ? QStringLiteral("<formula>") : runText(b.text));
            break;
        case Kind::listItem:
            parts << b.source + QLatin1Char(' ') + runText(b.text);
            break;
        case Kind::table: {
            QStringList cells;
            for (const TextRun& cell : b.cells)
                cells << runText(cell);
            parts << cells.join(QLatin1Char('|'));
            break;
        }
        default:
            parts << runText(b.text);
            break;
        }
    }
    return parts.join(QLatin1Char('\n'));
}
