/*
 * Turns a parsed formula into one box of positioned glyphs, rules and paths. layoutList lays out
 * its nodes through layoutNode and joins them on one baseline, and the node methods call
 * layoutList again for their own lists, so the recursion follows the tree. Style runs from 0
 * (display) through 1 (text) and 2 (script) to 3, and cramped selects lower superscripts. The
 * baseline is y = 0 and y grows downwards, so a negative offset raises a part. scale_ and
 * middleHeight_ are shared state, set for a nested layout and then put back.
 */
#include "text/tex/tex_typesetter.h"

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

// TeX's \nulldelimiterspace (1.2pt at 10pt): the room either side of a fraction.
constexpr qreal kNullDelimiterSpace = 0.12;

int scriptStyle(int style)
{
    return style <= 1 ? 2 : 3;
}

// A fraction steps down one style at a time: display sets its parts in text style, text in script
// style, and anything smaller in style 3.
int fractionStyle(int style)
{
    return style == 0 ? 1 : style == 1 ? 2 : 3;
}

bool isSingleGlyph(const TexList& list)
{
    return list.size() == 1 && list.front().kind == TexNode::Kind::symbol;
}

// An operator or brace whose scripts may go above and below it.
const TexNode* singleLimitsBase(const TexList& list)
{
    if (list.size() != 1)
        return nullptr;
    const TexNode& n = list.front();
    return n.kind == TexNode::Kind::bigOp || n.kind == TexNode::Kind::brace ? &n : nullptr;
}

bool isPrimes(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c.unicode() != 0x2032)
            return false;
    return true;
}

char32_t firstCode(const QString& text)
{
    if (text.isEmpty())
        return 0;
    const QChar c = text.at(0);
    if (c.isHighSurrogate() && text.size() > 1)
        return QChar::surrogateToUcs4(c, text.at(1));
    return c.unicode();
}

// A body between its two delimiters.
TexBox delimited(const TexBox& left, const TexBox& body, const TexBox& right)
{
    TexBox b;
    b.add(left, 0, 0);
    b.add(body, left.width, 0);
    b.add(right, left.width + body.width, 0);
    b.width = left.width + body.width + right.width;
    b.ascent = std::max({ left.ascent, body.ascent, right.ascent });
    b.descent = std::max({ left.descent, body.descent, right.descent });
    return b;
}

// True for one code point, whether it takes one UTF-16 unit or two. bigOp asks this before it
// looks for a single glyph.
bool isOneCode(const QString& text)
{
    return text.size() == 1 || (text.size() == 2 && text.at(0).isHighSurrogate());
}

} // namespace

TexTypesetter::TexTypesetter(qreal px, QStringList textFamilies)
    : font_(TexMathFont::instance())
    , px_(px)
    , textFamilies_(std::move(textFamilies))
{
}

// Gives the font size in pixels for a style. With px_ 20, scale_ 1 and a script percentage of 70,
// style 2 gives 20 × 1 × 0.7 = 14. The floor of 4 keeps deeply reduced scripts from vanishing, but
// sizes that reach it no longer keep their proportions.
qreal TexTypesetter::sizeOf(int style) const
{
    const qreal factor = style <= 1 ? 1.0
        : style == 2                ? k().scriptPercentScaleDown / 100.0
                                    : k().scriptScriptPercentScaleDown / 100.0;
    return std::max<qreal>(px_ * scale_ * factor, 4.0);
}

qreal TexTypesetter::rule(int style) const
{
    return k().fractionRuleThickness * em(style);
}

TexBox TexTypesetter::layout(const TexList& list, Style style)
{
    return layoutList(list, style, false);
}

