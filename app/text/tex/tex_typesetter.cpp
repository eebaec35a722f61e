#include "text/tex/tex_typesetter.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// Space between neighbouring atoms in mu (1/18 em); negative: only in display and text style.
// Rows: left atom; columns: right atom (ord op bin rel open close punct inner).
constexpr int kSpacing[8][8] = {
    { 0, 3, -4, -5, 0, 0, 0, -3 },
    { 3, 3, 0, -5, 0, 0, 0, -3 },
    { -4, -4, 0, 0, -4, 0, 0, -4 },
    { -5, -5, 0, 0, -5, 0, 0, -5 },
    { 0, 0, 0, 0, 0, 0, 0, 0 },
    { 0, 3, -4, -5, 0, 0, 0, -3 },
    { -3, -3, 0, -3, -3, -3, -3, -3 },
    { -3, 3, -4, -5, -3, 0, -3, -3 },
};

int scriptStyle(int style)
{
    return style <= 1 ? 2 : 3;
}

int fractionStyle(int style)
{
    return style == 0 ? 1 : style == 1 ? 2 : 3;
}

bool isSingleGlyph(const TexList& list)
{
    return list.size() == 1 && list.front().kind == TexNode::Kind::symbol;
}

const TexNode* singleBigOp(const TexList& list)
{
    return list.size() == 1 && list.front().kind == TexNode::Kind::bigOp ? &list.front() : nullptr;
}

QPainterPath mirrored(const QPainterPath& path, qreal width)
{
    QTransform t;
    t.translate(width, 0);
    t.scale(-1, 1);
    return t.map(path);
}

} // namespace

TexTypesetter::TexTypesetter(qreal px, QStringList textFamilies)
    : px_(px)
    , textFamilies_(std::move(textFamilies))
{
}

qreal TexTypesetter::sizeOf(int style) const
{
    const qreal factor = style <= 1 ? 1.0 : style == 2 ? 0.7 : 0.5;
    return std::max<qreal>(px_ * factor, 5.0);
}

qreal TexTypesetter::rule(int style) const
{
    return std::max<qreal>(1.0, 0.045 * em(style));
}

TexBox TexTypesetter::layout(const TexList& list, Style style)
{
    return layoutList(list, style, false);
}

TexBox TexTypesetter::layoutList(const TexList& list, int style, bool cramped)
{
    TexBox out;
    int prevAtom = -1;
    size_t prevIndexInBoxes = 0;
    struct Placed {
        TexBox box;
        int atom;
        bool isAtom;
    };
    std::vector<Placed> placed;
    placed.reserve(list.size());
    for (const TexNode& node : list) {
        if (node.kind == TexNode::Kind::styleChange) {
            style = int(node.amount);
            continue;
        }
        Placed p { layoutNode(node, style, cramped), int(node.atom), node.kind != TexNode::Kind::space };
        placed.push_back(std::move(p));
    }
    // A binary operator with nothing to combine on its left or right counts as an ordinary atom.
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i].isAtom)
            continue;
        const int a = placed[i].atom;
        if (a == int(TexAtom::bin)) {
            if (prevAtom < 0 || prevAtom == int(TexAtom::bin) || prevAtom == int(TexAtom::op)
                || prevAtom == int(TexAtom::rel) || prevAtom == int(TexAtom::open)
                || prevAtom == int(TexAtom::punct))
                placed[i].atom = int(TexAtom::ord);
        } else if ((a == int(TexAtom::rel) || a == int(TexAtom::close) || a == int(TexAtom::punct))
            && prevAtom == int(TexAtom::bin)) {
            placed[prevIndexInBoxes].atom = int(TexAtom::ord);
        }
        prevAtom = placed[i].atom;
        prevIndexInBoxes = i;
    }
    // The trailing binary operator, too.
    if (prevAtom == int(TexAtom::bin))
        placed[prevIndexInBoxes].atom = int(TexAtom::ord);

    qreal x = 0;
    int last = -1;
    for (const Placed& p : placed) {
        if (p.isAtom) {
            if (last >= 0) {
                const int mu = kSpacing[last][p.atom];
                if (mu > 0 || (mu < 0 && style <= 1))
                    x += std::abs(mu) * em(style) / 18.0;
            }
            last = p.atom;
        }
        out.add(p.box, x, 0);
        out.ascent = std::max(out.ascent, p.box.ascent);
        out.descent = std::max(out.descent, p.box.descent);
        x += p.box.width;
    }
    out.width = x;
    if (placed.size() == 1)
        out.italic = placed.front().box.italic;
    return out;
}

