#pragma once

// What the building and the painting halves of MarkdownDocument share; not for other code.

#include "text/markdown/markdown_block.h"
#include "text/markdown/markdown_block_parser.h"
#include "text/markdown/markdown_document.h"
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

#include <memory>
#include <utility>
#include <vector>

namespace markdown_detail {

using Kind = MarkdownBlock::Kind;

constexpr qreal kDefaultSize = 14;
constexpr qreal kBodyLineHeight = 1.5;
constexpr qreal kHeadingLineHeight = 1.35;
constexpr qreal kCellLineHeight = 1.35;
constexpr qreal kCodeLineHeight = 1.45;
constexpr qreal kCodeSize = 12.5;
constexpr qreal kColumnWidth = 72;
constexpr qreal kCellPadX = 8;
constexpr qreal kCellPadY = 5;
constexpr qreal kTableInset = 6;
const QColor kLightTint = QColor::fromRgba(0xFFF1F3F7);
const QColor kEmphasis = QColor::fromRgba(0xFF5A6B7B);
// The slate emphasis colour reads well on light surfaces only; on a dark one it sinks into the
// background, so dark palettes use a lighter slate of the same hue.
const QColor kEmphasisOnDark = QColor::fromRgba(0xFFA9B8C8);

inline const QStringList& codeFamilies()
{
    static const QStringList families { QStringLiteral("Consolas"), QStringLiteral("Menlo"),
        QStringLiteral("Courier New"), QStringLiteral("monospace"), QStringLiteral("NotoSansSC"),
        QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC"),
        QStringLiteral("Noto Sans CJK SC") };
    return families;
}

// Line breaks inside a run stay inside its block: a paragraph separator would start a new one.
inline QString inBlock(QString text)
{
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

inline QColor withAlpha(QColor c, qreal alpha)
{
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
    void documentChanged(int, int, int) override { }

    // The object's own split around the baseline: formulas sit on the baseline, chips are
    // centred on the text. (The base class puts everything above the baseline.)
    void resizeInlineObject(QTextInlineObject item, int posInDocument, const QTextFormat& format) override
    {
        QSizeF size;
        if (auto* handler = dynamic_cast<MarkdownObjectHandler*>(handlerForObject(format.objectType()))) {
            size = handler->intrinsicSize(document(), posInDocument, format);
            if (const MarkdownInlineObject* o = handler->objectFor(format)) {
                item.setWidth(size.width());
                item.setAscent(o->ascent);
                item.setDescent(o->descent);
                return;
            }
        }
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
    QTextLayout* layout = nullptr;
    QString text;
    QColor color;
    int docBlock = -1;
    qreal lineBox = 0;
    // The run's own font: a line holding only a formula or chip still sits where text would.
    qreal strutAscent = 0;
    qreal strutDescent = 0;
    bool wrap = true;
    bool center = false;
    // Struck-through ranges, drawn by us: Qt leaves the line out for some runs of Latin text.
    std::vector<std::pair<int, int>> strikes;
    qreal strikeAbove = 0;
    qreal strikeWidth = 1;
    QColor strikeColor;
    qreal height = 0;
    qreal naturalWidth = 0;
    int lines = 0;
    qreal laidWidth = -1;
    // The chips of the run (their positions in the text) and, once laid out, where each sits:
    // x and baseline, or an invalid point when its line is gone. Read while the lines still hold
    // their glyphs, since a laid-out QTextLayout lets go of them and would shape its text again.
    std::vector<int> chipPositions;
    std::vector<QPointF> chipSpots;

    bool valid() const { return layout != nullptr; }

    qreal lay(qreal width)
    {
        if (!layout)
            return 0;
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
            line.setLineWidth(wrap ? width : 1e6);
            const qreal ascent = std::max(line.ascent(), strutAscent);
            const qreal natural = ascent + std::max(line.descent(), strutDescent);
            const qreal box = std::max(lineBox, natural);
            const qreal textWidth = line.naturalTextWidth();
            const qreal x = center && textWidth < width ? (width - textWidth) / 2 : 0;
            // QTextLine puts its baseline at its top plus its own ascent.
            line.setPosition(QPointF(x, y + (box - natural) / 2 + ascent - line.ascent()));
            y += box;
            naturalWidth = std::max(naturalWidth, textWidth);
            ++lines;
        }
        chipSpots.clear();
        for (const int at : chipPositions) {
            const QTextLine line = layout->lineForTextPosition(at);
            chipSpots.push_back(line.isValid() ? QPointF(line.cursorToX(at), line.y() + line.ascent())
                                               : QPointF(qQNaN(), qQNaN()));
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
    qreal contentWidth = 0;
    qreal viewportX = 0;
    qreal viewportWidth = 0;
    qreal scrollX = 0;
    QString source;
    bool scrollable() const { return kind == Kind::table || (kind == Kind::displayMath && formula); }
};

struct ChipHit {
    QRectF rect; // document coordinates, before the block's own scroll
    int block = -1;
    qint64 citation = 0;
};

} // namespace markdown_detail

using namespace markdown_detail;

struct MarkdownDocument::Impl {
    QString content;
    MarkdownStyle base;
    AppPalette palette;
    qreal baseSize = kDefaultSize;
    QColor baseColor;
    QStringList families;
    std::vector<MarkdownInlineObject> objects;
    std::unique_ptr<QTextDocument> doc;
    QTextCursor cursor;
    bool firstRun = true;
    std::vector<Block> blocks;
    qreal width = -1;
    qreal height = 0;
    QHash<qint64, qreal> heights;
    std::vector<ChipHit> chips;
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
    TextRun addPlainRun(
        const QString& text, const FontSet& fonts, const QColor& color, qreal px, qreal lineHeight);
    void ensureDocument();
    void startBlock();
    std::optional<TexFormula> mathBlock(const QString& source, bool display) const;
    TexFormula::Style formulaStyle(bool display) const;
    void layoutAt(qreal w);
    void collectChips(const TextRun& run, QPointF at, int block);
    void paintRun(QPainter* p, const TextRun& run, QPointF at, const QRectF& clip, int block) const;
};