// Works in three passes: lay out the nodes, settle the classes, then place the boxes. The classes
// need a pass of their own because a binary operator can lose its class to what follows it. style
// is a copy, so a style change lasts to the end of this list and no further.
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
        // A space is placed but is no atom, so it neither hides its neighbours from each other nor
        // gets extra space of its own.
        Placed p { layoutNode(node, style, cramped), int(node.atom), node.kind != TexNode::Kind::space };
        placed.push_back(std::move(p));
    }
    // A binary operator with nothing to combine on its left or right counts as an ordinary atom.
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i].isAtom)
            continue;
        const int a = placed[i].atom;
        if (a == int(TexAtom::bin)) {
            // In a=-b the minus follows a relation and becomes ordinary, so in text style there
            // are 5 mu before it and none after. A prevAtom below 0 means that no atom has come
            // yet.
            if (prevAtom < 0 || prevAtom == int(TexAtom::bin) || prevAtom == int(TexAtom::op)
                || prevAtom == int(TexAtom::rel) || prevAtom == int(TexAtom::open)
                || prevAtom == int(TexAtom::punct))
                placed[i].atom = int(TexAtom::ord);
        } else if ((a == int(TexAtom::rel) || a == int(TexAtom::close) || a == int(TexAtom::punct))
            && prevAtom == int(TexAtom::bin)) {
            // A relation, closing or punctuation mark leaves the operator before it without a
            // right operand, so that one is changed after the fact: in (a+) the plus becomes
            // ordinary. The index is kept because spaces may lie between the two.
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
    for (Placed& p : placed) {
        if (p.isAtom) {
            if (last >= 0) {
                // Between a and = the entry is -5: in display and text style 5/18 of an em is
                // added, in scripts nothing. Positive entries, such as the 3 between an ordinary
                // atom and an operator, apply in every style.
                const int mu = kSpacing[last][p.atom];
                if (mu > 0 || (mu < 0 && style <= 1))
                    x += std::abs(mu) * em(style) / 18.0;
            }
            last = p.atom;
        }
        out.ascent = std::max(out.ascent, p.box.ascent);
        out.descent = std::max(out.descent, p.box.descent);
        const qreal w = p.box.width;
        out.add(std::move(p.box), x, 0);
        x += w;
    }
    out.width = x;
    // The italic correction passes through a list of one box, so that scripts on a group holding
    // one slanted letter are still shifted by it.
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
        return bigOp(node, style, cramped);
    case TexNode::Kind::leftRight:
        return leftRight(node, style, cramped);
    case TexNode::Kind::sizedDelim:
        // A negative amount marks \middle, whose height is not known until leftRight has measured
        // the body; other amounts are in em.
        return delimiter(node.text, node.amount < 0 ? middleHeight_ : node.amount * em(style), style);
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
    case TexNode::Kind::phantom:
        return phantom(node, style, cramped);
    case TexNode::Kind::color:
        return colored(node, style, cramped);
    case TexNode::Kind::cancel:
        return cancel(node, style, cramped);
    case TexNode::Kind::sized:
        return sized(node, style, cramped);
    case TexNode::Kind::brace:
        return brace(node, style, cramped);
    case TexNode::Kind::xarrow:
        return xarrow(node, style);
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

// ink is measured with y growing downwards, so its top is negative above the baseline and the sign
// is turned round. The lower bound of 0 matters for a glyph lying wholly on one side of the
// baseline, such as a prime, whose descent would otherwise be negative.
TexBox TexTypesetter::fontGlyph(quint32 glyph, qreal px, const QString& stands)
{
    const QRectF ink = font_.ink(glyph, px);
    TexBox b;
    b.width = font_.advance(glyph, px);
    b.ascent = std::max<qreal>(0, -ink.top());
    b.descent = std::max<qreal>(0, ink.bottom());
    b.italic = font_.italicCorrection(glyph) * px;
    b.addGlyph(font_.raw(px), glyph, QPointF(0, 0), stands);
    return b;
}

std::optional<TexBox> TexTypesetter::mathText(const QString& text, qreal px)
{
    // Glyph by glyph from the math font, with its exact metrics; none when it lacks one of them.
    if (!font_.hasMathTable())
        return std::nullopt;
    TexBox b;
    const QRawFont& raw = font_.raw(px);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        const quint32 g = font_.glyphOf(c);
        // One missing glyph drops the whole run, even if earlier ones were found, so that a run
        // does not mix two fonts; the caller then draws the text another way.
        if (g == 0)
            return std::nullopt;
        const QRectF ink = font_.ink(g, px);
        b.ascent = std::max(b.ascent, -ink.top());
        b.descent = std::max(b.descent, ink.bottom());
        b.addGlyph(raw, g, QPointF(b.width, 0), QString::fromUcs4(&c, 1));
        b.width += font_.advance(g, px);
        // Overwritten on each turn, so the box ends up with the correction of its last glyph, the
        // one a superscript would follow.
        b.italic = font_.italicCorrection(g) * px;
    }
    b.ascent = std::max<qreal>(0, b.ascent);
    b.descent = std::max<qreal>(0, b.descent);
    if (b.items.size() == 1)
        b.items.front().text = text;
    return b;
}