TexBox TexTypesetter::layoutNode(const TexNode& node, int style, bool cramped)
{
    switch (node.kind) {
    case TexNode::Kind::symbol:
        return symbol(node, style);
    case TexNode::Kind::text:
        return textRun(node, style);
    case TexNode::Kind::group:
        return layoutList(node.lists[0], style, cramped);
    case TexNode::Kind::scripts:
        return scripts(node, style, cramped);
    case TexNode::Kind::fraction:
        return fraction(node, style, cramped);
    case TexNode::Kind::radical:
        return radical(node, style);
    case TexNode::Kind::bigOp:
        return bigOp(node, style);
    case TexNode::Kind::leftRight:
        return leftRight(node, style, cramped);
    case TexNode::Kind::sizedDelim:
        return delimiter(node.text, node.amount * em(style), style);
    case TexNode::Kind::accent:
        return accent(node, style);
    case TexNode::Kind::space: {
        TexBox b;
        b.width = node.amount * em(style) / 18.0;
        return b;
    }
    case TexNode::Kind::array:
        return array(node, style);
    case TexNode::Kind::overUnder:
        return overUnder(node, style, cramped);
    case TexNode::Kind::boxed:
        return boxed(node, style, cramped);
    case TexNode::Kind::styleChange:
        return {};
    }
    return {};
}

TexBox TexTypesetter::glyphBox(const QString& text, const TexFonts::Face& f)
{
    const TexFonts::Extent e = TexFonts::measure(f, text);
    TexBox b;
    b.width = e.advance;
    b.ascent = e.ascent;
    b.descent = e.descent;
    b.italic = e.italic;
    TexItem g;
    g.kind = TexItem::Kind::glyphs;
    g.text = text;
    g.font = f.font;
    b.items.push_back(std::move(g));
    return b;
}

TexBox TexTypesetter::symbol(const TexNode& node, int style)
{
    return glyphBox(TexFonts::styled(node.text, node.variant), face(style));
}

TexBox TexTypesetter::textRun(const TexNode& node, int style)
{
    const auto& f = TexFonts::text(sizeOf(style), textFamilies_, node.textWeight, node.textItalic);
    TexBox b = glyphBox(node.text, f);
    // Text keeps the height of its line so that a word without tall letters does not sink.
    b.ascent = std::max(b.ascent, f.xHeight);
    b.italic = 0;
    return b;
}

TexBox TexTypesetter::scripts(const TexNode& node, int style, bool cramped)
{
    const TexList* sup = node.hasSup ? &node.lists[1] : nullptr;
    const TexList* sub = node.hasSub ? &node.lists[2] : nullptr;
    if (const TexNode* op = singleBigOp(node.lists[0])) {
        TexBox opBox = bigOp(*op, style);
        if (usesLimits(*op, style))
            return limits(opBox, sup, sub, style);
        return attachScripts(std::move(opBox), false, sup, sub, style, cramped);
    }
    TexBox nucleus = layoutList(node.lists[0], style, cramped);
    return attachScripts(std::move(nucleus), isSingleGlyph(node.lists[0]), sup, sub, style, cramped);
}

TexBox TexTypesetter::attachScripts(
    TexBox nucleus, bool simple, const TexList* sup, const TexList* sub, int style, bool cramped)
{
    const qreal e = em(style);
    const int ss = scriptStyle(style);
    const qreal se = em(ss);
    const qreal xh = 0.431 * e;
    const qreal theta = rule(style);
    TexBox out = nucleus;
    qreal u = simple ? 0 : nucleus.ascent - 0.386 * se;
    qreal v = simple ? 0 : nucleus.descent + 0.05 * se;
    TexBox supBox;
    TexBox subBox;
    if (sup)
        supBox = layoutList(*sup, ss, cramped);
    if (sub)
        subBox = layoutList(*sub, ss, true);
    if (sup) {
        const qreal p = style == 0 ? 0.413 : cramped ? 0.289 : 0.363;
        u = std::max({ u, p * e, supBox.descent + xh / 4 });
    }
    if (sub && !sup) {
        v = std::max({ v, 0.15 * e, subBox.ascent - 0.8 * xh });
    } else if (sub) {
        v = std::max(v, 0.247 * e);
        const qreal gap = (u - supBox.descent) - (subBox.ascent - v);
        if (gap < 4 * theta) {
            v += 4 * theta - gap;
            const qreal psi = 0.8 * xh - (u - supBox.descent);
            if (psi > 0) {
                u += psi;
                v -= psi;
            }
        }
    }
    const qreal scriptSpace = 0.05 * e;
    qreal width = nucleus.width;
    if (sup) {
        out.add(supBox, nucleus.width + nucleus.italic, -u);
        out.ascent = std::max(out.ascent, u + supBox.ascent);
        out.descent = std::max(out.descent, supBox.descent - u);
        width = std::max(width, nucleus.width + nucleus.italic + supBox.width + scriptSpace);
    }
    if (sub) {
        out.add(subBox, nucleus.width, v);
        out.descent = std::max(out.descent, v + subBox.descent);
        out.ascent = std::max(out.ascent, subBox.ascent - v);
        width = std::max(width, nucleus.width + subBox.width + scriptSpace);
    }
    out.width = width;
    out.italic = 0;
    return out;
}

