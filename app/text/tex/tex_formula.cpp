#include "text/tex/tex_formula.h"

#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_parser.h"
#include "text/tex/tex_typesetter.h"

#include <QGlyphRun>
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
    for (const TexItem& item : box_->items) {
        // \color and \textcolor pieces keep their own colour.
        const QColor c = item.color.isValid() ? item.color : color;
        switch (item.kind) {
        case TexItem::Kind::glyphs:
            painter->setFont(*item.font);
            painter->setPen(c);
            painter->drawText(origin + item.pos, item.text);
            break;
        case TexItem::Kind::glyph: {
            QGlyphRun run;
            run.setRawFont(*item.raw);
            run.setGlyphIndexes({ item.glyph });
            run.setPositions({ QPointF(0, 0) });
            painter->setPen(c);
            painter->drawGlyphRun(origin + item.pos, run);
            break;
        }
        case TexItem::Kind::rule:
            painter->fillRect(QRectF(origin + item.pos, item.size), c);
            break;
        case TexItem::Kind::path:
            if (item.pen > 0) {
                painter->strokePath(item.path.translated(origin + item.pos),
                    QPen(c, item.pen, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            } else {
                painter->fillPath(item.path.translated(origin + item.pos), c);
            }
            break;
        }
    }
    painter->restore();
}