TexBox TexTypesetter::symbol(const TexNode& node, int style)
{
    const QString text = TexFonts::styled(node.text, node.variant);
    // Primes in a script take the font's script form, which is made to sit there.
    if (style >= 2 && isPrimes(text) && font_.hasMathTable()) {
        const quint32 g = font_.scriptForm(font_.glyphOf(0x2032));
        // With no script form the primes go on to the ordinary path below.
        if (g != 0) {
            TexBox b;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const TexBox one = fontGlyph(g, em(style), QStringLiteral("′"));
                b.ascent = std::max(b.ascent, one.ascent);
                b.descent = std::max(b.descent, one.descent);
                b.add(one, b.width, 0);
                b.width += one.width;
            }
            return b;
        }
    }
    if (auto b = mathText(text, em(style)))
        return std::move(*b);
    return glyphBox(text, face(style));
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

// lists[0] is the base, lists[1] the superscript and lists[2] the subscript; the flags tell which
// scripts are set. An operator or brace alone in the base is laid out directly, since it may take
// its scripts as limits. Any other base goes to attachScripts.
TexBox TexTypesetter::scripts(const TexNode& node, int style, bool cramped)
{
    const TexList* sup = node.hasSup ? &node.lists[1] : nullptr;
    const TexList* sub = node.hasSub ? &node.lists[2] : nullptr;
    if (const TexNode* op = singleLimitsBase(node.lists[0])) {
        TexBox opBox = layoutNode(*op, style, cramped);
        if (usesLimits(*op, style))
            return limits(opBox, sup, sub, style, cramped);
        return attachScripts(std::move(opBox), false, true, sup, sub, style, cramped);
    }
    TexBox nucleus = layoutList(node.lists[0], style, cramped);
    return attachScripts(std::move(nucleus), isSingleGlyph(node.lists[0]), false, sup, sub, style, cramped);
}

// Sets scripts at the right of nucleus; a script that is absent is a null pointer. u is how far
// the superscript's baseline is raised and v how far the subscript's is lowered. Both start from
// the nucleus and grow to the font's minimum shifts, and then the pair is moved apart if it comes
// too close.
TexBox TexTypesetter::attachScripts(
    TexBox nucleus, bool simple, bool op, const TexList* sup, const TexList* sub, int style, bool cramped)
{
    const qreal e = em(style);
    const auto& c = k();
    const int ss = scriptStyle(style);
    TexBox supBox;
    TexBox subBox;
    if (sup)
        supBox = layoutList(*sup, ss, cramped);
    if (sub)
        subBox = layoutList(*sub, ss, true);
    // A single character keeps its scripts at the standard shifts; anything taller pushes them
    // out from its own top and bottom.
    qreal u = simple ? 0 : nucleus.ascent - c.superscriptBaselineDropMax * e;
    qreal v = simple ? 0 : nucleus.descent + c.subscriptBaselineDropMin * e;
    if (sup) {
        const qreal standard = (cramped ? c.superscriptShiftUpCramped : c.superscriptShiftUp) * e;
        u = std::max({ u, standard, supBox.descent + c.superscriptBottomMin * e });
    }
    if (sub && !sup) {
        v = std::max({ v, c.subscriptShiftDown * e, subBox.ascent - c.subscriptTopMax * e });
    } else if (sub) {
        v = std::max(v, c.subscriptShiftDown * e);
        // The clear space from the bottom of the superscript to the top of the subscript. With u
        // 8, superscript descent 1, subscript ascent 5 and v 2 it is 7 − 3 = 4; if the font asks
        // for 5, v grows to 3.
        const qreal gap = (u - supBox.descent) - (subBox.ascent - v);
        const qreal minGap = c.subSuperscriptGapMin * e;
        if (gap < minGap) {
            v += minGap - gap;
            // If the superscript's bottom is lower than the font wants beside a subscript, both
            // scripts rise by the same psi, so the gap just set is kept.
            const qreal psi = c.superscriptBottomMaxWithSubscript * e - (u - supBox.descent);
            if (psi > 0) {
                u += psi;
                v -= psi;
            }
        }
    }
    // The italic correction moves a superscript right of a slanted letter; on an operator (an
    // integral) it moves the subscript left instead.
    const qreal supX = nucleus.width + (op ? 0 : nucleus.italic);
    const qreal subX = nucleus.width - (op ? nucleus.italic : 0);
    const qreal scriptSpace = c.spaceAfterScript * e;
    TexBox out = std::move(nucleus);
    qreal width = out.width;
    if (sup) {
        out.ascent = std::max(out.ascent, u + supBox.ascent);
        out.descent = std::max(out.descent, supBox.descent - u);
        width = std::max(width, supX + supBox.width + scriptSpace);
        out.add(std::move(supBox), supX, -u);
    }
    if (sub) {
        out.descent = std::max(out.descent, v + subBox.descent);
        out.ascent = std::max(out.ascent, subBox.ascent - v);
        width = std::max(width, subX + subBox.width + scriptSpace);
        out.add(std::move(subBox), subX, v);
    }
    out.width = width;
    // The correction is used up here; left in place, it would shift scripts on an enclosing node a
    // second time.
    out.italic = 0;
    return out;
}