TexBox TexTypesetter::fraction(const TexNode& node, int style, bool cramped)
{
    Q_UNUSED(cramped)
    const qreal e = em(style);
    const int fs = fractionStyle(style);
    const TexBox num = layoutList(node.lists[0], fs, false);
    const TexBox den = layoutList(node.lists[1], fs, true);
    const qreal theta = node.flag ? rule(style) : 0;
    const qreal axis = face(style).axis;
    const bool disp = style == 0;
    qreal numShift = disp ? 0.677 * e : 0.394 * e;
    qreal denShift = disp ? 0.686 * e : 0.345 * e;
    if (node.flag) {
        const qreal phi = disp ? 3 * theta : theta;
        numShift = std::max(numShift, axis + theta / 2 + phi + num.descent);
        denShift = std::max(denShift, phi + theta / 2 - axis + den.ascent);
    } else {
        const qreal phi = disp ? 7 * rule(style) : 3 * rule(style);
        const qreal gap = (numShift - num.descent) - (den.ascent - denShift);
        if (gap < phi) {
            numShift += (phi - gap) / 2;
            denShift += (phi - gap) / 2;
        }
    }
    const qreal overhang = 0.08 * e;
    const qreal inner = std::max(num.width, den.width) + 2 * overhang;
    const qreal nullSpace = 0.1 * e;
    TexBox b;
    b.width = inner + 2 * nullSpace;
    b.add(num, nullSpace + (inner - num.width) / 2, -numShift);
    b.add(den, nullSpace + (inner - den.width) / 2, denShift);
    if (node.flag)
        b.addRule(nullSpace, -axis - theta / 2, inner, theta);
    b.ascent = numShift + num.ascent;
    b.descent = denShift + den.descent;
    if (!node.open.isEmpty() || !node.close.isEmpty())
        return wrapDelimiters(b, node.open, node.close, style);
    return b;
}

TexBox TexTypesetter::radical(const TexNode& node, int style)
{
    const qreal e = em(style);
    const TexBox body = layoutList(node.lists[0], style, true);
    const qreal theta = rule(style);
    const qreal xh = 0.431 * e;
    const qreal phi = style == 0 ? xh : theta;
    const qreal clearance = theta + phi / 4;
    const qreal bodyAscent = std::max(body.ascent, xh);
    const qreal top = -(bodyAscent + clearance + theta);
    const qreal bottom = std::max(body.descent, 0.0) + 0.08 * e;
    const qreal surdWidth = 0.62 * e + std::min(0.25 * e, 0.04 * (bottom - top));
    const qreal tick = std::min(0.45 * e, 0.45 * (bottom - top));

    TexBox index;
    qreal indexShift = 0;
    if (!node.lists[1].empty()) {
        index = layoutList(node.lists[1], 3, false);
        indexShift = std::max<qreal>(0, index.width + 0.1 * e - 0.5 * surdWidth);
    }
    const qreal x0 = indexShift;
    QPainterPath surd;
    surd.moveTo(x0 + 0.04 * e, bottom - tick + 0.1 * e);
    surd.lineTo(x0 + 0.18 * e, bottom - tick);
    surd.lineTo(x0 + 0.42 * surdWidth + 0.06 * e, bottom);
    surd.lineTo(x0 + surdWidth, top + theta / 2);
    surd.lineTo(x0 + surdWidth + body.width + 0.1 * e, top + theta / 2);

    TexBox b;
    b.addPath(surd, theta * 1.1);
    b.add(body, x0 + surdWidth + 0.05 * e, 0);
    b.width = x0 + surdWidth + body.width + 0.12 * e;
    b.ascent = -top + theta;
    b.descent = std::max(body.descent, bottom);
    if (!node.lists[1].empty()) {
        const qreal indexBaseline = bottom - 0.62 * (bottom - top);
        b.add(index, x0 + 0.5 * surdWidth - index.width - 0.05 * e, indexBaseline);
        b.ascent = std::max(b.ascent, -indexBaseline + index.ascent);
    }
    return b;
}

