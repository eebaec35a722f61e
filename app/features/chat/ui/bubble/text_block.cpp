/*
 * Wraps plain text with QTextLayout and places the lines on a fixed grid, so the height depends on
 * the line count and not on the glyphs. layout() must run before painting or hit testing; without
 * it paint() draws nothing and the position queries return zero. setText() marks the stored result
 * stale, and the next layout() rebuilds it.
 */
#include "features/chat/ui/bubble/text_block.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>

#include <cmath>

TextBlock::TextBlock(QString text, QFont font, qreal lineHeight, int maxLines)
    : text_(std::move(text))
    , font_(std::move(font))
    , lineHeight_(lineHeight)
    , maxLines_(maxLines)
{
}

void TextBlock::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    // layout() raises its width to at least 1, so -1 can never match and the next call has to
    // rebuild.
    width_ = -1;
}

// A font sized in points reports a pixel size of -1, so its metrics are used instead. Rounding up
// keeps lines on whole pixels: 14 px at 1.5 gives 21, 11 px at 1.2 gives 14.
qreal TextBlock::lineBox() const
{
    return std::ceil(font_.pixelSize() > 0 ? font_.pixelSize() * lineHeight_
                                           : QFontMetricsF(font_).height() * lineHeight_);
}

qreal TextBlock::layout(qreal width)
{
    width = std::max<qreal>(width, 1);
    if (layout_ && width == width_)
        return height_;
    width_ = width;
    // Works on a copy, as the shown text may be cut. The separator replaces a newline one for one,
    // so positions still match text_ up to any cut.
    shown_ = text_;
    // Line breaks stay inside the one paragraph of the layout.
    shown_.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto build = [&](const QString& s) {
        layout_ = std::make_unique<QTextLayout>(s, font_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout_->setTextOption(option);
        layout_->setCacheEnabled(true);
        layout_->beginLayout();
        const qreal box = lineBox();
        int n = 0;
        while (true) {
            QTextLine line = layout_->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // Centres the line in its box: a 17-px line in a 21-px box starts 2 px down. A taller
            // line gets a negative offset and spreads evenly over both edges.
            const qreal top = n * box + (box - line.height()) / 2;
            line.setPosition(QPointF(0, top));
            ++n;
        }
        layout_->endLayout();
        return n;
    };
    lines_ = build(shown_);
    if (maxLines_ > 0 && lines_ > maxLines_) {
        // Keep the first lines whole and cut the last one with an ellipsis.
        const QTextLine last = layout_->lineAt(maxLines_ - 1);
        // Everything from the last allowed line on is joined into one line and elided. The
        // appended ellipsis marks the cut even when the joined rest would fit the width.
        const int cut = last.textStart();
        QString tail = shown_.mid(cut);
        tail.replace(QChar::LineSeparator, QLatin1Char(' '));
        const QString elided
            = QFontMetricsF(font_).elidedText(tail + QStringLiteral("…"), Qt::ElideRight, width);
        shown_ = shown_.left(cut) + elided;
        // The elided line could still wrap when laid out again, so the count is held at the limit.
        lines_ = std::min(build(shown_), maxLines_);
    }
    height_ = lines_ * lineBox();
    if (lines_ == 0)
        height_ = lineBox();
    return height_;
}

// Measures text_ and not the cut text, so the result does not depend on an earlier layout(). The
// extra pixel leaves slack against wrapping at exactly this width.
qreal TextBlock::naturalWidth() const
{
    const QFontMetricsF fm(font_);
    qreal widest = 0;
    for (const QString& line : text_.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return std::ceil(widest) + 1;
}

QPointF TextBlock::endPoint() const
{
    if (!layout_ || layout_->lineCount() == 0)
        return QPointF(0, 0);
    // lines_ can be smaller than the layout's own count after a cut, so the smaller of the two
    // picks the last line.
    const int index = std::min(lines_, layout_->lineCount()) - 1;
    const QTextLine line = layout_->lineAt(index);
    return QPointF(line.naturalTextWidth(), index * lineBox());
}

void TextBlock::paint(QPainter* painter, QPointF origin, const QColor& color) const
{
    if (!layout_)
        return;
    painter->save();
    painter->setPen(color);
    QList<QTextLayout::FormatRange> selections;
    if (selTo_ > selFrom_) {
        QTextLayout::FormatRange range;
        range.start = selFrom_;
        range.length = selTo_ - selFrom_;
        QColor highlight = color;
        highlight.setAlphaF(0.28f);
        range.format.setBackground(highlight);
        selections << range;
    }
    layout_->draw(painter, origin, selections);
    painter->restore();
}

int TextBlock::positionAt(QPointF pos) const
{
    if (!layout_ || layout_->lineCount() == 0)
        return 0;
    const int index = std::clamp(int(pos.y() / lineBox()), 0, std::min(lines_, layout_->lineCount()) - 1);
    return layout_->lineAt(index).xToCursor(pos.x());
}

// The ends may come in either order, as in a backward drag: (7, 3) selects 3 to 7. Equal ends draw
// no highlight.
void TextBlock::setSelection(int from, int to)
{
    selFrom_ = std::min(from, to);
    selTo_ = std::max(from, to);
}