// Raises the numerator and lowers the denominator from the baseline, with the bar, if any, centred
// on the math axis. node.flag says that there is a bar, and a negative node.amount that its
// thickness comes from the font; otherwise the amount is in em.
TexBox TexTypesetter::fraction(const TexNode& node, int style, bool cramped)
{
    const qreal e = em(style);
    const auto& c = k();
    const int fs = fractionStyle(style);
    const bool disp = style == 0;
    TexBox num = layoutList(node.lists[0], fs, cramped);
    TexBox den = layoutList(node.lists[1], fs, true);
    const qreal a = axis(style);
    qreal numShift = 0;
    qreal denShift = 0;
    qreal theta = 0;
    if (node.flag) {
        theta = node.amount >= 0 ? node.amount * e : c.fractionRuleThickness * e;
        numShift = (disp ? c.fractionNumeratorDisplayStyleShiftUp : c.fractionNumeratorShiftUp) * e;
        denShift = (disp ? c.fractionDenominatorDisplayStyleShiftDown : c.fractionDenominatorShiftDown) * e;
        const qreal numGap = (disp ? c.fractionNumDisplayStyleGapMin : c.fractionNumeratorGapMin) * e;
        const qreal denGap = (disp ? c.fractionDenomDisplayStyleGapMin : c.fractionDenominatorGapMin) * e;
        // The font's standard shift holds for small parts; a deep numerator is pushed up until it
        // clears the bar's top edge. With axis 5, theta 2, gap 1 and descent 4 the shift is at
        // least 5 + 1 + 1 + 4 = 11. The denominator is treated likewise below the bar.
        numShift = std::max(numShift, a + theta / 2 + numGap + num.descent);
        denShift = std::max(denShift, denGap + theta / 2 - a + den.ascent);
    } else {
        numShift = (disp ? c.stackTopDisplayStyleShiftUp : c.stackTopShiftUp) * e;
        denShift = (disp ? c.stackBottomDisplayStyleShiftDown : c.stackBottomShiftDown) * e;
        const qreal minGap = (disp ? c.stackDisplayStyleGapMin : c.stackGapMin) * e;
        // Without a bar only the space between the two parts counts, and a shortfall is shared: if
        // 3 is asked for and 1 is there, each part moves by 1.
        const qreal gap = (numShift - num.descent) - (den.ascent - denShift);
        if (gap < minGap) {
            numShift += (minGap - gap) / 2;
            denShift += (minGap - gap) / 2;
        }
    }
    const qreal nullSpace = kNullDelimiterSpace * e;
    const qreal inner = std::max(num.width, den.width);
    TexBox b;
    b.width = inner + 2 * nullSpace;
    b.ascent = numShift + num.ascent;
    b.descent = denShift + den.descent;
    b.add(std::move(num), nullSpace + (inner - num.width) / 2, -numShift);
    b.add(std::move(den), nullSpace + (inner - den.width) / 2, denShift);
    if (theta > 0) {
        // Drawn at least about a pixel thick so that a small fraction's bar does not fade out.
        const qreal drawn = std::max<qreal>(theta, 0.9);
        b.addRule(nullSpace, -a - drawn / 2, inner, drawn);
    }
    if (!node.open.isEmpty() || !node.close.isEmpty()) {
        // TeX's sizes for the delimiters of \binom and \genfrac.
        const qreal height = (disp ? 2.39 : 1.01) * e;
        return delimited(delimiter(node.open, height, style), b, delimiter(node.close, height, style));
    }
    return b;
}

