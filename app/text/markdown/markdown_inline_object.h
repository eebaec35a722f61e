#pragma once

#include "text/tex/tex_formula.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTextObjectInterface>

#include <optional>
#include <vector>

// Something that sits on a line of running text: an inline formula or a citation chip.
struct MarkdownInlineObject {
    enum class Kind { formula, chip };

    Kind kind = Kind::formula;
    std::optional<TexFormula> formula;
    // Chip: the number shown, the number tapped, its font and colours.
    QString label;
    qint64 citation = 0;
    QFont font;
    QColor foreground;
    QColor background;
    // Extent on the line: width and the parts above and below the baseline.
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
    // Where it sits: the document block of its run and its position in that block.
    int docBlock = -1;
    int posInBlock = 0;

    static constexpr qreal kChipMargin = 2;
    static constexpr qreal kChipPadX = 5;
    static constexpr qreal kChipPadY = 1;
    static constexpr qreal kChipRadius = 8;
};

// The QTextObjectInterface through which formulas and chips are measured and drawn inside the
// text layouts of one Markdown document.
class MarkdownObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr int kObjectType = QTextFormat::UserObject + 19;
    static constexpr int kIndexProperty = QTextFormat::UserProperty + 19;

    MarkdownObjectHandler(const std::vector<MarkdownInlineObject>* objects, QObject* parent);

    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
        const QTextFormat& format) override;

    const MarkdownInlineObject* objectFor(const QTextFormat& format) const;

private:
    const std::vector<MarkdownInlineObject>* objects_;
};
