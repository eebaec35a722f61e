/*
 * Turns Markdown text into a column of laid-out blocks, paints them and answers hit tests on them.
 * The constructor parses the text and builds styled runs once. A layout call then breaks the runs
 * into lines and stacks the blocks for one width, and painting, chip hits and code hits read the
 * geometry of the latest layout, so a layout has to come first. Runs holding formulas or chips
 * live as blocks of one hidden QTextDocument, while the others own a standalone QTextLayout.
 * Sideways scrolling and selection are state kept beside that geometry and change without a new
 * layout.
 */
#include "features/chat/ui/markdown/markdown_document.h"

#include "app_runtime.h"
#include "features/chat/ui/markdown/markdown_block.h"
#include "features/chat/ui/markdown/markdown_block_parser.h"
#include "features/chat/ui/markdown/markdown_inline.h"
#include "features/chat/ui/markdown/markdown_inline_object.h"
#include "features/chat/ui/tex/tex_fonts.h"
#include "features/chat/ui/tex/tex_formula.h"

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

namespace {

using Kind = MarkdownBlock::Kind;

constexpr qreal kDefaultSize = 14;
// Line heights are factors of the font size in pixels: body text of 14 px gets line boxes of 14 ×
// 1.5 = 21 px.
constexpr qreal kBodyLineHeight = 1.5;
constexpr qreal kHeadingLineHeight = 1.35;
constexpr qreal kCellLineHeight = 1.35;
constexpr qreal kCodeLineHeight = 1.45;
constexpr qreal kCodeSize = 12.5;
// Table columns share one fixed width whatever they hold. After the padding on both sides a cell
// has 72 - 2 × 8 = 56 px for its text, and longer text wraps.
constexpr qreal kColumnWidth = 72;
constexpr qreal kCellPadX = 8;
constexpr qreal kCellPadY = 5;
constexpr qreal kTableInset = 6;
// The background of code, quotes and table headers in a light palette; a dark palette uses its own
// primarySoft instead.
const QColor kLightTint = QColor::fromRgba(0xFFF1F3F7);
const QColor kEmphasis = QColor::fromRgba(0xFF5A6B7B);

const QStringList& codeFamilies()
{
    // The order matters: Qt tries the families from first to last, for a missing font as well as
    // for a missing character.
    static const QStringList families { QStringLiteral("Consolas"), QStringLiteral("Menlo"),
        QStringLiteral("Courier New"), QStringLiteral("monospace"), QStringLiteral("NotoSansSC"),
        QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans CJK SC") };
    return families;
}

// Line breaks inside a run stay inside its block: a paragraph separator would start a new one.
QString inBlock(QString text)
{
    // One character replaces one character, so offsets into a run's text are also valid offsets
    // into the Markdown source it came from. Code selection depends on this.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

QColor withAlpha(QColor c, qreal alpha)
{
    // The factor multiplies the alpha the colour already has: a colour at 0.5 with a factor of 0.3
    // ends at 0.15.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// A document layout that lays nothing out itself: every text block is laid out and drawn by
// MarkdownDocument, which only needs the document for its inline objects.
class InertLayout : public QAbstractTextDocumentLayout {
public:
    InertLayout(QTextDocument* doc, const std::vector<MarkdownInlineObject>* objects)
        : QAbstractTextDocumentLayout(doc)
        , objects_(objects)
    {
    }

    void draw(QPainter*, const PaintContext&) override { }
    int hitTest(const QPointF&, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame*) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock&) const override { return {}; }
    // Inserting text therefore triggers no layout work. Lines come into being when TextRun::lay
    // runs on the block's own QTextLayout.
    void documentChanged(int, int, int) override { }

    // The object's own split around the baseline: formulas sit on the baseline, chips are
    // centred on the text. (The base class puts everything above the baseline.)
    void resizeInlineObject(QTextInlineObject item, int posInDocument, const QTextFormat& format) override
    {
        QSizeF size;
        // QTextLayout asks for an object's size while it shapes a block of the document. The
        // handler finds the object through the index stored in the character's format, and the
        // object's measured width, ascent and descent go straight into the line.
        if (auto* handler = dynamic_cast<MarkdownObjectHandler*>(handlerForObject(format.objectType()))) {
            size = handler->intrinsicSize(document(), posInDocument, format);
            if (const MarkdownInlineObject* o = handler->objectFor(format)) {
                item.setWidth(size.width());
                item.setAscent(o->ascent);
                item.setDescent(o->descent);
                return;
            }
        }
        // An object character without a known handler or object takes no room in the line.
        item.setWidth(0);
        item.setAscent(0);
        item.setDescent(0);
    }

private:
    const std::vector<MarkdownInlineObject>* objects_;
};

// One run of styled text: a block of the document, laid out line by line with our own line
// heights (the line box is the font size times the line height, the text centred in it).
struct TextRun {
    std::unique_ptr<QTextLayout> owned; // runs without formulas or chips need no document
    // Points either into owned or to a layout that belongs to the document. Moving a run keeps it
    // valid, because owned holds its layout on the heap and the move doesn't relocate it.
    QTextLayout* layout = nullptr;
    QString text;
    QColor color;
    // The block number in the document, which the run's inline objects carry too. Standalone runs
    // have a negative number, so a search for objects by this number finds none for them.
    int docBlock = -1;
    qreal lineBox = 0;
    // The run's own font: a line holding only a formula or chip still sits where text would.
    qreal strutAscent = 0;
    qreal strutDescent = 0;
    bool wrap = true;
    bool center = false;
    // Struck-through ranges, drawn by us: Qt leaves the line out for some runs of Latin text.
    std::vector<std::pair<int, int>> strikes;
    // Distance from the baseline up to the strike line.
    qreal strikeAbove = 0;
    qreal strikeWidth = 1;
    QColor strikeColor;
    qreal height = 0;
    // Width of the widest line as last laid out, without the unused room to its right. idealWidth
    // builds on it.
    qreal naturalWidth = 0;
    int lines = 0;
    // Negative until the first layout. Real widths are raised to at least 1, so the first call to
    // lay can't mistake this for a cached result.
    qreal laidWidth = -1;

    bool valid() const { return layout != nullptr; }

    // Breaks the run into lines for a width and returns the total height. The last width is
    // remembered, so asking again for the same one costs nothing; text and fonts must therefore
    // stay unchanged once the run is built.
    qreal lay(qreal width)
    {
        if (!layout)
            return 0;
        // Callers subtract paddings and indents first, which can leave a negative width in a very
        // narrow view.
        width = std::max<qreal>(width, 1);
        if (width == laidWidth)
            return height;
        laidWidth = width;
        QTextOption option = layout->textOption();
        option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout->setTextOption(option);
        layout->beginLayout();
        qreal y = 0;
        naturalWidth = 0;
        lines = 0;
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            // Without wrapping the line gets a practically unlimited width, so long text stays on
            // one line.
            line.setLineWidth(wrap ? width : 1e6);
            const qreal ascent = std::max(line.ascent(), strutAscent);
            const qreal natural = ascent + std::max(line.descent(), strutDescent);
            // The box grows when the content is taller than the line height allows. With a line
            // box of 21, an ascent of 15 and a descent of 4, the natural height is 19 and 1 px is
            // left above and below; a formula needing 30 px makes the box 30 px high.
            const qreal box = std::max(lineBox, natural);
            const qreal textWidth = line.naturalTextWidth();
            // Text as wide as the run or wider stays at the left edge, so centring can't push its
            // start out of view.
            const qreal x = center && textWidth < width ? (width - textWidth) / 2 : 0;
            // QTextLine puts its baseline at its top plus its own ascent.
            line.setPosition(QPointF(x, y + (box - natural) / 2 + ascent - line.ascent()));
            y += box;
            naturalWidth = std::max(naturalWidth, textWidth);
            ++lines;
        }
        layout->endLayout();
        height = y;
        return height;
    }
};

struct Block {
    Kind kind = Kind::paragraph;
    qreal spaceAbove = 0;
    qreal spaceBelow = 0;
    // The space above is not part of the box, so this is where the background or the first line
    // begins.
    qreal y = 0; // top of the block's box
    qreal h = 0;
    TextRun text;
    qreal markerWidth = 0; // list items: the marker (in source) is drawn on the first line
    qreal indent = 0;
    int cols = 0;
    int rows = 0;
    std::vector<TextRun> cells;
    std::vector<qreal> rowHeights;
    std::optional<TexFormula> formula;
    bool formulaFailed = false;
    // Set for tables and typeset formulas. It stays 0 for other blocks, which also keeps their
    // scroll offset at 0.
    qreal contentWidth = 0;
    qreal viewportX = 0;
    qreal viewportWidth = 0;
    qreal scrollX = 0;
    // Holds the code of a code block, the TeX of a display formula or the marker of a list item,
    // and is empty for the other kinds.
    QString source;
    // A formula that could not be typeset is shown as wrapped text, so it has nothing to scroll.
    bool scrollable() const { return kind == Kind::table || (kind == Kind::displayMath && formula); }
};

struct ChipHit {
    // Because the scroll offset is left out, scrolling a table needs no new collection of chips;
    // citationAt applies the offset when it tests a point.
    QRectF rect; // document coordinates, before the block's own scroll
    int block = -1;
    qint64 citation = 0;
};

} // namespace

struct MarkdownDocument::Impl {
    QString content;
    MarkdownStyle base;
    AppPalette palette;
    qreal baseSize = kDefaultSize;
    QColor baseColor;
    QStringList families;
    // Formats in the document refer to these by index, and the layout and its handler keep a
    // pointer to this vector. Objects are appended during the build and must keep their order
    // afterwards.
    std::vector<MarkdownInlineObject> objects;
    // Declared after objects so that it is destroyed before them, since its layout holds a pointer
    // to that vector. The blocks come later still and go first, as their runs may point to layouts
    // inside the document.
    std::unique_ptr<QTextDocument> doc;
    QTextCursor cursor;
    bool firstRun = true;
    std::vector<Block> blocks;
    // The whole-pixel width of the last layout, or -1 before the first one.
    qreal width = -1;
    qreal height = 0;
    QHash<qint64, qreal> heights;
    std::vector<ChipHit> chips;
    // The selection is a block index and two offsets into that block's text. The anchor may lie
    // behind the position, so readers take the smaller one as the start.
    int selBlock = -1;
    int selAnchor = 0;
    int selPos = 0;