TexBox TexTypesetter::radical(const TexNode& node, int style)
{
    const qreal e = em(style);
    const auto& c = k();
    TexBox body = layoutList(node.lists[0], style, true);
    const qreal theta = c.radicalRuleThickness * e;
    qreal gap = (style == 0 ? c.radicalDisplayStyleVerticalGap : c.radicalVerticalGap) * e;
    const qreal target = body.ascent + body.descent + gap + theta;
    TexBox surd;
    if (auto grown = stretched(0x221A, target, true, e)) {
        surd = std::move(*grown);
    } else {
        // Without the font's radical: a drawn sign of the needed height.
        const qreal w = 0.8 * e;
        QPainterPath p;
        p.moveTo(0.05 * e, -0.45 * target);
        p.lineTo(0.2 * e, -0.55 * target);
        p.lineTo(0.42 * w, 0);
        p.lineTo(w, -target + theta / 2);
        surd.addPath(p, std::max<qreal>(theta, 0.9));
        surd.width = w;
        surd.ascent = target;
    }
    const qreal surdHeight = surd.ascent + surd.descent;
    // A sign from the font may be taller than needed, and half of the excess goes above the body:
    // with target 20 and a sign of 24 the gap grows by 2, and the sign reaches 2 below the body as
    // well.
    if (surdHeight > target)
        gap += (surdHeight - target) / 2;
    const qreal barTop = -(body.ascent + gap + theta);
    // The sign's top meets the bar.
    const qreal surdShift = barTop + surd.ascent;

    TexBox b;
    qreal x0 = 0;
    TexBox index;
    const bool hasIndex = !node.lists[1].empty();
    if (hasIndex) {
        index = layoutList(node.lists[1], 3, false);
        // The index moves the sign right only by what is left after both kerns; a negative sum is
        // held at 0 so that the sign does not start left of the box.
        x0 = std::max<qreal>(0, c.radicalKernBeforeDegree * e + index.width + c.radicalKernAfterDegree * e);
    }
    b.add(surd, x0, surdShift);
    const qreal drawnTheta = std::max<qreal>(theta, 0.9);
    b.addRule(x0 + surd.width, barTop, body.width, drawnTheta);
    b.width = x0 + surd.width + body.width;
    b.ascent = -barTop + c.radicalExtraAscender * e;
    b.descent = std::max(body.descent, surd.descent + surdShift);
    b.add(std::move(body), x0 + surd.width, 0);
    if (hasIndex) {
        const qreal surdBottom = surdShift + surd.descent;
        // The index climbs with a taller radical: at 60 percent and a sign height of 20 its
        // baseline is 12 above the sign's bottom.
        const qreal indexBaseline = surdBottom - c.radicalDegreeBottomRaisePercent / 100.0 * surdHeight;
        b.ascent = std::max(b.ascent, -indexBaseline + index.ascent);
        b.add(std::move(index), std::max<qreal>(0, c.radicalKernBeforeDegree * e), indexBaseline);
    }
    return b;
}

// Decides between limits and side scripts. A brace takes limits in any style; for an operator 1
// forces them and 0 forbids them, and another value, such as the -1 of \mathop, allows them in
// display style when amount is above 0.
bool TexTypesetter::usesLimits(const TexNode& op, int style) const
{
    if (op.kind == TexNode::Kind::brace)
        return true;
    if (op.limits == 1)
        return true;
    if (op.limits == 0)
        return false;
    return op.amount > 0 && style == 0;
}

