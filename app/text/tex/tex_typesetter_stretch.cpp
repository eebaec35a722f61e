/*
 * Builds the boxes whose size depends on what they enclose: fences, accents, labelled arrows,
 * braces and strokes through a formula. stretched() serves delimiter(), xarrow() and brace(): it
 * looks for one glyph that is long enough, then joins parts, and returns nothing when the font
 * cannot help, which sends the caller to its own drawn shape. fontAccent() and accent() share the
 * work in the same way. The methods that take a node lay out its lists first, because those boxes
 * decide how far to stretch. Y grows downwards from the baseline at 0, so a box reaches from
 * -ascent to descent.
 */
#include "text/tex/tex_typesetter.h"

#include <QHash>
#include <QTransform>

#include <algorithm>
#include <cmath>

// What grows: delimiters, radicals, arrows and braces from the font's size variants and glyph
// assemblies (drawn shapes when the font has none), and the accents.

namespace {

// Maps x to width - x, which turns a left-hand shape into its right-hand partner within the same
// box: with a width of 10, a point at 2 lands on 8. QTransform applies the last call first, so the
// flip comes before the shift.
QPainterPath mirrored(const QPainterPath& path, qreal width)
{
    QTransform t;
    t.translate(width, 0);
    t.scale(-1, 1);
    return t.map(path);
}

bool isSingleGlyph(const TexList& list)
{
    return list.size() == 1 && list.front().kind == TexNode::Kind::symbol;
}

// Only the first character counts, and a surrogate pair is joined into one code point. Empty text
// gives 0.
char32_t codeOf(const QString& text)
{
    if (text.isEmpty())
        return 0;
    if (text.at(0).isHighSurrogate() && text.size() > 1)
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

} // namespace

// Tries stretched() first, then the plain glyph, and draws a shape only when that glyph is too
// short and a drawing exists. A result from stretched() is taken even when it is shorter than
// asked.
TexBox TexTypesetter::delimiter(const QString& d, qreal height, int style)
{
    const qreal e = em(style);
    // An empty delimiter takes up a little width and draws nothing.
    if (d.isEmpty()) {
        TexBox b;
        b.width = 0.12 * e;
        return b;
    }
    std::optional<TexBox> grown;
    // One code point takes at most two UTF-16 units, so longer text goes straight to the plain
    // glyph.
    if (d.size() <= 2)
        grown = stretched(codeOf(d), height, true, e);
    TexBox glyph;
    if (grown) {
        glyph = std::move(*grown);
    } else {
        static const QString drawn = QStringLiteral("()[]{}|‖⟨⟩⌊⌋⌈⌉/\\");
        glyph = glyphBox(d, face(style));
        // A shortfall of 2% is accepted: for a height of 20, a glyph of 19.7 stays and one of 19
        // is replaced. Characters outside the list keep their short glyph, since drawnDelimiter()
        // would turn them into a backslash.
        if (glyph.height() < height * 0.98 && drawn.contains(d))
            return drawnDelimiter(d, height, style);
    }
    // Centred on the axis.
    TexBox b;
    // With ascent 8, descent 2 and an axis of 2.5, shift is 0.5 and the box runs from -7.5 to 2.5,
    // so its middle lies at -2.5, on the axis.
    const qreal shift = -axis(style) + (glyph.ascent - glyph.descent) / 2;
    b.width = glyph.width;
    b.ascent = glyph.ascent - shift;
    b.descent = glyph.descent + shift;
    b.add(std::move(glyph), 0, shift);
    return b;
}

// Settles for the last variant when no variant is long enough and there is no assembly, so the
// result can be shorter than size. Nothing comes back without a math table, without a glyph for c,
// or with neither variants nor parts. Font measures are multiplied by px to get pixels.
std::optional<TexBox> TexTypesetter::stretched(char32_t c, qreal size, bool vertical, qreal px)
{
    if (!font_.hasMathTable())
        return std::nullopt;
    const quint32 base = font_.glyphOf(c);
    if (base == 0)
        return std::nullopt;
    const QString stands = QString::fromUcs4(&c, 1);
    const std::vector<TexMathFont::Variant> variants = font_.variants(base, vertical);
    // The first variant that reaches size wins, which is the smallest fitting one only as long as
    // the font lists them in growing order.
    for (const TexMathFont::Variant& v : variants)
        if (v.advance * px >= size)
            return fontGlyph(v.glyph, px, stands);
    const std::vector<TexMathFont::Part> parts = font_.assembly(base, vertical);
    if (parts.empty()) {
        if (variants.empty())
            return std::nullopt;
        return fontGlyph(variants.back().glyph, px, stands);
    }
    // Repeat the extenders as often as needed, then share the overlap between the joints.
    const qreal minOverlap = font_.minConnectorOverlap(vertical) * px;
    std::vector<TexMathFont::Part> seq;
    // Each round rebuilds the sequence with one more copy of every extender, starting from none.
    // The cap ends the search for a size the parts cannot reach, and the last sequence is then
    // used as it is.
    for (int repeats = 0; repeats <= 64; ++repeats) {
        seq.clear();
        for (const TexMathFont::Part& p : parts) {
            if (!p.extender) {
                seq.push_back(p);
                continue;
            }
            for (int r = 0; r < repeats; ++r)
                seq.push_back(p);
        }
        qreal full = 0;
        for (const TexMathFont::Part& p : seq)
            full += p.fullAdvance * px;
        // Measures with the smallest overlap, which is the longest the sequence can get. With two
        // ends and one extender, all 10 long, a minimum overlap of 1 and a size of 35, the rounds
        // give 19, 28 and 37, so two extenders are used. The count is tested first because
        // extenders alone leave the first round empty, and size() - 1 would wrap round.
        if (seq.size() > 0 && full - qreal(seq.size() - 1) * minOverlap >= size)
            break;
    }
    if (seq.empty())
        return std::nullopt;
    qreal full = 0;
    // Starts far above any real overlap; each joint then lowers it to the shorter of the two
    // connectors that meet there.
    qreal maxOverlap = 1e9;
    for (size_t i = 0; i < seq.size(); ++i) {
        full += seq[i].fullAdvance * px;
        if (i + 1 < seq.size())
            maxOverlap = std::min(maxOverlap, std::min(seq[i].endConnector, seq[i + 1].startConnector) * px);
    }
    qreal overlap = 0;
    if (seq.size() > 1) {
        // Spreads the surplus over the joints: in the example above, 40 - 35 over three joints is
        // 1.67 each, for a length of exactly 35. The next line holds this to what the connectors
        // allow, and the minimum wins if the two conflict. With a connector limit of 1.2 the
        // length becomes 36.4.
        overlap = std::max(minOverlap, (full - size) / qreal(seq.size() - 1));
        overlap = std::max(minOverlap, std::min(overlap, maxOverlap));
    }
    TexBox b;
    const QRawFont& raw = font_.raw(px);
    if (vertical) {
        // Bottom to top, each part's ink starting where the last one's overlap ends.
        qreal bottom = 0;
        for (const TexMathFont::Part& p : seq) {
            const QRectF ink = font_.ink(p.glyph, px);
            // Subtracting the ink's lower edge puts the ink on bottom, wherever the glyph sits
            // relative to its own baseline.
            b.addGlyph(raw, p.glyph, QPointF(0, bottom - ink.bottom()), stands);
            b.width = std::max(b.width, font_.advance(p.glyph, px));
            bottom -= p.fullAdvance * px - overlap;
        }
        // The loop took off an overlap after the last part too, where there is no joint, so it is
        // put back. The box stands wholly on the baseline, and delimiter() moves it to the axis.
        b.ascent = -(bottom - overlap);
        b.descent = 0;
    } else {
        qreal x = 0;
        for (const TexMathFont::Part& p : seq) {
            const QRectF ink = font_.ink(p.glyph, px);
            b.addGlyph(raw, p.glyph, QPointF(x, 0), stands);
            // The parts share one baseline here, so the tallest and deepest ink set the box's
            // height.
            b.ascent = std::max(b.ascent, -ink.top());
            b.descent = std::max(b.descent, ink.bottom());
            x += p.fullAdvance * px - overlap;
        }
        // The overlap taken off after the last part is put back, as for the ascent above.
        b.width = x + overlap;
    }
    return b;
}

// Fills the height exactly and is already centred on the axis, so delimiter() returns it without
// another shift. Of the paired fences only the left one is built; its partner is the mirror image
// in the same width.
TexBox TexTypesetter::drawnDelimiter(const QString& d, qreal height, int style)
{
    const qreal e = em(style);
    const qreal axis = this->axis(style);
    const qreal pen = std::max<qreal>(1.0, 0.065 * e);
    const qreal top = -axis - height / 2;
    const qreal bottom = -axis + height / 2;
    const qreal mid = -axis;
    const qreal pad = 0.08 * e;
    qreal w = 0.38 * e;
    QPainterPath path;
    // The text must not be empty here; delimiter() has returned before this for an empty one.
    const QChar c = d.at(0);
    auto paren = [&](qreal width) {
        QPainterPath p;
        // The cap takes over at a height of about 2.7 e, so taller parentheses do not bow out
        // further.
        const qreal bulge = std::min(height * 0.22, 0.6 * e);
        p.moveTo(width - pad, top);
        p.cubicTo(pad - bulge * 0.15, top + height * 0.22, pad - bulge * 0.15, bottom - height * 0.22,
            width - pad, bottom);
        return p;
    };
    auto bracket = [&](qreal width) {
        QPainterPath p;
        // A stroke is centred on its path, so moving the arms in by half a pen keeps their outer
        // edges within top and bottom.
        p.moveTo(width - pad, top + pen / 2);
        p.lineTo(pad + pen / 2, top + pen / 2);
        p.lineTo(pad + pen / 2, bottom - pen / 2);
        p.lineTo(width - pad, bottom - pen / 2);
        return p;
    };
    auto brace = [&](qreal width) {
        QPainterPath p;
        const qreal xm = width / 2;
        // Each half of the brace holds two bends of height r. A sixth of the height leaves a
        // straight piece between them: at height 12 and e = 10, r is 2 and each half is 2 + 2 + 2.
        // In taller braces r stops at 0.22 e and only the straight pieces grow.
        const qreal r = std::min(0.22 * e, height / 6);
        p.moveTo(width - pad, top + pen / 2);
        p.quadTo(xm, top + pen / 2, xm, top + r);
        p.lineTo(xm, mid - r);
        p.quadTo(xm, mid, pad, mid);
        p.quadTo(xm, mid, xm, mid + r);
        p.lineTo(xm, bottom - r);
        p.quadTo(xm, bottom - pen / 2, width - pad, bottom - pen / 2);
        return p;
    };
    auto angle = [&](qreal width) {
        QPainterPath p;
        p.moveTo(width - pad, top);
        p.lineTo(pad, mid);
        p.lineTo(width - pad, bottom);
        return p;
    };
    auto floorShape = [&](qreal width, bool up) {
        QPainterPath p;
        // The stem runs from the open end to the foot, which is at the top for a ceiling (up) and
        // at the bottom for a floor.
        const qreal y0 = up ? bottom : top;
        const qreal y1 = up ? top + pen / 2 : bottom - pen / 2;
        p.moveTo(pad + pen / 2, y0);
        p.lineTo(pad + pen / 2, y1);
        p.lineTo(width - pad, y1);
        return p;
    };
    switch (c.unicode()) {
    case u'(':
        // Taller parentheses get a little wider: with e = 10, a height of 30 gives 3.4 + 1.2 =
        // 4.6, and from 62.5 on the width stays at 5.9.
        w = 0.34 * e + std::min(0.25 * e, 0.04 * height);
        path = paren(w);
        break;
    case u')':
        w = 0.34 * e + std::min(0.25 * e, 0.04 * height);
        path = mirrored(paren(w), w);
        break;
    case u'[':
        w = 0.32 * e;
        path = bracket(w);
        break;
    case u']':
        w = 0.32 * e;
        path = mirrored(bracket(w), w);
        break;
    case u'{':
        w = 0.5 * e;
        path = brace(w);
        break;
    case u'}':
        w = 0.5 * e;
        path = mirrored(brace(w), w);
        break;
    case 0x27E8:
        w = 0.36 * e;
        path = angle(w);
        break;
    case 0x27E9:
        w = 0.36 * e;
        path = mirrored(angle(w), w);
        break;
    case 0x230A:
        w = 0.34 * e;
        path = floorShape(w, false);
        break;
    case 0x230B:
        w = 0.34 * e;
        path = mirrored(floorShape(w, false), w);
        break;
    case 0x2308:
        w = 0.34 * e;
        path = floorShape(w, true);
        break;
    case 0x2309:
        w = 0.34 * e;
        path = mirrored(floorShape(w, true), w);
        break;
    case u'|':
        w = 0.28 * e;
        path.moveTo(w / 2, top);
        path.lineTo(w / 2, bottom);
        break;
    case 0x2016:
        w = 0.42 * e;
        path.moveTo(w / 2 - 0.07 * e, top);
        path.lineTo(w / 2 - 0.07 * e, bottom);
        path.moveTo(w / 2 + 0.07 * e, top);
        path.lineTo(w / 2 + 0.07 * e, bottom);
        break;
    case u'/':
        // The width grows with the height, so a tall slash keeps its slant instead of turning
        // upright.
        w = 0.2 * e + height * 0.25;
        path.moveTo(w - pad, top);
        path.lineTo(pad, bottom);
        break;
    // From delimiter() only the backslash gets here; the other characters in its list have their
    // own case.
    default:
        w = 0.2 * e + height * 0.25;
        path.moveTo(pad, top);
        path.lineTo(w - pad, bottom);
        break;
    }
    TexBox b;
    b.addPath(path, pen);
    b.width = w;
    b.ascent = -top;
    b.descent = bottom;
    return b;
}

// Returns nothing for a kind outside the table, such as overline or the long arrows, or when the
// font has no math table or lacks the mark; accent() then draws the shape.
std::optional<TexBox> TexTypesetter::fontAccent(const QString& kind, const TexBox& body, bool single, qreal e)
{
    static const QHash<QString, char32_t> marks = {
        { QStringLiteral("hat"), 0x302 },
        { QStringLiteral("widehat"), 0x302 },
        { QStringLiteral("check"), 0x30C },
        { QStringLiteral("tilde"), 0x303 },
        { QStringLiteral("widetilde"), 0x303 },
        { QStringLiteral("acute"), 0x301 },
        { QStringLiteral("grave"), 0x300 },
        { QStringLiteral("dot"), 0x307 },
        { QStringLiteral("ddot"), 0x308 },
        { QStringLiteral("breve"), 0x306 },
        { QStringLiteral("ring"), 0x30A },
        { QStringLiteral("bar"), 0x304 },
        { QStringLiteral("vec"), 0x20D7 },
    };
    const auto mark = marks.constFind(kind);
    if (mark == marks.constEnd() || !font_.hasMathTable())
        return std::nullopt;
    quint32 g = font_.glyphOf(*mark);
    if (g == 0)
        return std::nullopt;
    if (kind.startsWith(QLatin1String("wide"))) {
        // The first of the font's wider forms that spans the base.
        for (const TexMathFont::Variant& v : font_.variants(g, false)) {
            // Set before the test, so when no form is wide enough the last one is used, and with
            // no forms at all the plain mark stays.
            g = v.glyph;
            if (v.advance * e >= body.width)
                break;
        }
    }
    TexBox accentBox = fontGlyph(g, e, QString(QChar(char16_t(*mark))));
    // The accent's attachment point over the base's: the font's own for a single letter (a slanted
    // letter's accent sits right of its middle), else the middle of the base.
    qreal baseX = body.width / 2;
    // single describes the parsed node only; the attachment point can be read only if the layout
    // also gave exactly one glyph item.
    if (single && body.items.size() == 1 && body.items.front().kind == TexItem::Kind::glyph)
        baseX = body.items.front().pos.x() + font_.topAccentAttachment(body.items.front().glyph) * e;
    const qreal x = baseX - font_.topAccentAttachment(g) * e;
    // Accents are drawn for a base of the font's accent base height; a taller base lifts them.
    const qreal lift = std::max<qreal>(0, body.ascent - k().accentBaseHeight * e);
    TexBox b = body;
    b.italic = 0;
    // The mark's ascent already includes its height above the baseline, so only the lift is added:
    // body ascent 14, accent base height 9 and mark ascent 13 give a lift of 5 and an ascent of
    // 18.
    b.ascent = std::max(body.ascent, lift + accentBox.ascent);
    b.add(std::move(accentBox), x, -lift);
    return b;
}

// Underlines are settled first, as they sit below the body and need no mark from the font. Then
// fontAccent() gets its chance, and what it declines is drawn around cx, just above base.
TexBox TexTypesetter::accent(const TexNode& node, int style)
{
    const qreal e = em(style);
    const qreal theta = std::max<qreal>(rule(style), 0.9);
    const QString& kind = node.text;
    TexBox body = layoutList(node.lists[0], style, true);
    const bool single = isSingleGlyph(node.lists[0]);
    const bool wide = kind == QLatin1String("widehat") || kind == QLatin1String("widetilde")
        || kind == QLatin1String("overline") || kind == QLatin1String("overrightarrow")
        || kind == QLatin1String("overleftarrow") || kind == QLatin1String("underline");
    TexBox b = body;
    b.italic = 0;
    if (kind == QLatin1String("underline") || kind == QLatin1String("underbar")) {
        // With a descent of 3 and theta 1, the rule goes to y = 5 and the box's descent becomes 7,
        // which leaves room below the line.
        const qreal y = body.descent + 2 * theta;
        b.addRule(0, y, body.width, theta);
        b.descent = y + 2 * theta;
        return b;
    }
    if (auto fromFont = fontAccent(kind, body, single, e))
        return std::move(*fromFont);
    const qreal xh = k().accentBaseHeight * e;
    // A body lower than xh is treated as if it reached it, so marks over short letters stay level.
    const qreal base = std::max(body.ascent, xh) + 0.08 * e;
    // Over a lone symbol the mark moves right with the body's italic value, by 0.1 e at most.
    const qreal skew = single ? std::min(0.1 * e, body.italic + 0.04 * e) : 0;
    // Wide marks follow the body but do not shrink below 0.4 e; the others stay between 0.3 e and
    // 0.5 e. With e = 20, a body 15 wide gets a mark 10 wide.
    const qreal w = wide ? std::max(body.width, 0.4 * e) : std::min(std::max(body.width, 0.3 * e), 0.5 * e);
    const qreal cx = body.width / 2 + skew;
    const qreal left = cx - w / 2;
    const qreal pen = std::max<qreal>(0.9, 0.055 * e);
    QPainterPath path;
    // acute and grave keep this height; the other marks drawn below set their own.
    qreal h = 0.18 * e;
    if (kind == QLatin1String("overline") || kind == QLatin1String("bar")) {
        // A bar starts from xh at least, while an overline follows its content. An overline above
        // an ascent of 10 with theta 1 gets y = -14 and a box ascent of 15.
        const qreal y = -(std::max(body.ascent, kind == QLatin1String("bar") ? xh : 0.0) + 3 * theta) - theta;
        const qreal bw = kind == QLatin1String("bar") ? w : body.width;
        b.addRule(kind == QLatin1String("bar") ? left : 0, y, bw, theta);
        b.ascent = -y + theta;
        return b;
    }
    if (kind == QLatin1String("hat") || kind == QLatin1String("widehat")) {
        // A wide hat gets taller with its width until w reaches 4.5 e, where the cap of 0.3 e
        // applies.
        h = wide ? std::min(0.3 * e, 0.12 * e + 0.04 * w) : 0.16 * e;
        path.moveTo(left, -base);
        path.lineTo(cx, -base - h);
        path.lineTo(left + w, -base);
    } else if (kind == QLatin1String("check")) {
        h = 0.16 * e;
        path.moveTo(left, -base - h);
        path.lineTo(cx, -base);
        path.lineTo(left + w, -base - h);
    } else if (kind == QLatin1String("tilde") || kind == QLatin1String("widetilde")) {
        h = 0.12 * e;
        path.moveTo(left, -base - h * 0.3);
        path.cubicTo(left + w * 0.3, -base - h * 1.3, left + w * 0.7, -base + h * 0.3, left + w, -base - h);
    } else if (kind == QLatin1String("vec") || kind == QLatin1String("overrightarrow")
        || kind == QLatin1String("overleftarrow")) {
        h = 0.2 * e;
        const qreal y = -base - h / 2;
        const qreal head = 0.12 * e;
        QPainterPath arrow;
        arrow.moveTo(left, y);
        arrow.lineTo(left + w, y);
        arrow.moveTo(left + w - head, y - head * 0.8);
        arrow.lineTo(left + w, y);
        arrow.lineTo(left + w - head, y + head * 0.8);
        // Mirroring in 2 * left + w swaps the arrow's ends in place: with left 2 and w 10, x
        // becomes 14 - x, so 2 and 12 trade places.
        path = kind == QLatin1String("overleftarrow") ? mirrored(arrow, 2 * left + w) : arrow;
    } else if (kind == QLatin1String("dot") || kind == QLatin1String("ddot")) {
        const qreal r = 0.055 * e;
        h = 2 * r;
        if (kind == QLatin1String("dot")) {
            path.addEllipse(QPointF(cx, -base - r), r, r);
        } else {
            path.addEllipse(QPointF(cx - 0.12 * e, -base - r), r, r);
            path.addEllipse(QPointF(cx + 0.12 * e, -base - r), r, r);
        }
        // The dots pass a pen width of 0, so their ascent adds a small margin of its own instead
        // of pen.
        b.addPath(path, 0);
        b.ascent = std::max(b.ascent, base + h + 0.02 * e);
        return b;
    } else if (kind == QLatin1String("acute")) {
        path.moveTo(cx - 0.06 * e, -base);
        path.lineTo(cx + 0.1 * e, -base - h);
    } else if (kind == QLatin1String("grave")) {
        path.moveTo(cx + 0.06 * e, -base);
        path.lineTo(cx - 0.1 * e, -base - h);
    } else if (kind == QLatin1String("breve")) {
        h = 0.14 * e;
        path.moveTo(cx - 0.14 * e, -base - h);
        path.quadTo(cx, -base + h * 0.4, cx + 0.14 * e, -base - h);
    } else if (kind == QLatin1String("ring")) {
        const qreal r = 0.08 * e;
        h = 2 * r;
        path.addEllipse(QPointF(cx, -base - r), r, r);
    }
    b.addPath(path, pen);
    b.ascent = std::max(b.ascent, base + h + pen);
    return b;
}

// The text picks the strokes: "cancel" gives the rising one, "bcancel" the falling one, and any
// other text passes both tests and gets both.
TexBox TexTypesetter::cancel(const TexNode& node, int style, bool cramped)
{
    TexBox b = layoutList(node.lists[0], style, cramped);
    const qreal pen = std::max<qreal>(rule(style), 0.9);
    // The strokes' ends are held to the baseline or beyond, so content lying wholly above or below
    // it is crossed from the baseline.
    const qreal top = -std::max(b.ascent, 0.0);
    const qreal bottom = std::max(b.descent, 0.0);
    QPainterPath path;
    if (node.text != QLatin1String("bcancel")) {
        path.moveTo(0, bottom);
        path.lineTo(b.width, top);
    }
    if (node.text != QLatin1String("cancel")) {
        path.moveTo(0, top);
        path.lineTo(b.width, bottom);
    }
    b.addPath(path, pen);
    return b;
}

TexBox TexTypesetter::horizontalRule(qreal width, qreal thickness, qreal px, bool arrowRight, bool arrowLeft)
{
    // A drawn arrow when the font cannot stretch one, on the axis.
    TexBox b;
    const qreal y = -k().axisHeight * px;
    const qreal head = 0.2 * px;
    QPainterPath p;
    p.moveTo(0, y);
    p.lineTo(width, y);
    if (arrowRight) {
        p.moveTo(width - head, y - head * 0.7);
        p.lineTo(width, y);
        p.lineTo(width - head, y + head * 0.7);
    }
    if (arrowLeft) {
        p.moveTo(head, y - head * 0.7);
        p.lineTo(0, y);
        p.lineTo(head, y + head * 0.7);
    }
    b.addPath(p, thickness);
    b.width = width;
    // The upper barb sets the ascent. The lower one needs no descent while the axis is at least
    // 0.14 px high: with an axisHeight of 0.25 its tip is at -0.11 px, still above the baseline.
    b.ascent = -y + head * 0.7;
    b.descent = 0;
    return b;
}

// The first list goes above the arrow and the second below it. The node must have both, but either
// may be empty and then adds no label.
TexBox TexTypesetter::xarrow(const TexNode& node, int style)
{
    const qreal e = em(style);
    const auto& c = k();
    const int ss = style <= 1 ? 2 : 3;
    TexBox over = node.lists[0].empty() ? TexBox() : layoutList(node.lists[0], ss, false);
    TexBox under = node.lists[1].empty() ? TexBox() : layoutList(node.lists[1], ss, true);
    // As wide as its labels with some room either side, never shorter than a plain arrow.
    const qreal width = std::max(std::max(over.width, under.width) + 0.6 * e, 1.0 * e);
    const char32_t code = codeOf(node.text);
    TexBox arrow;
    if (auto grown = stretched(code, width, false, e)) {
        arrow = std::move(*grown);
    } else {
        // Every code but the left arrow gets its head on the right, including the 0 of an empty
        // text.
        arrow = horizontalRule(width, std::max<qreal>(rule(style), 0.9), e, code != 0x2190, code == 0x2190);
    }
    // Measured again because stretched() may return an arrow shorter than asked, even shorter than
    // a label.
    const qreal total = std::max({ arrow.width, over.width, under.width });
    TexBox b;
    b.width = total;
    b.ascent = arrow.ascent;
    b.descent = arrow.descent;
    // Copied out because arrow is moved into b before the labels are placed against it.
    const qreal arrowAscent = arrow.ascent;
    const qreal arrowDescent = arrow.descent;
    const qreal arrowWidth = arrow.width;
    b.add(std::move(arrow), (total - arrowWidth) / 2, 0);
    if (!node.lists[0].empty()) {
        // The second value keeps the minimum gap under a label that hangs low: with e = 10, arrow
        // ascent 4, gap 0.1 and label descent 2 it is 7, which beats a standard shift of 6.
        const qreal shift = std::max(
            c.stretchStackTopShiftUp * e, arrowAscent + c.stretchStackGapAboveMin * e + over.descent);
        b.ascent = std::max(b.ascent, shift + over.ascent);
        b.add(std::move(over), (total - over.width) / 2, -shift);
    }
    if (!node.lists[1].empty()) {
        const qreal shift = std::max(
            c.stretchStackBottomShiftDown * e, arrowDescent + c.stretchStackGapBelowMin * e + under.ascent);
        b.descent = std::max(b.descent, shift + under.descent);
        b.add(std::move(under), (total - under.width) / 2, shift);
    }
    return b;
}

// The base keeps its baseline and only the brace is shifted. The result is as wide as the wider of
// the two, with both centred in it.
TexBox TexTypesetter::brace(const TexNode& node, int style, bool cramped)
{
    const qreal e = em(style);
    const bool under = node.flag;
    TexBox base = layoutList(node.lists[0], style, under ? true : cramped);
    const qreal width = std::max(base.width, 0.5 * e);
    TexBox glyph;
    if (auto grown = stretched(under ? 0x23DF : 0x23DE, width, false, e)) {
        glyph = std::move(*grown);
    } else {
        // A drawn brace: two arcs meeting at a point in the middle.
        const qreal h = 0.25 * e;
        QPainterPath p;
        p.moveTo(0, h);
        p.quadTo(0, h / 2, h, h / 2);
        p.lineTo(width / 2 - h, h / 2);
        p.quadTo(width / 2, h / 2, width / 2, 0);
        p.quadTo(width / 2, h / 2, width / 2 + h, h / 2);
        p.lineTo(width - h, h / 2);
        p.quadTo(width, h / 2, width, h);
        // The path has its tip at 0 and its ends at h. The flip and the shift below make the tip
        // point away from the base: at -h above it, or at h below it.
        if (under)
            p = QTransform::fromScale(1, -1).map(p);
        glyph.addPath(p.translated(0, under ? h : -h), std::max<qreal>(rule(style), 0.9));
        glyph.width = width;
        glyph.ascent = under ? 0 : h;
        glyph.descent = under ? h : 0;
    }
    const qreal gap = 0.1 * e;
    const qreal total = std::max(base.width, glyph.width);
    TexBox b;
    b.width = total;
    const qreal glyphWidth = glyph.width;
    const qreal baseWidth = base.width;
    if (under) {
        // With e = 10, a base descent of 3 and a drawn brace 2.5 deep, shift is 3 + 1 + 0 = 4 and
        // the box's descent 6.5.
        const qreal shift = base.descent + gap + glyph.ascent;
        b.ascent = base.ascent;
        b.descent = shift + glyph.descent;
        b.add(std::move(glyph), (total - glyphWidth) / 2, shift);
    } else {
        const qreal shift = base.ascent + gap + glyph.descent;
        b.ascent = shift + glyph.ascent;
        b.descent = base.descent;
        b.add(std::move(glyph), (total - glyphWidth) / 2, -shift);
    }
    b.add(std::move(base), (total - baseWidth) / 2, 0);
    return b;
}
