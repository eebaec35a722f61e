#include "text/tex/tex_formula.h"

#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_parser.h"
#include "text/tex/tex_typesetter.h"

#include <QPainter>

std::optional<TexFormula> TexFormula::typeset(const QString& source, MathStyle mathStyle, const Style& style)
{
    TexList list;
    try {
        list = TexParser::parse(source);
    } catch (const TexParseError&) {
        return std::nullopt;
    }
    TexTypesetter typesetter(style.fontSize, style.textFamilies);
    TexFormula f;
    TexBox box = typesetter.layout(
        list, mathStyle == MathStyle::display ? TexTypesetter::display : TexTypesetter::text);
    // A chat keeps many formulas laid out: hold only what is drawn.
    box.items.shrink_to_fit();
    f.box_ = std::make_shared<const TexBox>(std::move(box));
    f.color_ = style.color;
    return f;
}

void TexFormula::paint(QPainter* painter, QPointF origin) const
{
    paint(painter, origin, color_);
}

void TexFormula::paint(QPainter* painter, QPointF origin, const QColor& color) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    const QPen textPen(color);
    for (const TexItem& item : box_->items) {
        switch (item.kind) {
        case TexItem::Kind::glyphs:
            painter->setFont(item.font);
            painter->setPen(textPen);
            painter->drawText(origin + item.pos, item.text);
            break;
        case TexItem::Kind::rule:
            painter->fillRect(QRectF(origin + item.pos, item.size), color);
            break;
        case TexItem::Kind::path:
            if (item.pen > 0) {
                painter->strokePath(item.path.translated(origin + item.pos),
                    QPen(color, item.pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            } else {
                painter->fillPath(item.path.translated(origin + item.pos), color);
            }
            break;
        }
    }
    painter->restore();
}