bool TexTypesetter::usesLimits(const TexNode& op, int style) const
{
    if (op.limits == 1)
        return true;
    if (op.limits == 0)
        return false;
    return op.amount > 0 && style == 0;
}

TexBox TexTypesetter::bigOp(const TexNode& node, int style)
{
    if (node.flag) {
        // A function name: upright letters.
        return glyphBox(node.text, face(style));
    }
    const bool integral = node.text.startsWith(QStringLiteral("∫")) || node.text == QStringLiteral("∬")
        || node.text == QStringLiteral("∭") || node.text == QStringLiteral("∮");
    const qreal scale = style == 0 ? (integral ? 2.0 : 1.5) : style == 1 ? (integral ? 1.35 : 1.1) : 1.0;
    const auto& f = TexFonts::math(sizeOf(style) * scale);
    TexBox glyph = glyphBox(node.text, f);
    const qreal axis = face(style).axis;
    const qreal shift = -axis + (glyph.ascent - glyph.descent) / 2;
    TexBox b;
    b.add(glyph, 0.05 * em(style), shift);
    b.width = glyph.width + 0.1 * em(style);
    b.ascent = glyph.ascent - shift;
    b.descent = glyph.descent + shift;
    b.italic = integral ? glyph.italic : 0;
    return b;
}

TexBox TexTypesetter::limits(const TexBox& op, const TexList* sup, const TexList* sub, int style)
{
    const qreal e = em(style);
    const int ss = scriptStyle(style);
    TexBox supBox;
    TexBox subBox;
    if (sup)
        supBox = layoutList(*sup, ss, false);
    if (sub)
        subBox = layoutList(*sub, ss, true);
    const qreal width = std::max({ op.width, sup ? supBox.width : 0.0, sub ? subBox.width : 0.0 });
    TexBox b;
    b.width = width;
    b.add(op, (width - op.width) / 2, 0);
    b.ascent = op.ascent;
    b.descent = op.descent;
    if (sup) {
        const qreal shift = op.ascent + std::max(0.111 * e, 0.2 * e - supBox.descent) + supBox.descent;
        b.add(supBox, (width - supBox.width) / 2, -shift);
        b.ascent = shift + supBox.ascent + 0.05 * e;
    }
    if (sub) {
        const qreal shift = op.descent + std::max(0.167 * e, 0.5 * e - subBox.ascent) + subBox.ascent;
        b.add(subBox, (width - subBox.width) / 2, shift);
        b.descent = shift + subBox.descent + 0.05 * e;
    }
    return b;
}

TexBox TexTypesetter::leftRight(const TexNode& node, int style, bool cramped)
{
    return wrapDelimiters(layoutList(node.lists[0], style, cramped), node.open, node.close, style);
}

TexBox TexTypesetter::wrapDelimiters(const TexBox& body, const QString& open, const QString& close, int style)
{
    const qreal axis = face(style).axis;
    const qreal delta = std::max(body.ascent - axis, body.descent + axis);
    const qreal height = std::max(2 * delta * 0.901, 2 * delta - 0.5 * em(style));
    const TexBox left = delimiter(open, height, style);
    const TexBox right = delimiter(close, height, style);
    TexBox b;
    b.add(left, 0, 0);
    b.add(body, left.width, 0);
    b.add(right, left.width + body.width, 0);
    b.width = left.width + body.width + right.width;
    b.ascent = std::max({ left.ascent, body.ascent, right.ascent });
    b.descent = std::max({ left.descent, body.descent, right.descent });
    return b;
}

