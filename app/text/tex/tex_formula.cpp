#include "text/tex/tex_formula.h"

#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_parser.h"
#include "text/tex/tex_typesetter.h"

#include <QGlyphRun>
#include <QHash>
#include <QMutex>
#include <QPainter>

namespace {

// Laid-out formulas by what decides their boxes: source, math style, size and text fonts. A
// conversation repeats its formulas (the same symbols answer after answer, and every message
// is laid out again when the list or the theme is rebuilt); a repeat shares the boxes already
// made. A failed parse is kept too, as an empty entry. Bounded: emptied when it grows past
// the limit, which a chat's visible formulas stay far below.
struct FormulaCache {
    static constexpr qsizetype kLimit = 2048;
    QMutex mutex;
    QHash<QString, std::shared_ptr<const TexBox>> boxes;
};

FormulaCache& formulaCache()
{
    static FormulaCache cache;
    return cache;
}

QString cacheKey(const QString& source, TexFormula::MathStyle mathStyle, const TexFormula::Style& style)
{
    return QString::number(style.fontSize, 'g', 17)
        + QLatin1Char(mathStyle == TexFormula::MathStyle::display ? 'd' : 't')
        + style.textFamilies.join(QChar(0x1f)) + QChar(0x1e) + source;
}

} // namespace

std::optional<TexFormula> TexFormula::typeset(const QString& source, MathStyle mathStyle, const Style& style)
{
    const QString key = cacheKey(source, mathStyle, style);
    std::shared_ptr<const TexBox> box;
    bool known = false;
    {
        FormulaCache& cache = formulaCache();
        const QMutexLocker locker(&cache.mutex);
        const auto it = cache.boxes.constFind(key);
        if (it != cache.boxes.constEnd()) {
            box = *it;
            known = true;
        }
    }
    if (!known) {
        box = layOut(source, mathStyle, style);
        FormulaCache& cache = formulaCache();
        const QMutexLocker locker(&cache.mutex);
        if (cache.boxes.size() >= FormulaCache::kLimit)
            cache.boxes.clear();
        cache.boxes.insert(key, box);
    }
    if (!box)
        return std::nullopt;
    TexFormula f;
    f.box_ = std::move(box);
    f.color_ = style.color;
    return f;
}

std::shared_ptr<const TexBox> TexFormula::layOut(
    const QString& source, MathStyle mathStyle, const Style& style)
{
    TexList list;
    try {
        list = TexParser::parse(source);
    } catch (const TexParseError&) {
        return nullptr;
    }
    TexTypesetter typesetter(style.fontSize, style.textFamilies);
    TexBox box = typesetter.layout(
        list, mathStyle == MathStyle::display ? TexTypesetter::display : TexTypesetter::text);
    // A chat keeps many formulas laid out: hold only what is drawn.
    box.items.shrink_to_fit();
    return std::make_shared<const TexBox>(std::move(box));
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
