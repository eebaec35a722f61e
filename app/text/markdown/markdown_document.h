#pragma once

#include "text/markdown/markdown_style.h"
#include "theme/app_palette.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

// Model output turned into blocks of styled text, formulas, code, tables and rules, laid out at
// a width and painted with a QPainter. MarkdownView shows one; a list delegate can keep one per
// message and paint it directly. Built once from its inputs; colours come from the palette that
// was active then (isStale() says when the palette has changed since).
class MarkdownDocument {
public:
    MarkdownDocument(const QString& content, const MarkdownStyle& baseStyle);
    ~MarkdownDocument();
    MarkdownDocument(const MarkdownDocument&) = delete;
    MarkdownDocument& operator=(const MarkdownDocument&) = delete;

    const QString& content() const;
    const MarkdownStyle& baseStyle() const;
    bool isEmpty() const;
    bool isStale() const;

    // Lays the document out at `width` (no-op when already laid out there) and returns its height.
    qreal layout(qreal width);
    // The height at a width; remembers recent widths so asking again costs nothing.
    qreal heightForWidth(qreal width);
    qreal width() const;
    qreal height() const;
    // The widest line when nothing wraps, capped at `limit`: a bubble can shrink to its content.
    qreal idealWidth(qreal limit);

    // Paints the laid-out document with its top-left corner at `origin`. `clip` (in document
    // coordinates) limits the work to the visible part; an empty rectangle paints everything.
    void paint(QPainter* painter, QPointF origin, const QRectF& clip = QRectF()) const;

    // The citation chip under a point (document coordinates), if any.
    std::optional<qint64> citationAt(QPointF pos) const;

    // Blocks wider than the view (tables, display formulas) scroll sideways on their own.
    // Returns the block under a point that can scroll, or -1.
    int scrollableAt(QPointF pos) const;
    // Scrolls a block by dx pixels; returns whether its offset changed.
    bool scrollBy(int block, qreal dx);
    qreal scrollOffset(int block) const;

    // Code blocks hold selectable text. A selection is a code block and a range of positions.
    struct CodeHit {
        int block = -1;
        int position = 0;
    };
    std::optional<CodeHit> codeHit(QPointF pos, bool clampToBlock = false, int block = -1) const;
    void setSelection(int block, int anchor, int position);
    void clearSelection();
    bool hasSelection() const;
    QString selectedText() const;
    QString codeText(int block) const;
    int codeBlockCount() const;

    // For tests: where things ended up.
    struct BlockInfo {
        int kind = 0; // MarkdownBlock::Kind
        QRectF rect; // the block without its outer spacing
        qreal spaceAbove = 0;
        qreal spaceBelow = 0;
        qreal contentWidth = 0; // scrollable blocks: the full width of their content
        qreal indent = 0; // list items: the row's left indentation
        int lineCount = 0;
        bool formulaFailed = false;
    };
    std::vector<BlockInfo> blockInfo() const;
    // Every piece of visible text in order (formulas as their source), for tests and copying.
    QString visibleText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