TexBox TexTypesetter::delimiter(const QString& d, qreal height, int style)
{
    const qreal e = em(style);
    if (d.isEmpty()) {
        TexBox b;
        b.width = 0.12 * e;
        return b;
    }
    const qreal axis = face(style).axis;
    const TexBox glyph = glyphBox(d, face(style));
    static const QString drawn = QStringLiteral("()[]{}|‖⟨⟩⌊⌋⌈⌉/\\");
    if (glyph.height() >= height * 0.98 || !drawn.contains(d)) {
        // The font's own glyph is tall enough: centre it on the axis.
        TexBox b;
        const qreal shift = -axis + (glyph.ascent - glyph.descent) / 2;
        b.add(glyph, 0, shift);
        b.width = glyph.width;
        b.ascent = glyph.ascent - shift;
        b.descent = glyph.descent + shift;
        return b;
    }
    const qreal pen = std::max<qreal>(1.0, 0.065 * e);
    const qreal top = -axis - height / 2;
    const qreal bottom = -axis + height / 2;
    const qreal mid = -axis;
    const qreal pad = 0.08 * e;
    qreal w = 0.38 * e;
    QPainterPath path;
    const QChar c = d.at(0);
    auto paren = [&](qreal width) {
        QPainterPath p;
        const qreal bulge = std::min(height * 0.22, 0.6 * e);
        p.moveTo(width - pad, top);
        p.cubicTo(pad - bulge * 0.15, top + height * 0.22, pad - bulge * 0.15, bottom - height * 0.22,
            width - pad, bottom);
        return p;
    };
    auto bracket = [&](qreal width) {
        QPainterPath p;
        p.moveTo(width - pad, top + pen / 2);
        p.lineTo(pad + pen / 2, top + pen / 2);
        p.lineTo(pad + pen / 2, bottom - pen / 2);
        p.lineTo(width - pad, bottom - pen / 2);
        return p;
    };
    auto brace = [&](qreal width) {
        QPainterPath p;
        const qreal xm = width / 2;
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
        const qreal y0 = up ? bottom : top;
        const qreal y1 = up ? top + pen / 2 : bottom - pen / 2;
        p.moveTo(pad + pen / 2, y0);
        p.lineTo(pad + pen / 2, y1);
        p.lineTo(width - pad, y1);
        return p;
    };
    switch (c.unicode()) {
    case u'(':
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
        w = 0.2 * e + height * 0.25;
        path.moveTo(w - pad, top);
        path.lineTo(pad, bottom);
        break;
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

TexBox TexTypesetter::accent(const TexNode& node, int style)
{
    const qreal e = em(style);
    const qreal theta = rule(style);
    const QString& kind = node.text;
    TexBox body = layoutList(node.lists[0], style, true);
    const bool single = isSingleGlyph(node.lists[0]);
    const bool wide = kind == QLatin1String("widehat") || kind == QLatin1String("widetilde")
        || kind == QLatin1String("overline") || kind == QLatin1String("overrightarrow")
        || kind == QLatin1String("overleftarrow") || kind == QLatin1String("underline");
    TexBox b = body;
    b.italic = 0;
    if (kind == QLatin1String("underline")) {
        const qreal y = body.descent + 2 * theta;
        b.addRule(0, y, body.width, theta);
        b.descent = y + 2 * theta;
        return b;
    }
    const qreal xh = 0.431 * e;
    const qreal base = std::max(body.ascent, xh) + 0.08 * e;
    const qreal skew = single ? std::min(0.1 * e, body.italic + 0.04 * e) : 0;
    const qreal w = wide ? std::max(body.width, 0.4 * e) : std::min(std::max(body.width, 0.3 * e), 0.5 * e);
    const qreal cx = body.width / 2 + skew;
    const qreal left = cx - w / 2;
    const qreal pen = std::max<qreal>(0.9, 0.055 * e);
    QPainterPath path;
    qreal h = 0.18 * e;
    if (kind == QLatin1String("overline") || kind == QLatin1String("bar")) {
        const qreal y = -(std::max(body.ascent, kind == QLatin1String("bar") ? xh : 0.0) + 3 * theta) - theta;
        const qreal bw = kind == QLatin1String("bar") ? w : body.width;
        b.addRule(kind == QLatin1String("bar") ? left : 0, y, bw, theta);
        b.ascent = -y + theta;
        return b;
    }
    if (kind == QLatin1String("hat") || kind == QLatin1String("widehat")) {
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

TexBox TexTypesetter::array(const TexNode& node, int style)
{
    const int cellStyle = node.rowGapKind == 1 ? 0 : (style <= 1 ? 1 : style);
    const qreal e = em(style);
    const int cols = std::max(1, node.columns);
    const int rows = int(node.lists.size()) / cols;
    std::vector<TexBox> cells;
    cells.reserve(node.lists.size());
    for (const TexList& cell : node.lists)
        cells.push_back(layoutList(cell, cellStyle, false));
    std::vector<qreal> widths(size_t(cols), 0);
    std::vector<qreal> asc(size_t(rows), 0.75 * e);
    std::vector<qreal> desc(size_t(rows), 0.3 * e);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const TexBox& cell = cells[size_t(r * cols + c)];
            widths[size_t(c)] = std::max(widths[size_t(c)], cell.width);
            asc[size_t(r)] = std::max(asc[size_t(r)], cell.ascent);
            desc[size_t(r)] = std::max(desc[size_t(r)], cell.descent);
        }
    const qreal rowGap = node.rowGapKind == 1 ? 0.3 * e : 0.15 * e;
    std::vector<qreal> colX(size_t(cols), 0);
    qreal x = 0;
    for (int c = 0; c < cols; ++c) {
        if (c > 0)
            x += node.flag ? (c % 2 == 0 ? 1.0 * e : 0) : node.amount * e;
        colX[size_t(c)] = x;
        x += widths[size_t(c)];
    }
    qreal total = 0;
    for (int r = 0; r < rows; ++r)
        total += asc[size_t(r)] + desc[size_t(r)] + (r > 0 ? rowGap : 0);
    const qreal axis = face(style).axis;
    const qreal top = -axis - total / 2;
    TexBox b;
    qreal y = top;
    for (int r = 0; r < rows; ++r) {
        if (r > 0)
            y += rowGap;
        const qreal baseline = y + asc[size_t(r)];
        for (int c = 0; c < cols; ++c) {
            const TexBox& cell = cells[size_t(r * cols + c)];
            const QChar a = c < node.align.size() ? node.align.at(c) : QChar(u'c');
            const qreal free = widths[size_t(c)] - cell.width;
            const qreal cx = colX[size_t(c)] + (a == u'l' ? 0 : a == u'r' ? free : free / 2);
            b.add(cell, cx, baseline);
        }
        y = baseline + desc[size_t(r)];
    }
    b.width = x;
    b.ascent = -top;
    b.descent = top + total;
    if (!node.open.isEmpty() || !node.close.isEmpty()) {
        TexBox padded;
        const qreal inset = 0.12 * e;
        padded.add(b, inset, 0);
        padded.width = b.width + 2 * inset;
        padded.ascent = b.ascent;
        padded.descent = b.descent;
        return wrapDelimiters(padded, node.open.isEmpty() ? QString() : node.open,
            node.close.isEmpty() ? QString() : node.close, style);
    }
    return b;
}

TexBox TexTypesetter::overUnder(const TexNode& node, int style, bool cramped)
{
    const qreal e = em(style);
    const TexBox base = layoutList(node.lists[0], style, cramped);
    const int ss = scriptStyle(style);
    const bool hasOver = !node.lists[1].empty();
    const bool hasUnder = !node.lists[2].empty();
    const TexBox over = hasOver ? layoutList(node.lists[1], ss, false) : TexBox();
    const TexBox under = hasUnder ? layoutList(node.lists[2], ss, true) : TexBox();
    const qreal width = std::max({ base.width, over.width, under.width });
    TexBox b;
    b.width = width;
    b.add(base, (width - base.width) / 2, 0);
    b.ascent = base.ascent;
    b.descent = base.descent;
    if (hasOver) {
        const qreal shift = base.ascent + 0.12 * e + over.descent;
        b.add(over, (width - over.width) / 2, -shift);
        b.ascent = shift + over.ascent;
    }
    if (hasUnder) {
        const qreal shift = base.descent + 0.12 * e + under.ascent;
        b.add(under, (width - under.width) / 2, shift);
        b.descent = shift + under.descent;
    }
    return b;
}

TexBox TexTypesetter::boxed(const TexNode& node, int style, bool cramped)
{
    const qreal e = em(style);
    const qreal theta = rule(style);
    const TexBox body = layoutList(node.lists[0], style, cramped);
    const qreal pad = 0.25 * e;
    TexBox b;
    b.add(body, pad + theta, 0);
    b.width = body.width + 2 * (pad + theta);
    b.ascent = std::max(body.ascent, 0.7 * e) + pad + theta;
    b.descent = std::max(body.descent, 0.2 * e) + pad + theta;
    b.addRule(0, -b.ascent, b.width, theta);
    b.addRule(0, b.descent - theta, b.width, theta);
    b.addRule(0, -b.ascent, theta, b.ascent + b.descent);
    b.addRule(b.width - theta, -b.ascent, theta, b.ascent + b.descent);
    return b;
}
