/*
 * Measures and draws the formulas and citation chips that stand as objects in running text. A text
 * format carries just an index into a vector the handler borrows, and sizing and drawing both look
 * the entry up through it. The vector has to outlive the handler.
 */
#include "text/markdown/markdown_inline_object.h"

#include <QPainter>
#include <QPainterPath>

MarkdownObjectHandler::MarkdownObjectHandler(
    const std::vector<MarkdownInlineObject>* objects, QObject* parent)
    : QObject(parent)
    , objects_(objects)
{
}

const MarkdownInlineObject* MarkdownObjectHandler::objectFor(const QTextFormat& format) const
{
    bool ok = false;
    const int index = format.property(kIndexProperty).toInt(&ok);
    // A format without the property fails toInt(), so it is refused instead of being taken for
    // object 0.
    if (!ok || index < 0 || size_t(index) >= objects_->size())
        return nullptr;
    return &(*objects_)[size_t(index)];
}

QSizeF MarkdownObjectHandler::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const MarkdownInlineObject* o = objectFor(format);
    return o ? QSizeF(o->width, o->ascent + o->descent) : QSizeF();
}

void MarkdownObjectHandler::drawObject(
    QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format)
{
    const MarkdownInlineObject* o = objectFor(format);
    if (!o)
        return;
    // rect spans the object's ascent and descent as set when it was measured.
    const qreal baseline = rect.top() + o->ascent;
    if (o->kind == MarkdownInlineObject::Kind::formula) {
        if (o->formula)
            o->formula->paint(painter, QPointF(rect.left(), baseline));
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // rect includes the margins: one from x 10 to 34 gives a chip from 12 to 32.
    const QRectF chip
        = rect.adjusted(MarkdownInlineObject::kChipMargin, 0, -MarkdownInlineObject::kChipMargin, 0);
    QPainterPath shape;
    shape.addRoundedRect(chip, MarkdownInlineObject::kChipRadius, MarkdownInlineObject::kChipRadius);
    painter->fillPath(shape, o->background);
    painter->setFont(o->font);
    painter->setPen(o->foreground);
    painter->drawText(chip, Qt::AlignCenter, o->label);
    painter->restore();
}
