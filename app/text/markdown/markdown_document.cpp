/*
 * Turns parsed Markdown into a column of blocks and measures it at a given width. The constructor
 * runs build(), which takes the palette, sets the base fonts and colours and makes text runs or
 * typeset formulas for each parsed block; layoutAt() then wraps those runs and stacks the blocks.
 * Runs holding a formula or chip live in one shared QTextDocument, created when the first of them
 * appears, while other runs own a standalone QTextLayout. Inline objects sit in one list shared by
 * the runs, which find their own by block number. Positions and heights mean something only after
 * layout() has run, and they belong to the last width laid out.
 */
#include "text/markdown/markdown_document.h"

#include "text/markdown/markdown_document_impl.h"

#include "text/markdown/markdown_block.h"
#include "text/markdown/markdown_block_parser.h"
#include "text/markdown/markdown_inline.h"
#include "text/markdown/markdown_inline_object.h"
#include "text/tex/tex_fonts.h"
#include "text/tex/tex_formula.h"
#include "theme/active_theme.h"
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

// The inputs go into Impl first because build() reads them from there. Nothing is laid out yet:
// the width stays at -1, so the first layout() call cannot mistake the document for one already
// laid out.
MarkdownDocument::MarkdownDocument(const QString& content, const MarkdownStyle& baseStyle)
    : d(std::make_unique<Impl>())
{
    d->content = content;
    d->base = baseStyle;
    d->build();
}

// Defined here, where Impl is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
MarkdownDocument::~MarkdownDocument() = default;

const QString& MarkdownDocument::content() const
{
    return d->content;
}

const MarkdownStyle& MarkdownDocument::baseStyle() const
{
    return d->base;
}

// Looks at the built blocks, not the text: content that is only an empty display formula also
// counts as empty, since build() drops that block.
bool MarkdownDocument::isEmpty() const
{
    return d->blocks.empty();
}

// Colours are copied into formats, runs and formulas during build(), so a new layout does not pick
// up a changed palette; a stale document has to be constructed again.
bool MarkdownDocument::isStale() const
{
    return ActiveTheme::palette() != d->palette;
}