    void build();
    QFont fontFor(qreal px, int weight, const QStringList& fams) const;
    struct FontSet {
        QFont font;
        QFontMetricsF metrics { QFont() };
        QTextCharFormat format;
    };
    quint32 familiesKey = 0;
    int standaloneRuns = 0;
    const FontSet& fontSet(qreal px, int weight, bool code) const;
    void finishRun(TextRun& run, const FontSet& fonts, qreal lineHeight, const QColor& color);
    TextRun addRun(const QList<InlineSpan>& spans, qreal px, int weight, qreal lineHeight);
    TextRun addPlainRun(const QString& text, const FontSet& fonts, const QColor& color, qreal px, qreal lineHeight);
    void ensureDocument();
    void startBlock();
    std::optional<TexFormula> mathBlock(const QString& source, bool display) const;
    TexFormula::Style formulaStyle(bool display) const;
    void layoutAt(qreal w);
    void collectChips(const TextRun& run, QPointF at, int block);
    void paintRun(QPainter* p, const TextRun& run, QPointF at, const QRectF& clip, int block) const;
};

// Parses and builds the runs but lays nothing out: the width is -1 and the height 0 until the
// first layout call.
MarkdownDocument::MarkdownDocument(const QString& content, const MarkdownStyle& baseStyle)
    : d(std::make_unique<Impl>())
{
    d->content = content;
    d->base = baseStyle;
    d->build();
}

MarkdownDocument::~MarkdownDocument() = default;

const QString& MarkdownDocument::content() const
{
    return d->content;
}

const MarkdownStyle& MarkdownDocument::baseStyle() const
{
    return d->base;
}

bool MarkdownDocument::isEmpty() const
{
    return d->blocks.empty();
}

bool MarkdownDocument::isStale() const
{
    // Colours are fixed in the formats and objects at build time. A palette change can't be
    // repainted into them, so a stale document has to be built anew.
    return AppRuntime::palette() != d->palette;
}

QFont MarkdownDocument::Impl::fontFor(qreal px, int weight, const QStringList& fams) const
{
    QFont font;
    font.setFamilies(fams);
    // Sizes can be fractions, such as 12.5 for code, which QFont's own whole-number setPixelSize
    // can't hold.
    TexFonts::setPixelSizeF(font, px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

void MarkdownDocument::Impl::startBlock()
{
    // A new QTextDocument already contains one empty block, and the first run fills it. Inserting
    // a block there as well would leave an empty one in front.
    if (firstRun)
        firstRun = false;
    else
        cursor.insertBlock();
}

TexFormula::Style MarkdownDocument::Impl::formulaStyle(bool display) const
{
    // A formula follows the view's base style, never the block it sits in.
    TexFormula::Style s;
    // Display formulas are 1 px larger than the text: 15 with the default size of 14.
    s.fontSize = base.fontSize.value_or(kDefaultSize) + (display ? 1 : 0);
    s.color = baseColor;
    s.textFamilies = families;
    return s;
}

// Returns nothing when the source can't be typeset. Both callers then show the normalised source
// as text instead.
std::optional<TexFormula> MarkdownDocument::Impl::mathBlock(const QString& source, bool display) const
{
    return TexFormula::typeset(MarkdownInline::_normalizeLatex(source),
        display ? TexFormula::MathStyle::display : TexFormula::MathStyle::text, formulaStyle(display));
}

const MarkdownDocument::Impl::FontSet& MarkdownDocument::Impl::fontSet(qreal px, int weight, bool code) const
{
    // Shared by every document: a conversation uses the same few fonts in every message.
    static QHash<quint64, std::shared_ptr<FontSet>> fontSets;
    // Packs what tells fonts apart into one number: the families' hash in the upper 32 bits, the
    // size in 1/64 px from bit 12, the weight from bit 1 and the code flag in bit 0. For 12.5 px
    // the size part is 800. Weights go up to 1000, which shifted by one is 2000 and stays below
    // bit 12.
    const quint64 key = (quint64(familiesKey) << 32) ^ (quint64(std::lround(px * 64)) << 12) ^ (quint64(weight) << 1)
        ^ quint64(code);
    auto it = fontSets.find(key);
    if (it == fontSets.end()) {
        auto set = std::make_shared<FontSet>();
        set->font = fontFor(px, weight, code ? codeFamilies() : families);
        set->metrics = QFontMetricsF(set->font);
        // Writes all font properties into the format, so text inserted into the document doesn't
        // depend on the document's default font.
        set->format.setFont(set->font, QTextCharFormat::FontPropertiesAll);
        it = fontSets.insert(key, std::move(set));
    }
    // The set sits behind a shared pointer and entries are not removed, so the reference stays
    // valid when the hash grows. addRun relies on that, since it holds one set while asking for
    // others.
    return **it;
}

void MarkdownDocument::Impl::finishRun(TextRun& run, const FontSet& fonts, qreal lineHeight, const QColor& color)
{
    // Both callers set lineBox themselves from the size and this factor; here the run gets its
    // font-dependent measures and colours.
    Q_UNUSED(lineHeight)
    run.strutAscent = fonts.metrics.ascent();
    run.strutDescent = fonts.metrics.descent();
    run.strikeAbove = fonts.metrics.strikeOutPos();
    // Some fonts report a line thinner than a pixel, which would come out faint.
    run.strikeWidth = std::max<qreal>(1, fonts.metrics.lineWidth());
    run.strikeColor = color;
    run.color = color;
}

// Makes a run without inline markup, for code and for the source of a failed formula. The text is
// used as it stands, so characters with a meaning in Markdown show literally.
TextRun MarkdownDocument::Impl::addPlainRun(const QString& text, const FontSet& fonts, const QColor& color, qreal px,
    qreal lineHeight)
{
    TextRun run;
    run.text = inBlock(text);
    run.owned = std::make_unique<QTextLayout>(run.text, fonts.font);
    run.layout = run.owned.get();
    finishRun(run, fonts, lineHeight, color);
    run.lineBox = px * lineHeight;
    return run;
}

// Builds a run from inline spans in two steps. The spans first become pieces of text with formats;
// then the pieces go into the shared document if there was an inline object among them, or else
// into a cheaper standalone layout. That choice can't be made earlier, because an object may come
// last.
TextRun MarkdownDocument::Impl::addRun(const QList<InlineSpan>& spans, qreal px, int weight, qreal lineHeight)
{
    const FontSet& fonts = fontSet(px, weight, false);
    // Height of the text's middle above the baseline: an ascent of 15 and a descent of 4 give 5.5.
    // Chips are centred on it.
    const qreal middle = (fonts.metrics.ascent() - fonts.metrics.descent()) / 2;
    struct Piece {
        QString text;
        QTextCharFormat format;
        bool plain = false;
    };
    std::vector<Piece> pieces;
    pieces.reserve(size_t(spans.size()));
    std::vector<std::pair<int, int>> struck;
    // Objects from this index on belong to the run being built.
    const size_t firstObject = objects.size();
    int pos = 0;
    QString text;
    // Adds an object and the single placeholder character that stands for it. The position and the
    // index must be taken before the vector and the text grow, as they describe the place the
    // object is about to fill.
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
    for (const InlineSpan& span : spans) {
        if (span.kind == InlineSpan::Kind::formula) {
            if (span.formula.isEmpty())
                continue;
            auto formula = mathBlock(span.formula, false);
            if (!formula) {
                // Shown as its source in the formula's style.
                const TexFormula::Style fs = formulaStyle(false);
                // Uses the formula's size and the base weight, so inside a heading the source
                // doesn't turn large and bold.
                QTextCharFormat f = fontSet(fs.fontSize, base.weight, false).format;
                f.setForeground(fs.color);
                const QString source = inBlock(MarkdownInline::_normalizeLatex(span.formula));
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
            // Chips are 3 px smaller than the text around them, 11 for 14, but not below 6.
            const FontSet& chipFonts = fontSet(std::max<qreal>(px - 3, 6), QFont::Bold, false);
            o.font = chipFonts.font;
            o.foreground = palette.primary;
            o.background = withAlpha(palette.primary, 0.14);
            const qreal h = chipFonts.metrics.ascent() + chipFonts.metrics.descent() + 2 * MarkdownInlineObject::kChipPadY;
            // The margin on both sides counts as part of the object's width, so it keeps
            // neighbouring text away and also belongs to the area that reacts to a click.
            o.width = chipFonts.metrics.horizontalAdvance(o.label)
                + 2 * (MarkdownInlineObject::kChipPadX + MarkdownInlineObject::kChipMargin);
            // Splits the height so that the chip's middle meets the text's middle. With a middle
            // of 5.5 and a height of 18 the ascent is 14.5 and the descent 3.5, and half their
            // difference is 5.5 again.
            o.ascent = middle + h / 2;
            o.descent = h / 2 - middle;
            addObject(std::move(o));
            continue;
        }
        Piece piece;
        piece.text = inBlock(span.text);
        piece.format = fonts.format;
        piece.format.setForeground(baseColor);
        switch (span.mark) {
        case InlineSpan::Mark::plain:
            // Plain pieces need no format range in a standalone layout: its font and the pen set
            // by paintRun already give the right look. In the document they are still inserted
            // with their format.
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
            piece.format.setForeground(kEmphasis);
            break;
        case InlineSpan::Mark::strike:
            // The range counts from the start of the run, in the same units as object positions.
            // The piece itself stays plain because paintRun draws the line.
            struck.emplace_back(pos, pos + int(piece.text.size()));
            piece.plain = true;
            break;
        case InlineSpan::Mark::highlight:
            piece.format.setFontWeight(QFont::DemiBold);
            piece.format.setBackground(withAlpha(palette.primary, 0.16));
            break;
        case InlineSpan::Mark::code:
            // Replaces the whole format, families included, with the monospaced one, so the colour
            // has to be set again after it.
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
    if (objects.size() > firstObject) {
        // Formulas and chips sit in the text through the document's object interface.
        ensureDocument();
        startBlock();
        for (const Piece& piece : pieces)
            cursor.insertText(piece.text, piece.format);
        // The layout belongs to the document's block and the run merely borrows it. Later runs are
        // added behind it as blocks of their own.
        run.layout = cursor.block().layout();
        run.docBlock = cursor.blockNumber();
        // The block number is known only now that the text is in, so the objects get it
        // afterwards. collectChips and visibleText find them by it.
        for (size_t i = firstObject; i < objects.size(); ++i)
            objects[i].docBlock = run.docBlock;
    } else {
        run.owned = std::make_unique<QTextLayout>(text, fonts.font);
        QList<QTextLayout::FormatRange> ranges;
        // Start of the current piece in the joined text. Plain pieces move it on too, or the
        // ranges behind them would shift to the left.
        int at = 0;
        for (const Piece& piece : pieces) {
            if (!piece.plain)
                ranges.append({ at, int(piece.text.size()), piece.format });
            at += int(piece.text.size());
        }
        if (!ranges.isEmpty())
            run.owned->setFormats(ranges);
        run.layout = run.owned.get();
        // Counts down from -1, so standalone runs built here have numbers of their own and can't
        // meet a block of the document.
        run.docBlock = -1 - int(standaloneRuns++);
    }
    finishRun(run, fonts, lineHeight, baseColor);
    run.lineBox = px * lineHeight;
    run.strikes = std::move(struck);
    return run;
}

// Creates the hidden document when the first run with an object needs it; text without formulas or
// chips goes without. The handler is registered before anything is inserted, so it is known by the
// time a line holding an object is laid out.
void MarkdownDocument::Impl::ensureDocument()
{
    if (doc)
        return;
    doc = std::make_unique<QTextDocument>();
    // Nothing is ever undone here, so the history would be wasted memory.
    doc->setUndoRedoEnabled(false);
    auto* layout = new InertLayout(doc.get(), &objects);
    layout->registerHandler(MarkdownObjectHandler::kObjectType, new MarkdownObjectHandler(&objects, layout));
    doc->setDocumentLayout(layout);
    cursor = QTextCursor(doc.get());
}

// Fixes palette, colour, size and families first, because the runs below copy them, and then turns
// each parsed block into a Block. It runs once, from the constructor.
void MarkdownDocument::Impl::build()
{
    palette = AppRuntime::palette();
    baseSize = base.fontSize.value_or(kDefaultSize);
    baseColor = base.color.value_or(palette.textPrimary);
    families = base.fontFamilies.isEmpty() ? QApplication::font().families() : base.fontFamilies;
    if (families.isEmpty())
        families = QStringList { QApplication::font().family() };
    // Gives Chinese, Japanese and Korean characters a font to fall back on when the chosen
    // families have none.
    if (!families.contains(QStringLiteral("Noto Sans CJK SC")))
        families.append(QStringLiteral("Noto Sans CJK SC"));
    // Has to follow the last change to the list and precede the first fontSet call, since the key
    // decides which shared fonts this document gets.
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
            b.source = mb.text;
            b.text = addPlainRun(mb.text, fontSet(kCodeSize, QFont::Normal, true), palette.textPrimary, kCodeSize,
                kCodeLineHeight);
            break;
        }
        case Kind::displayMath:
            b.spaceAbove = b.spaceBelow = 6;
            b.source = mb.text;
            // The continue goes on with the next parsed block and skips the push_back at the end,
            // so text made up solely of such blocks counts as empty.
            if (mb.text.isEmpty())
                continue; // consumes its lines, shows nothing
            b.formula = mathBlock(mb.text, true);
            if (!b.formula) {
                b.formulaFailed = true;
                const TexFormula::Style fs = formulaStyle(true);
                b.text = addPlainRun(MarkdownInline::_normalizeLatex(mb.text), fontSet(fs.fontSize, base.weight, false),
                    fs.color, fs.fontSize, kBodyLineHeight);
                b.text.center = true;
            }
            break;
        case Kind::rule:
            b.spaceAbove = b.spaceBelow = 8;
            break;
        case Kind::heading:
            // A heading that opens the text gets no space above, so it starts flush with the top.
            b.spaceAbove = mb.firstLine ? 0 : 10;
            b.spaceBelow = 4;
            // Levels from 4 up share the smallest size: level 1 gives 21, level 4 and level 6 both
            // give 15.
            b.text = addRun(MarkdownInline::_inline(mb.text), headingSizes[std::clamp(mb.level, 1, 4) - 1], QFont::Bold,
                kHeadingLineHeight);
            break;
        case Kind::table: {
            b.spaceAbove = b.spaceBelow = 6;
            // The widest row sets the number of columns. Shorter rows are filled up with empty
            // cells, so the cell at row r and column c is found at r × cols + c.
            int cols = 0;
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
            // Nested items move right by 6 px for each indent unit: an indent of 2 gives 6 × 2 + 4
            // = 16 px before the marker.
            b.indent = 6.0 * mb.indent + 4;
            // Numbers need more room than bullets. The text starts behind this width on all its
            // lines, so wrapped lines hang beside the marker.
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

// Stacks all blocks from top to bottom for one width. Each run must be laid before its chips are
// collected, because their places come from its lines.
void MarkdownDocument::Impl::layoutAt(qreal w)
{
    width = w;
    chips.clear();
    qreal y = 0;
    // The gap is the sum of both spaces, not the larger one: a paragraph with 2 below followed by
    // code with 6 above leaves 8 px.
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
            // Code has 10 px of padding on each side, which paint and codeHit apply as the same
            // offset.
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
            // The text loses 21 px: the 3 px bar, 10 px to its right and 8 px at the right edge.
            // The 12 px added to the height are 6 above and 6 below.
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
            // Rows are measured first, as the chips below need the final row heights. A row is as
            // high as its tallest cell plus the padding.
            b.rowHeights.assign(size_t(b.rows), 0);
            for (int r = 0; r < b.rows; ++r)
                for (int c = 0; c < b.cols; ++c) {
                    const qreal h = b.cells[size_t(r * b.cols + c)].lay(kColumnWidth - 2 * kCellPadX);
                    b.rowHeights[size_t(r)] = std::max(b.rowHeights[size_t(r)], h + 2 * kCellPadY);
                }
            qreal tableH = 0;
            for (qreal h : b.rowHeights)
                tableH += h;
            // Three columns give 3 × 72 + 2 × 6 = 228 px. What exceeds the viewport, which is the
            // width less the 1 px frame on both sides, is reached by scrolling.
            b.contentWidth = b.cols * kColumnWidth + 2 * kTableInset;
            b.viewportX = 1;
            b.viewportWidth = std::max<qreal>(0, w - 2);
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
        // A wider view may leave less to scroll than before, so the old offset is pulled back into
        // range and no gap opens at the right.
        b.scrollX = std::clamp<qreal>(b.scrollX, 0, std::max<qreal>(0, b.contentWidth - b.viewportWidth));
        y += b.h;
        prevBelow = b.spaceBelow;
    }
    // The last block's space below counts as well, so documents stacked under one another keep
    // their distance.
    height = blocks.empty() ? 0 : y + prevBelow;
}

// Records the clickable rectangles of a run's chips, where at is the run's top left corner in
// document coordinates. A run without objects matches nothing and adds none.
void MarkdownDocument::Impl::collectChips(const TextRun& run, QPointF at, int block)
{
    if (!run.layout)
        return;
    for (const MarkdownInlineObject& o : objects) {
        if (o.kind != MarkdownInlineObject::Kind::chip || o.docBlock != run.docBlock)
            continue;
        const QTextLine line = run.layout->lineForTextPosition(o.posInBlock);
        if (!line.isValid())
            continue;
        const qreal x = line.cursorToX(o.posInBlock);
        // The line's own position already contains the centring in its box, so the baseline found
        // here is the one the chip is painted on.
        const qreal baseline = line.y() + line.ascent();
        chips.push_back({ QRectF(at.x() + x, at.y() + baseline - o.ascent, o.width, o.ascent + o.descent), block,
            o.citation });
    }
}

qreal MarkdownDocument::layout(qreal width)
{
    // Widths are cut to whole pixels, so tiny changes while resizing don't lay the text out again:
    // 300.2 and 300.7 both become 300.
    width = std::max<qreal>(1, std::floor(width));
    if (width != d->width)
        d->layoutAt(width);
    return d->height;
}

// A width not seen before causes a real layout and leaves the document laid out at that width,
// whereas a remembered height leaves the geometry alone. Call layout with the width to be painted
// before painting or hit testing.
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
    // Dragging a window edge asks for many widths, so the store is emptied once it has more than
    // 16 entries. The heights themselves don't go out of date, because the content is fixed after
    // the build.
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

// Finds the smallest width that shows the text with the same line breaks as at the limit, so a
// bubble can shrink around short text. It leaves the document laid out at the limit, not at the
// width it returns.
qreal MarkdownDocument::idealWidth(qreal limit)
{
    layout(limit);
    qreal widest = 0;
    for (const Block& b : d->blocks) {
        switch (b.kind) {
        // Code backgrounds and rules span the full width, so a single one of them settles the
        // answer.
        case Kind::code:
        case Kind::rule:
            return limit;
        case Kind::displayMath:
            widest = std::max(widest, b.formula ? b.contentWidth : b.text.naturalWidth);
            break;
        case Kind::table:
            widest = std::max(widest, b.contentWidth + 2);
            break;
        case Kind::quote:
            // The 21 px are what layoutAt takes from a quote's text width; both places must change
            // together.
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
    // Rounded up because layout rounds down: text 100.2 px wide needs 101, as a layout at 100
    // would wrap its last word.
    return std::min(limit, std::ceil(widest));
}

void MarkdownDocument::Impl::paintRun(QPainter* p, const TextRun& run, QPointF at, const QRectF& clip, int block) const
{
    if (!run.layout)
        return;
    QList<QTextLayout::FormatRange> selections;
    // The comparison is by block. In a table all cells share one block index, so offsets there
    // would apply to each cell alike; codeHit yields positions in code blocks.
    if (block == selBlock && selAnchor != selPos) {
        QTextLayout::FormatRange r;
        r.start = std::min(selAnchor, selPos);
        r.length = std::abs(selPos - selAnchor);
        r.format.setBackground(withAlpha(palette.primary, 0.3));
        selections.append(r);
    }
    p->setPen(run.color);
    run.layout->draw(p, at, selections, clip.isNull() ? QRectF() : clip);
    for (const auto& [from, to] : run.strikes) {
        // A struck range can wrap over several lines, so each line draws the part that overlaps
        // its own text.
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
            // In right-to-left text the end can lie to the left of the start, hence the minimum
            // and the absolute width.
            p->fillRect(QRectF(at.x() + std::min(x0, x1), top, std::abs(x1 - x0), thickness), run.strikeColor);
        }
    }
}

// Paints with the document's top left corner at origin. The clip rectangle is in document
// coordinates and leaves out whole blocks outside it; a null one paints everything.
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
        const QRectF box(origin.x(), origin.y() + b.y, d->width, b.h);
        if (clipped && (b.y > clipRect.bottom() || b.y + b.h < clipRect.top()))
            continue;
        // Text layouts draw in the painter's coordinates, so the clip has to move by the origin
        // before they get it.
        const QRectF visible = clipped ? clipRect.translated(origin) : QRectF();
        switch (b.kind) {
        case Kind::code: {
            QPainterPath shape;
            shape.addRoundedRect(box, 8, 8);
            p->fillPath(shape, tint);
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
            d->paintRun(p, b.text, box.topLeft() + QPointF(13, 6), visible, int(i));
            break;
        case Kind::listItem:
            // Without lines there is no baseline to put the marker on, and lineAt(0) would ask for
            // a line that doesn't exist.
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
                // A formula that fits is centred; a wider one starts at the left and moves by its
                // scroll offset. The clip to the box hides what sticks out.
                const qreal x = free > 0 ? free / 2 : -b.scrollX;
                p->save();
                p->setClipRect(box);
                b.formula->paint(p, QPointF(box.left() + x, box.top() + b.formula->ascent()), d->baseColor);
                p->restore();
                if (free < 0) {
                    // A thin bar tells that the formula goes on to the side.
                    const qreal track = box.width();
                    // The thumb covers the same share of the track as the view does of the
                    // formula: with 200 px shown of 400 it is 100 px long, and at the full offset
                    // of 200 it starts at 100 and ends at the right edge. It doesn't get shorter
                    // than 24 px.
                    const qreal thumb = std::max<qreal>(24, track * track / b.contentWidth);
                    const qreal pos = (track - thumb) * b.scrollX / (b.contentWidth - track);
                    QPainterPath bar;
                    // The bar is drawn after the clip is lifted and reaches from 2 to 5 px below
                    // the box, which fits into the 6 px of space below a formula.
                    bar.addRoundedRect(QRectF(box.left() + pos, box.bottom() + 2, thumb, 3), 1.5, 1.5);
                    p->fillPath(bar, withAlpha(pal.textSecondary, 0.45));
                }
            } else {
                d->paintRun(p, b.text, box.topLeft(), visible, int(i));
            }
            break;
        case Kind::table: {
            QPainterPath frame;
            // Moving the outline in by half a pixel puts the 1 px pen fully inside the box.
            frame.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p->setPen(QPen(pal.outline, 1));
            p->setBrush(Qt::NoBrush);
            p->drawPath(frame);
            p->save();
            QPainterPath inner;
            inner.addRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
            // Scrolled cells and grid lines are cut at the inside of the rounded frame, so they
            // can't run over it.
            p->setClipPath(inner);
            const qreal left = box.left() + 1 + kTableInset - b.scrollX;
            qreal ry = box.top() + 1 + kTableInset;
            const qreal tableW = b.cols * kColumnWidth;
            for (int r = 0; r < b.rows; ++r) {
                const qreal rh = b.rowHeights[size_t(r)];
                if (r == 0)
                    p->fillRect(QRectF(left, ry, tableW, rh), tint);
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
                // The closing line is pulled up by one pixel: with the bottom at 100 it fills 99
                // to 100 and stays inside the grid. The last vertical line does the same.
                p->fillRect(QRectF(left, std::min(y, bottom - 1), tableW, 1), pal.outline);
                if (r < b.rows)
                    y += b.rowHeights[size_t(r)];
            }
            for (int c = 0; c <= b.cols; ++c)
                p->fillRect(QRectF(std::min(left + c * kColumnWidth, left + tableW - 1), top, 1, bottom - top), pal.outline);
            p->restore();
            // The bar stays in place while the cells move, so it is drawn after the restore and
            // without the scroll offset, 4 px in from each side.
            if (b.contentWidth > b.viewportWidth) {
                const qreal track = b.viewportWidth - 8;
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
        // The stored rectangles are unscrolled, so the chip is moved left by its block's offset to
        // where it is seen.
        const qreal dx = chip.block >= 0 ? d->blocks[size_t(chip.block)].scrollX : 0;
        if (chip.rect.translated(-dx, 0).contains(pos))
            return chip.citation;
    }
    return std::nullopt;
}

int MarkdownDocument::scrollableAt(QPointF pos) const
{
    for (size_t i = 0; i < d->blocks.size(); ++i) {
        const Block& b = d->blocks[i];
        // A table or formula that fits is passed over, so the caller gets -1 and can use the
        // movement for something else.
        if (!b.scrollable() || b.contentWidth <= b.viewportWidth)
            continue;
        if (pos.y() >= b.y && pos.y() < b.y + b.h)
            return int(i);
    }
    return -1;
}

// Moves a block sideways within its range and tells whether it moved. At either end, or for an
// unknown index, the result is false and no repaint is needed.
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

// Finds the code block and text offset at a point. With clamp a point outside still gives the
// nearest end or line, which suits a drag that leaves the block; pass only along with it, since
// otherwise the first laid-out code block answers.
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
        // Above the text means its start, and below the last line means the end of the code.
        if (local.y() < 0)
            return CodeHit { int(i), 0 };
        if (local.y() >= b.text.height)
            return CodeHit { int(i), int(b.source.size()) };
        for (int l = 0; l < layout->lineCount(); ++l) {
            const QTextLine line = layout->lineAt(l);
            // Lines are tested from the top, so a point in the gap between two lines goes to the
            // lower one. The last line takes whatever is left.
            if (local.y() < line.y() + line.height() || l == layout->lineCount() - 1)
                return CodeHit { int(i), line.xToCursor(local.x()) };
        }
    }
    return std::nullopt;
}

// Stores the values unchecked, so they should come from codeHit on this same document. The
// selection shows at the next paint.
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
    // Reads the source rather than the run's text, so copied code has normal newlines instead of
    // line separators. The offsets fit both.
    const QString& code = d->blocks[size_t(d->selBlock)].source;
    const int from = std::min(d->selAnchor, d->selPos);
    return code.mid(from, std::abs(d->selPos - d->selAnchor));
}

QString MarkdownDocument::codeText(int block) const
{
    if (block < 0 || size_t(block) >= d->blocks.size())
        return QString();
    // The kind isn't checked: a list item would return its marker and a paragraph an empty string.
    return d->blocks[size_t(block)].source;
}

int MarkdownDocument::codeBlockCount() const
{
    return int(std::count_if(d->blocks.begin(), d->blocks.end(), [](const Block& b) { return b.kind == Kind::code; }));
}

// Copies each block's geometry as of the last layout. A table reports 0 lines, because its text is
// in the cells and not in the block's own run.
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

QString MarkdownDocument::visibleText() const
{
    QStringList parts;
    auto runText = [this](const TextRun& run) {
        if (!run.layout)
            return QString();
        QString text = run.text;
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        // Objects show as their formula source or chip number.
        QString out;
        // Counts the same UTF-16 units as addRun did, so it matches posInBlock. It has to move on
        // by one for a placeholder too, however long the text written in its place.
        int pos = 0;
        for (QChar c : text) {
            if (c == QChar::ObjectReplacementCharacter) {
                for (const MarkdownInlineObject& o : d->objects)
                    if (o.docBlock == run.docBlock && o.posInBlock == pos)
                        out += o.kind == MarkdownInlineObject::Kind::chip ? QLatin1Char('[') + o.label + QLatin1Char(']')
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
        // All cells are joined with bars in reading order; rows aren't separated from one another.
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