TexBox TexTypesetter::bigOp(const TexNode& node, int style, bool cramped)
{
    const qreal e = em(style);
    if (!node.lists.empty()) {
        // \mathop{…}: a single character is centred on the axis like any large operator.
        TexBox body = layoutList(node.lists[0], style, cramped);
        if (!isSingleGlyph(node.lists[0]))
            return body;
        TexBox b;
        // Moves the middle of the glyph to the axis. With ascent 10, descent 2 and axis 3 the
        // shift is −3 + 4 = 1 downwards, giving 9 and 3, whose middle is 3 above the baseline.
        const qreal shift = -axis(style) + (body.ascent - body.descent) / 2;
        b.width = body.width;
        b.italic = body.italic;
        b.ascent = body.ascent - shift;
        b.descent = body.descent + shift;
        b.add(std::move(body), 0, shift);
        return b;
    }
    if (node.flag) {
        // A function name: upright letters.
        if (auto b = mathText(node.text, e)) {
            b->italic = 0;
            return std::move(*b);
        }
        return glyphBox(node.text, face(style));
    }
    TexBox glyph;
    const quint32 base = isOneCode(node.text) ? font_.glyphOf(firstCode(node.text)) : 0;
    if (base != 0 && font_.hasMathTable()) {
        quint32 g = base;
        if (style == 0) {
            // The first size variant at least as tall as the font asks of display operators.
            const qreal minHeight = k().displayOperatorMinHeight * e;
            for (const TexMathFont::Variant& v : font_.variants(base, true)) {
                // g is set before the height is tested, so if no variant is tall enough the last
                // one is used rather than the base glyph.
                g = v.glyph;
                if (v.advance * e >= minHeight)
                    break;
            }
        }
        glyph = fontGlyph(g, e, node.text);
    } else {
        const bool integral = node.text.startsWith(QStringLiteral("∫")) || node.text == QStringLiteral("∬")
            || node.text == QStringLiteral("∭") || node.text == QStringLiteral("∮");
        const qreal scale = style == 0 ? (integral ? 2.0 : 1.5) : style == 1 ? (integral ? 1.35 : 1.1) : 1.0;
        glyph = glyphBox(node.text, TexFonts::math(e * scale));
    }
    // Centred on the axis.
    const qreal shift = -axis(style) + (glyph.ascent - glyph.descent) / 2;
    TexBox b;
    b.width = glyph.width;
    b.ascent = glyph.ascent - shift;
    b.descent = glyph.descent + shift;
    b.italic = glyph.italic;
    b.add(std::move(glyph), 0, shift);
    return b;
}

TexBox TexTypesetter::limits(
    const TexBox& op, const TexList* sup, const TexList* sub, int style, bool cramped)
{
    const qreal e = em(style);
    const auto& c = k();
    const int ss = scriptStyle(style);
    TexBox supBox;
    TexBox subBox;
    if (sup)
        supBox = layoutList(*sup, ss, cramped);
    if (sub)
        subBox = layoutList(*sub, ss, true);
    // Centred on the operator; a slanted operator (an integral) moves its upper limit right and
    // its lower limit left by half its italic correction.
    const qreal centre = op.width / 2;
    const qreal ic = op.italic / 2;
    const qreal supLeft = centre + ic - supBox.width / 2;
    const qreal subLeft = centre - ic - subBox.width / 2;
    // left and right span the operator and both limits, and everything is moved by -left so that
    // the box starts at 0. An upright operator 10 wide with a lower limit 30 wide gives left -10
    // and right 20: the width is 30, the operator stands at 10 and the limit at 0.
    qreal left = 0;
    qreal right = op.width;
    if (sup) {
        left = std::min(left, supLeft);
        right = std::max(right, supLeft + supBox.width);
    }
    if (sub) {
        left = std::min(left, subLeft);
        right = std::max(right, subLeft + subBox.width);
    }
    TexBox b;
    b.width = right - left;
    b.add(op, -left, 0);
    b.ascent = op.ascent;
    b.descent = op.descent;
    if (sup) {
        const qreal shift
            = op.ascent + std::max(c.upperLimitBaselineRiseMin * e, c.upperLimitGapMin * e + supBox.descent);
        b.ascent = shift + supBox.ascent;
        b.add(std::move(supBox), supLeft - left, -shift);
    }
    if (sub) {
        const qreal shift
            = op.descent + std::max(c.lowerLimitBaselineDropMin * e, c.lowerLimitGapMin * e + subBox.ascent);
        b.descent = shift + subBox.descent;
        b.add(std::move(subBox), subLeft - left, shift);
    }
    return b;
}

// Lays out the body twice when it holds a \middle: the first pass, with middleHeight_ at 0, finds
// the height, and the second draws the \middle at that height. The old value is saved and restored
// because pairs can be nested, and an inner pair must not change the height that the outer one is
// using.
TexBox TexTypesetter::leftRight(const TexNode& node, int style, bool cramped)
{
    const qreal savedMiddle = middleHeight_;
    middleHeight_ = 0;
    TexBox body = layoutList(node.lists[0], style, cramped);
    const qreal height = delimiterHeight(body, style);
    const bool hasMiddle = std::any_of(node.lists[0].begin(), node.lists[0].end(),
        [](const TexNode& n) { return n.kind == TexNode::Kind::sizedDelim && n.amount < 0; });
    if (hasMiddle) {
        middleHeight_ = height;
        body = layoutList(node.lists[0], style, cramped);
    }
    middleHeight_ = savedMiddle;
    // The \middle delimiters are centred on the axis within that height, so the outer ones
    // come out the same.
    return wrapDelimiters(body, node.open, node.close, style);
}