QFont MarkdownDocument::Impl::fontFor(qreal px, int weight, const QStringList& fams) const
{
    QFont font;
    font.setFamilies(fams);
    // Sizes here can be fractional, such as 12.5 for code or 18.5 for a heading, and
    // QFont::setPixelSize() takes only whole pixels.
    TexFonts::setPixelSizeF(font, px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A new QTextDocument already contains one empty block. The first run fills that one; inserting a
// block for it too would leave an empty block in front.
void MarkdownDocument::Impl::startBlock()
{
    if (firstRun)
        firstRun = false;
    else
        cursor.insertBlock();
}

TexFormula::Style MarkdownDocument::Impl::formulaStyle(bool display) const
{
    // A formula follows the view's base style, never the block it sits in.
    TexFormula::Style s;
    // Display formulas are one pixel larger than inline ones: with the default size, 15 against
    // 14.
    s.fontSize = base.fontSize.value_or(kDefaultSize) + (display ? 1 : 0);
    s.color = baseColor;
    s.textFamilies = families;
    return s;
}

// Cleans and normalises the source, then typesets it. An empty result means it could not be
// typeset, and both callers then show the source as text.
std::optional<TexFormula> MarkdownDocument::Impl::mathBlock(const QString& source, bool display) const
{
    return TexFormula::typeset(MarkdownInline::_normalizeLatex(MarkdownInline::cleanPlain(source)),
        display ? TexFormula::MathStyle::display : TexFormula::MathStyle::text, formulaStyle(display));
}

// Looks up the font, its metrics and a ready text format by size, weight and code flag, building
// them on first use. The returned reference stays valid while later calls grow the hash, because
// the hash moves only the shared pointers; addRun() relies on this when it holds one set and asks
// for others. The hash has no lock, so documents must be built on one thread.
const MarkdownDocument::Impl::FontSet& MarkdownDocument::Impl::fontSet(qreal px, int weight, bool code) const
{
    // Shared by every document: a conversation uses the same few fonts in every message.
    static QHash<quint64, std::shared_ptr<FontSet>> fontSets;
    // Packs the key into separate bit ranges: the code flag in bit 0, the weight from bit 1, the
    // size in 1/64 pixel from bit 12 and the families' hash from bit 32. Size 12.5 becomes 800; a
    // weight of at most 1000 shifted by one stays below 4096 and so cannot reach the size bits.
    const quint64 key = (quint64(familiesKey) << 32) ^ (quint64(std::lround(px * 64)) << 12)
        ^ (quint64(weight) << 1) ^ quint64(code);
    auto it = fontSets.find(key);
    if (it == fontSets.end()) {
        auto set = std::make_shared<FontSet>();
        set->font = fontFor(px, weight, code ? codeFamilies() : families);
        set->metrics = QFontMetricsF(set->font);
        set->format.setFont(set->font, QTextCharFormat::FontPropertiesAll);
        it = fontSets.insert(key, std::move(set));
    }
    return **it;
}

// Copies the font's measurements into the run, so that lay() can give a line the height of normal
// text even when it holds only an object. The line box is left to the callers, who know the pixel
// size.
void MarkdownDocument::Impl::finishRun(
    TextRun& run, const FontSet& fonts, qreal lineHeight, const QColor& color)
{
    Q_UNUSED(lineHeight)
    run.strutAscent = fonts.metrics.ascent();
    run.strutDescent = fonts.metrics.descent();
    run.strikeAbove = fonts.metrics.strikeOutPos();
    run.strikeWidth = std::max<qreal>(1, fonts.metrics.lineWidth());
    run.strikeColor = color;
    run.color = color;
}

// Builds a run in a single font with no inline markup, for code blocks and for the source of
// display formulas that failed.
TextRun MarkdownDocument::Impl::addPlainRun(
    const QString& text, const FontSet& fonts, const QColor& color, qreal px, qreal lineHeight)
{
    TextRun run;
    run.text = inBlock(text);
    run.owned = std::make_unique<QTextLayout>(run.text, fonts.font);
    // Points at the heap object, not into the run, so it stays right when the run is moved into
    // its block.
    run.layout = run.owned.get();
    finishRun(run, fonts, lineHeight, color);
    run.lineBox = px * lineHeight;
    return run;
}

// Builds a run in two passes: the spans become pieces of text with formats, then the pieces go
// either into the shared document, if the run gained an object, or into a layout of its own.
// Throughout the first pass `pos` equals the length of `text`, since strike ranges and chip
// positions are indexes into it.
TextRun MarkdownDocument::Impl::addRun(const QList<InlineSpan>& spans, qreal px, int weight, qreal lineHeight)
{
    const FontSet& fonts = fontSet(px, weight, false);
    // The height of the text's centre above the baseline, used to centre chips.
    const qreal middle = (fonts.metrics.ascent() - fonts.metrics.descent()) / 2;
    struct Piece {
        QString text;
        QTextCharFormat format;
        bool plain = false;
    };
    std::vector<Piece> pieces;
    pieces.reserve(size_t(spans.size()));
    std::vector<std::pair<int, int>> struck;
    // The object list is shared by the whole document; entries from this index on belong to this
    // run.
    const size_t firstObject = objects.size();
    int pos = 0;
    QString text;
    // Adds an object as one replacement character whose format carries its index in `objects`. The
    // index has to be taken before the push, and entries must not be reordered or removed
    // afterwards.
    auto addObject = [&](MarkdownInlineObject o) {
        o.posInBlock = pos;
        QTextCharFormat f;
        f.setObjectType(MarkdownObjectHandler::kObjectType);
        f.setProperty(MarkdownObjectHandler::kIndexProperty, int(objects.size()));
        objects.push_back(std::move(o));
        pieces.push_back({ QString(QChar::ObjectReplacementCharacter), f, false });
        text += QChar::ObjectReplacementCharacter;
        ++pos;
    };
    // Decided before the loop, so it is a forecast: a formula that fails to typeset makes it true
    // although the run may end up without a document. That costs only a colour that is never read.
    const bool needsDocument = std::any_of(spans.begin(), spans.end(), [](const InlineSpan& span) {
        return span.kind == InlineSpan::Kind::chip
            || (span.kind == InlineSpan::Kind::formula && !span.formula.isEmpty());
    });
    for (const InlineSpan& span : spans) {
        if (span.kind == InlineSpan::Kind::formula) {
            if (span.formula.isEmpty())
                continue;
            auto formula = mathBlock(span.formula, false);
            if (!formula) {
                // Shown as its source in the formula's style.
                const TexFormula::Style fs = formulaStyle(false);
                // Uses the base weight and the formula's size, so a failed formula in a heading
                // does not take on the heading's font.
                QTextCharFormat f = fontSet(fs.fontSize, base.weight, false).format;
                f.setForeground(fs.color);
                const QString source
                    = inBlock(MarkdownInline::_normalizeLatex(MarkdownInline::cleanPlain(span.formula)));
                pieces.push_back({ source, f, false });
                text += source;
                pos += int(source.size());
                continue;
            }
            MarkdownInlineObject o;
            o.kind = MarkdownInlineObject::Kind::formula;
            o.width = formula->width();
            o.ascent = formula->ascent();
            o.descent = formula->descent();
            o.formula = std::move(formula);
            addObject(std::move(o));
            continue;
        }
        if (span.kind == InlineSpan::Kind::chip) {
            MarkdownInlineObject o;
            o.kind = MarkdownInlineObject::Kind::chip;
            o.label = span.text;
            o.citation = span.citation;
            const FontSet& chipFonts = fontSet(std::max<qreal>(px - 3, 6), QFont::Bold, false);
            o.font = chipFonts.font;
            o.foreground = palette.primary;
            o.background = withAlpha(palette.primary, 0.14);
            const qreal h = chipFonts.metrics.ascent() + chipFonts.metrics.descent()
                + 2 * MarkdownInlineObject::kChipPadY;
            o.width = chipFonts.metrics.horizontalAdvance(o.label)
                + 2 * (MarkdownInlineObject::kChipPadX + MarkdownInlineObject::kChipMargin);
            // Splits the chip's height evenly around the text's centre. With a text ascent of 13
            // and descent of 3 the centre is 5 above the baseline; a chip 14 high then gets ascent
            // 12 and descent 2.
            o.ascent = middle + h / 2;
            o.descent = h / 2 - middle;
            addObject(std::move(o));
            continue;
        }
        Piece piece;
        // Newlines are replaced one for one by line separators, so the piece keeps its length and
        // the positions stay right.
        piece.text = inBlock(span.text);
        piece.format = fonts.format;
        // A plain piece of a run without objects is drawn in the layout's own font and colour:
        // its format is never read, so it is not copied to change its colour.
        if (needsDocument || (span.mark != InlineSpan::Mark::plain && span.mark != InlineSpan::Mark::strike))
            piece.format.setForeground(baseColor);
        switch (span.mark) {
        case InlineSpan::Mark::plain:
            piece.plain = true;
            break;
        case InlineSpan::Mark::boldAccent:
            piece.format.setFontWeight(QFont::Bold);
            piece.format.setForeground(palette.primary);
            break;
        case InlineSpan::Mark::bold:
            piece.format.setFontWeight(QFont::Bold);
            break;
        case InlineSpan::Mark::emphasis:
            piece.format.setFontWeight(QFont::Medium);
            piece.format.setForeground(palette.isDark() ? kEmphasisOnDark : kEmphasis);
            break;
        case InlineSpan::Mark::strike:
            // Only the range is noted, as the line is drawn separately from the text. The piece
            // itself stays plain and needs no format range.
            struck.emplace_back(pos, pos + int(piece.text.size()));
            piece.plain = true;
            break;
        case InlineSpan::Mark::highlight:
            piece.format.setFontWeight(QFont::DemiBold);
            piece.format.setBackground(withAlpha(palette.primary, 0.16));
            break;
        case InlineSpan::Mark::code:
            // Replaces the whole format, including the colour set above, so the foreground has to
            // be set again.
            piece.format = fontSet(px - 0.5, weight, true).format;
            piece.format.setForeground(baseColor);
            piece.format.setBackground(palette.isDark() ? palette.primarySoft : kLightTint);
            break;
        case InlineSpan::Mark::link:
            piece.format.setForeground(palette.primary);
            piece.format.setFontUnderline(true);
            break;
        }
        text += piece.text;
        pos += int(piece.text.size());
        pieces.push_back(std::move(piece));
    }

    TextRun run;
    run.text = text;
    // Tests what was really added, not `needsDocument`: a run whose formulas all failed still gets
    // its own layout.
    if (objects.size() > firstObject) {
        // Formulas and chips sit in the text through the document's object interface.
        ensureDocument();
        // One edit for the whole run: the document settles its blocks and cursors once, not
        // after every piece.
        cursor.beginEditBlock();
        startBlock();
        for (const Piece& piece : pieces)
            cursor.insertText(piece.text, piece.format);
        cursor.endEditBlock();
        // This layout belongs to the document's block, so `owned` stays empty and the document
        // must live as long as the run is used.
        run.layout = cursor.block().layout();
        run.docBlock = cursor.blockNumber();
        // The objects learn their block number only now that the block exists. Chip positions are
        // noted in list order, which collectChips() depends on to pair them up.
        for (size_t i = firstObject; i < objects.size(); ++i) {
            objects[i].docBlock = run.docBlock;
            if (objects[i].kind == MarkdownInlineObject::Kind::chip)
                run.chipPositions.push_back(objects[i].posInBlock);
        }
    } else {
        run.owned = std::make_unique<QTextLayout>(text, fonts.font);
        QList<QTextLayout::FormatRange> ranges;
        int at = 0;
        for (const Piece& piece : pieces) {
            if (!piece.plain)
                ranges.append({ at, int(piece.text.size()), piece.format });
            at += int(piece.text.size());
        }
        if (!ranges.isEmpty())
            run.owned->setFormats(ranges);
        run.layout = run.owned.get();
        // Counts down from -1, while document blocks count up from 0, so a standalone run can
        // never match an object's block number.
        run.docBlock = -1 - int(standaloneRuns++);
    }
    finishRun(run, fonts, lineHeight, baseColor);
    run.lineBox = px * lineHeight;
    run.strikes = std::move(struck);
    return run;
}

// Does nothing after the first call. The handler and layout receive the address of `objects`, not
// of its elements, so the list may grow and reallocate later. The cursor made here stays at the
// end of the text as runs are inserted.
void MarkdownDocument::Impl::ensureDocument()
{
    if (doc)
        return;
    doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    auto* layout = new InertLayout(doc.get(), &objects);
    layout->registerHandler(MarkdownObjectHandler::kObjectType, new MarkdownObjectHandler(&objects, layout));
    doc->setDocumentLayout(layout);
    cursor = QTextCursor(doc.get());
}

// Fixes the palette, base size, colour and font families before any run is made, because addRun(),
// formulaStyle() and fontSet() read them.
void MarkdownDocument::Impl::build()
{
    palette = ActiveTheme::palette();
    baseSize = base.fontSize.value_or(kDefaultSize);
    baseColor = base.color.value_or(palette.textPrimary);
    families = base.fontFamilies.isEmpty() ? QApplication::font().families() : base.fontFamilies;
    if (families.isEmpty())
        families = QStringList { QApplication::font().family() };
    // Appended last, so it serves only for characters that the families before it lack.
    if (!families.contains(QStringLiteral("Noto Sans CJK SC")))
        families.append(QStringLiteral("Noto Sans CJK SC"));
    // Must follow the last change to `families`: fontSet() uses this hash to tell apart the fonts
    // of documents with different families.
    familiesKey = quint32(qHash(families.join(QLatin1Char(','))));

    const QList<MarkdownBlock> parsed = MarkdownBlockParser::parse(content);
    if (parsed.isEmpty())
        return;

    static const qreal headingSizes[] = { 21, 18.5, 16.5, 15 };
    blocks.reserve(size_t(parsed.size()));
    for (const MarkdownBlock& mb : parsed) {
        Block b;
        b.kind = mb.kind;
        switch (mb.kind) {
        case Kind::code: {
            b.spaceAbove = b.spaceBelow = 6;
            // The placeholder marks are ours; they never show, not even in code.
            b.source = MarkdownInline::cleanPlain(mb.text);
            b.text = addPlainRun(b.source, fontSet(kCodeSize, QFont::Normal, true), palette.textPrimary,
                kCodeSize, kCodeLineHeight);
            break;
        }
        case Kind::displayMath:
            b.spaceAbove = b.spaceBelow = 6;
            b.source = mb.text;
            // Skips the push at the end of the loop, so `blocks` can be shorter than the parsed
            // list and their indexes need not agree.
            if (mb.text.isEmpty())
                continue; // consumes its lines, shows nothing
            b.formula = mathBlock(mb.text, true);
            if (!b.formula) {
                b.formulaFailed = true;
                const TexFormula::Style fs = formulaStyle(true);
                b.text = addPlainRun(MarkdownInline::_normalizeLatex(MarkdownInline::cleanPlain(mb.text)),
                    fontSet(fs.fontSize, base.weight, false), fs.color, fs.fontSize, kBodyLineHeight);
                b.text.center = true;
            }
            break;
        case Kind::rule:
            b.spaceAbove = b.spaceBelow = 8;
            break;
        case Kind::heading:
            b.spaceAbove = mb.firstLine ? 0 : 10;
            b.spaceBelow = 4;
            // Levels are clamped to the four sizes: level 2 gives 18.5, and anything above 4 gives
            // 15.
            b.text = addRun(MarkdownInline::_inline(mb.text), headingSizes[std::clamp(mb.level, 1, 4) - 1],
                QFont::Bold, kHeadingLineHeight);
            break;
        case Kind::table: {
            b.spaceAbove = b.spaceBelow = 6;
            int cols = 0;
            // The longest row sets the column count and shorter rows are filled with empty cells.
            // Rows of 3 and 2 cells give 3 columns and 6 cells, so that r * cols + c finds every
            // cell.
            for (const QStringList& row : mb.rows)
                cols = std::max(cols, int(row.size()));
            b.cols = cols;
            b.rows = int(mb.rows.size());
            for (int r = 0; r < b.rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    const QStringList& row = mb.rows.at(r);
                    const QString cell = c < row.size() ? row.at(c) : QString();
                    b.cells.push_back(addRun(MarkdownInline::_inline(cell), baseSize,
                        r == 0 ? int(QFont::DemiBold) : base.weight, kCellLineHeight));
                }
            break;
        }
        case Kind::quote:
            b.spaceAbove = b.spaceBelow = 4;
            b.text = addRun(MarkdownInline::_inline(mb.text), baseSize, base.weight, kBodyLineHeight);
            break;
        case Kind::listItem:
            b.spaceAbove = b.spaceBelow = 1;
            // Each leading white-space character moves the item by 6 pixels: an indent of 2 gives
            // 16, and with a bullet's 14 the text starts at 30.
            b.indent = 6.0 * mb.indent + 4;
            b.markerWidth = mb.numbered ? 22 : 14;
            b.source = mb.marker;
            b.text = addRun(MarkdownInline::_inline(mb.text), baseSize, base.weight, kBodyLineHeight);
            break;
        case Kind::paragraph:
            b.spaceBelow = 2;
            b.text = addRun(MarkdownInline::_inline(mb.text), baseSize, base.weight, kBodyLineHeight);
            break;
        }
        blocks.push_back(std::move(b));
    }
}

// Places the blocks from top to bottom and collects the chip rectangles again. Each run must be
// laid out before its chips are collected, since lay() is what fills in their spots.
void MarkdownDocument::Impl::layoutAt(qreal w)
{
    width = w;
    chips.clear();
    qreal y = 0;
    qreal prevBelow = 0;
    bool first = true;
    for (size_t i = 0; i < blocks.size(); ++i) {
        Block& b = blocks[i];
        // Neighbouring blocks keep both their spaces, as boxes stacked in a column do.
        y += (first ? 0 : prevBelow) + b.spaceAbove;
        first = false;
        b.y = y;
        b.viewportX = 0;
        b.viewportWidth = w;
        switch (b.kind) {
        case Kind::code:
            b.h = b.text.lay(w - 20) + 20;
            collectChips(b.text, QPointF(10, y + 10), int(i));
            break;
        case Kind::displayMath:
            if (b.formula) {
                b.contentWidth = b.formula->width();
                b.h = b.formula->ascent() + b.formula->descent();
            } else {
                b.h = b.text.lay(w);
            }
            break;
        case Kind::rule:
            b.h = 1;
            break;
        case Kind::heading:
        case Kind::paragraph:
            b.h = b.text.lay(w);
            collectChips(b.text, QPointF(0, y), int(i));
            break;
        case Kind::quote:
            // Leaves 13 on the left and 8 on the right, with 6 above and below. The 13 returns as
            // the chip offset, and idealWidth() adds the total of 21; keep the three in step.
            b.h = b.text.lay(w - 3 - 10 - 8) + 12;
            collectChips(b.text, QPointF(13, y + 6), int(i));
            break;
        case Kind::listItem: {
            const qreal textX = b.indent + b.markerWidth;
            b.h = b.text.lay(w - textX);
            collectChips(b.text, QPointF(textX, y), int(i));
            break;
        }
        case Kind::table: {
            b.rowHeights.assign(size_t(b.rows), 0);
            for (int r = 0; r < b.rows; ++r)
                for (int c = 0; c < b.cols; ++c) {
                    // Columns have a fixed width, so cell text wraps at 72 - 16 = 56 pixels
                    // whatever the view's width, and the tallest cell sets the row's height.
                    const qreal h = b.cells[size_t(r * b.cols + c)].lay(kColumnWidth - 2 * kCellPadX);
                    b.rowHeights[size_t(r)] = std::max(b.rowHeights[size_t(r)], h + 2 * kCellPadY);
                }
            qreal tableH = 0;
            for (qreal h : b.rowHeights)
                tableH += h;
            b.contentWidth = b.cols * kColumnWidth + 2 * kTableInset;
            b.viewportX = 1;
            // One pixel stays free on each side. Three columns need 3 * 72 + 12 = 228; at a width
            // of 200 the viewport is 198, which leaves 30 pixels to scroll.
            b.viewportWidth = std::max<qreal>(0, std::min(w - 2, b.contentWidth));
            b.h = tableH + 2 * kTableInset + 2;
            qreal ry = y + 1 + kTableInset;
            for (int r = 0; r < b.rows; ++r) {
                for (int c = 0; c < b.cols; ++c)
                    collectChips(b.cells[size_t(r * b.cols + c)],
                        QPointF(1 + kTableInset + c * kColumnWidth + kCellPadX, ry + kCellPadY), int(i));
                ry += b.rowHeights[size_t(r)];
            }
            break;
        }
        }
        // The offset survives a new layout but is cut back when a wider view leaves less to
        // scroll; content that fits returns to 0.
        b.scrollX = std::clamp<qreal>(b.scrollX, 0, std::max<qreal>(0, b.contentWidth - b.viewportWidth));
        y += b.h;
        prevBelow = b.spaceBelow;
    }
    height = blocks.empty() ? 0 : y + prevBelow;
}

// Turns the run's chip spots into rectangles in document coordinates, without the block's scroll
// offset. `at` is the top-left corner of the run's text.
void MarkdownDocument::Impl::collectChips(const TextRun& run, QPointF at, int block)
{
    if (!run.layout || run.chipPositions.empty())
        return;
    size_t next = 0;
    for (const MarkdownInlineObject& o : objects) {
        if (o.kind != MarkdownInlineObject::Kind::chip || o.docBlock != run.docBlock)
            continue;
        // The run noted its chips in this same order when it was built.
        if (next >= run.chipSpots.size())
            break;
        // The counter moves on even when the spot turns out invalid, otherwise the following chips
        // would take the wrong positions.
        const QPointF spot = run.chipSpots[next++];
        if (qIsNaN(spot.x()))
            continue;
        const qreal x = spot.x();
        const qreal baseline = spot.y();
        chips.push_back({ QRectF(at.x() + x, at.y() + baseline - o.ascent, o.width, o.ascent + o.descent),
            block, o.citation });
    }
}

qreal MarkdownDocument::layout(qreal width)
{
    // Widths are cut to whole pixels, at least 1, so 320.2 and 320.7 share one layout.
    width = std::max<qreal>(1, std::floor(width));
    if (width != d->width)
        d->layoutAt(width);
    return d->height;
}

// A remembered height is returned without laying anything out, so the document may still stand at
// another width; call layout() before using positions. A width not seen before does lay the
// document out and changes width() and height().
qreal MarkdownDocument::heightForWidth(qreal width)
{
    width = std::max<qreal>(1, std::floor(width));
    const qint64 key = qint64(width);
    if (width == d->width)
        return d->height;
    const auto it = d->heights.constFind(key);
    if (it != d->heights.constEnd())
        return *it;
    const qreal h = layout(width);
    // Clears everything instead of dropping the oldest entry, so the table holds at most 17
    // heights.
    if (d->heights.size() > 16)
        d->heights.clear();
    d->heights.insert(key, h);
    return h;
}

qreal MarkdownDocument::width() const
{
    return d->width;
}

qreal MarkdownDocument::height() const
{
    return d->height;
}

// Lays the document out at `limit` and leaves it there, so the caller must call layout() again
// with the width it chooses. The amounts added to the text widths must match the insets in
// layoutAt().
qreal MarkdownDocument::idealWidth(qreal limit)
{
    layout(limit);
    qreal widest = 0;
    for (const Block& b : d->blocks) {
        switch (b.kind) {
        case Kind::code:
        case Kind::rule:
            // Code blocks and rules fill the available width, so one of them settles the answer at
            // once.
            return limit;
        case Kind::displayMath:
            widest = std::max(widest, b.formula ? b.contentWidth : b.text.naturalWidth);
            break;
        case Kind::table:
            widest = std::max(widest, b.contentWidth + 2);
            break;
        case Kind::quote:
            widest = std::max(widest, b.text.naturalWidth + 21);
            break;
        case Kind::listItem:
            widest = std::max(widest, b.indent + b.markerWidth + b.text.naturalWidth);
            break;
        default:
            widest = std::max(widest, b.text.naturalWidth);
            break;
        }
    }
    return std::min(limit, std::ceil(widest));
}