// Delimiters are centred on the axis, so the side of the body that reaches farther from it decides
// and is doubled. With an em of 10, axis 2.5, ascent 12.5 and descent 7.5, delta is 10 and the
// height is max(18.02, 15) = 18.02. The second term takes over once delta passes about 2.5 em.
qreal TexTypesetter::delimiterHeight(const TexBox& body, int style) const
{
    const qreal a = axis(style);
    const qreal delta = std::max(body.ascent - a, body.descent + a);
    // TeX's \delimiterfactor 901 and \delimitershortfall 5pt.
    return std::max(2 * delta * 0.901, 2 * delta - 0.5 * em(style));
}

TexBox TexTypesetter::wrapDelimiters(const TexBox& body, const QString& open, const QString& close, int style)
{
    const qreal height = delimiterHeight(body, style);
    return delimited(delimiter(open, height, style), body, delimiter(close, height, style));
}

// Sets cells in a grid centred on the axis. Widths, ascents and descents are gathered before any
// cell is placed, since a column's width and a row's height depend on their largest cell. lists
// holds the rows one after another, so with 3 columns the cell in row 1, column 2, counted from 0,
// is entry 5.
TexBox TexTypesetter::array(const TexNode& node, int style)
{
    // Kind 1 sets cells in display style, 2 keeps the surrounding style, 3 goes to script size or
    // smaller, and the rest use text style unless the surroundings are smaller still.
    const int cellStyle = node.rowGapKind == 1 ? 0
        : node.rowGapKind == 2                 ? style
        : node.rowGapKind == 3                 ? std::max(style, 2)
                                               : (style <= 1 ? 1 : style);
    const qreal e = em(node.rowGapKind == 3 ? cellStyle : style);
    // At least one column, so that the division below cannot be by zero. rows is rounded down, so
    // lists must hold whole rows for every cell to be placed.
    const int cols = std::max(1, node.columns);
    const int rows = int(node.lists.size()) / cols;
    std::vector<TexBox> cells;
    cells.reserve(node.lists.size());
    for (const TexList& cell : node.lists)
        cells.push_back(layoutList(cell, cellStyle, false));
    std::vector<qreal> widths(size_t(cols), 0);
    // Every row is at least as tall as a strut of the cells' size.
    std::vector<qreal> asc(size_t(rows), 0.7 * e);
    std::vector<qreal> desc(size_t(rows), 0.3 * e);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const TexBox& cell = cells[size_t(r * cols + c)];
            widths[size_t(c)] = std::max(widths[size_t(c)], cell.width);
            asc[size_t(r)] = std::max(asc[size_t(r)], cell.ascent);
            desc[size_t(r)] = std::max(desc[size_t(r)], cell.descent);
        }
    const qreal rowGap = node.rowGapKind == 1 ? 0.3 * e : node.rowGapKind == 2 ? 0.2 * e : 0.15 * e;
    std::vector<qreal> colX(size_t(cols), 0);
    qreal x = 0;
    const qreal colGap = node.rowGapKind == 3 ? 0.5 * e : node.amount * e;
    for (int c = 0; c < cols; ++c) {
        // With flag set the columns form pairs: no gap before an odd column, counted from 0, and
        // one em before the next pair.
        if (c > 0)
            x += node.flag ? (c % 2 == 0 ? 1.0 * e : 0) : colGap;
        colX[size_t(c)] = x;
        x += widths[size_t(c)];
    }
    qreal total = 0;
    for (int r = 0; r < rows; ++r)
        total += asc[size_t(r)] + desc[size_t(r)] + (r > 0 ? rowGap : 0);
    const qreal a = axis(style);
    // Centres the grid on the axis: with total 40 and axis 5 the top is at −25, so ascent is 25
    // and descent 15, whose middle is 5 above the baseline.
    const qreal top = -a - total / 2;
    TexBox b;
    qreal y = top;
    for (int r = 0; r < rows; ++r) {
        if (r > 0)
            y += rowGap;
        const qreal baseline = y + asc[size_t(r)];
        for (int c = 0; c < cols; ++c) {
            TexBox& cell = cells[size_t(r * cols + c)];
            // Columns beyond the end of align are centred.
            const QChar al = c < node.align.size() ? node.align.at(c) : QChar(u'c');
            const qreal free = widths[size_t(c)] - cell.width;
            const qreal cx = colX[size_t(c)] + (al == u'l' ? 0 : al == u'r' ? free : free / 2);
            b.add(std::move(cell), cx, baseline);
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
        return wrapDelimiters(padded, node.open, node.close, style);
    }
    return b;
}

TexBox TexTypesetter::overUnder(const TexNode& node, int style, bool cramped)
{
    // \overset, \underset and \stackrel set their label as the limit of an operator.
    const qreal e = em(style);
    const auto& c = k();
    TexBox base = layoutList(node.lists[0], style, cramped);
    const int ss = scriptStyle(style);
    const bool hasOver = !node.lists[1].empty();
    const bool hasUnder = !node.lists[2].empty();
    TexBox over = hasOver ? layoutList(node.lists[1], ss, cramped) : TexBox();
    TexBox under = hasUnder ? layoutList(node.lists[2], ss, true) : TexBox();
    // A label wider than the base widens the box, and all parts are centred in it, so the base
    // moves right to stay in the middle.
    const qreal width = std::max({ base.width, over.width, under.width });
    TexBox b;
    b.width = width;
    b.ascent = base.ascent;
    b.descent = base.descent;
    const qreal baseAscent = base.ascent;
    const qreal baseDescent = base.descent;
    const qreal baseWidth = base.width;
    b.add(std::move(base), (width - baseWidth) / 2, 0);
    if (hasOver) {
        const qreal shift
            = baseAscent + std::max(c.upperLimitBaselineRiseMin * e, c.upperLimitGapMin * e + over.descent);
        b.ascent = shift + over.ascent;
        b.add(std::move(over), (width - over.width) / 2, -shift);
    }
    if (hasUnder) {
        const qreal shift
            = baseDescent + std::max(c.lowerLimitBaselineDropMin * e, c.lowerLimitGapMin * e + under.ascent);
        b.descent = shift + under.descent;
        b.add(std::move(under), (width - under.width) / 2, shift);
    }
    return b;
}

TexBox TexTypesetter::boxed(const TexNode& node, int style, bool cramped)
{
    const qreal e = em(style);
    const qreal theta = std::max<qreal>(rule(style), 0.9);
    const TexBox body = layoutList(node.lists[0], style, cramped);
    const qreal pad = 0.25 * e;
    TexBox b;
    b.add(body, pad + theta, 0);
    b.width = body.width + 2 * (pad + theta);
    // The body counts as at least 0.7 em high and 0.2 em deep, so a frame around a lone x does not
    // come out flat.
    b.ascent = std::max(body.ascent, 0.7 * e) + pad + theta;
    b.descent = std::max(body.descent, 0.2 * e) + pad + theta;
    b.addRule(0, -b.ascent, b.width, theta);
    b.addRule(0, b.descent - theta, b.width, theta);
    b.addRule(0, -b.ascent, theta, b.ascent + b.descent);
    b.addRule(b.width - theta, -b.ascent, theta, b.ascent + b.descent);
    return b;
}

// Lays out the body just to measure it; its items are not added, so nothing is drawn. The v form
// keeps the height with no width, the h form the width with no height, and an empty align keeps
// both.
TexBox TexTypesetter::phantom(const TexNode& node, int style, bool cramped)
{
    TexBox body = layoutList(node.lists[0], style, cramped);
    TexBox b;
    b.width = node.align == QLatin1String("v") ? 0 : body.width;
    if (node.align != QLatin1String("h")) {
        b.ascent = body.ascent;
        b.descent = body.descent;
    }
    return b;
}

TexBox TexTypesetter::colored(const TexNode& node, int style, bool cramped)
{
    TexBox b = layoutList(node.lists[0], style, cramped);
    const QColor color(node.text);
    // The body is laid out first, so an item coloured by a nested command already has its colour
    // and must keep it; only items without one take this colour.
    for (TexItem& item : b.items)
        if (!item.color.isValid())
            item.color = color;
    return b;
}

// scale_ feeds sizeOf for everything laid out until it is restored, so nested sizes multiply:
// \Huge in \Huge would give 2.488 × 2.488, about 6.19, and is held at 4. The restore must come
// after layoutList, or later siblings would keep the size.
TexBox TexTypesetter::sized(const TexNode& node, int style, bool cramped)
{
    const qreal saved = scale_;
    scale_ = std::clamp<qreal>(scale_ * node.amount, 0.25, 4.0);
    TexBox b = layoutList(node.lists[0], style, cramped);
    scale_ = saved;
    return b;
}
