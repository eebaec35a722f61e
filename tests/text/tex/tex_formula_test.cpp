/*
 * Typesets TeX sources in a fixed 20 px style and checks that a formula comes back, or that the
 * optional is empty, and then where the pieces landed. Every test but the last goes through
 * typeset(), which normalizes the source first. The geometry tests search the flat item list in
 * f.box().items with glyph() and firstOf() and measure what they find with inkOf(). The baseline
 * is y = 0 and y grows downwards, so higher ink has the smaller y. The last test calls the parser
 * directly and looks at its nodes instead.
 */
#include "text/markdown/markdown_inline.h"
#include "text/tex/tex_formula.h"
#include "text/tex/tex_math_font.h"
#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_parser.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// The pixel margins in the tests below are written for the default of 20, where 5 px is a quarter
// em; with another default they would need new values.
TexFormula::Style style(qreal size = 20)
{
    TexFormula::Style s;
    s.fontSize = size;
    s.color = Qt::black;
    s.textFamilies = { QStringLiteral("Noto Sans CJK SC") };
    return s;
}

// An empty result means that the source was refused, so tests assert the result before they
// dereference it.
std::optional<TexFormula> typeset(const QString& source, bool display = false)
{
    return TexFormula::typeset(MarkdownInline::_normalizeLatex(source),
        display ? TexFormula::MathStyle::display : TexFormula::MathStyle::text, style());
}

// The ink of a glyph item, in formula coordinates.
QRectF inkOf(const TexItem& item)
{
    // The item's own pixel size is used, not the style's 20, because scripts are set in a smaller
    // size than their base.
    if (item.kind == TexItem::Kind::glyph)
        return TexMathFont::instance().ink(item.glyph, item.raw->pixelSize()).translated(item.pos);
    if (item.kind == TexItem::Kind::path)
        return item.path.boundingRect().translated(item.pos);
    // Whatever is neither a glyph nor a path is measured as a text run in its own font. Don't pass
    // a rule: the tests build its rectangle from pos and size.
    return QFontMetricsF(*item.font).boundingRect(item.text).translated(item.pos);
}

// Counts matches from 0: the decrement runs only once kind and text both fit, so nth = 1 passes
// over one match and returns the second. The pointer leads into the formula's item list, so the
// formula must outlive it. Too few matches give null.
const TexItem* glyph(const TexFormula& f, const QString& text, int nth = 0)
{
    for (const TexItem& item : f.box().items)
        if ((item.kind == TexItem::Kind::glyphs || item.kind == TexItem::Kind::glyph) && item.text == text
            && nth-- == 0)
            return &item;
    return nullptr;
}

// First means first in the item list, not leftmost on the page. Null if the formula has no item of
// that kind.
const TexItem* firstOf(const TexFormula& f, TexItem::Kind kind)
{
    for (const TexItem& item : f.box().items)
        if (item.kind == kind)
            return &item;
    return nullptr;
}

// Variables are laid out as mathematical italic code points, so searching the items for an ASCII x
// would find nothing. Digits and operators are searched for as ordinary characters.
const QString kX = QString::fromUcs4(U"\U0001D465"); // math italic x
const QString kA = QString::fromUcs4(U"\U0001D44E");
const QString kB = QString::fromUcs4(U"\U0001D44F");
const QString kI = QString::fromUcs4(U"\U0001D456");

TEST(TexFormula, LaysOutTheSupportedSubset)
{
    const char* sources[] = {
        "x^2",
        "x_i",
        "x^{2n}_{ij}",
        "e^{i\\pi}+1=0",
        "\\frac{a}{b}",
        "\\frac12",
        "\\dfrac{1}{2}",
        "\\tfrac12",
        "\\sqrt{x}",
        "\\sqrt[3]{x+1}",
        "\\alpha+\\beta\\gamma\\Omega\\varphi",
        "a\\leq b\\neq c\\approx d",
        "x\\to\\infty\\Rightarrow y\\mapsto z",
        "\\sum_{i=1}^{n} i^2",
        "\\prod_k a_k",
        "\\int_0^1 f(x)\\,dx",
        "\\lim_{x\\to 0}\\frac{\\sin x}{x}",
        "\\log_2 n + \\ln x + \\max(a,b)",
        "\\left(\\frac{a}{b}\\right)^2",
        "\\left\\{ x \\middle| x>0 \\right.",
        "\\left[ x \\right]",
        "\\left\\langle v \\right\\rangle",
        "\\left| x \\right|",
        "\\text{速度} = \\frac{\\text{路程}}{\\text{时间}}",
        "\\mathrm{d}x",
        "\\mathbf{v}\\cdot\\mathbf{w}",
        "\\mathbb{R}^n",
        "\\mathcal{L}",
        "\\hat{x}+\\bar{y}+\\vec{v}+\\tilde{a}+\\dot{x}+\\ddot{x}",
        "\\overline{AB}",
        "a\\,b\\:c\\;d\\!e\\quad f\\qquad g",
        "\\begin{cases} 1 & x > 0 \\\\ 0 & x \\le 0 \\end{cases}",
        "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}",
        "\\begin{bmatrix} a \\\\ b \\end{bmatrix}",
        "\\begin{aligned} a &= b + c \\\\ &= d \\end{aligned}",
        "\\binom{n}{k}",
        "E = mc^2",
        "f'(x) + f''(x)",
        "\\operatorname{rank}(A)",
        "a \\bmod b",
        "x \\pmod{7}",
        "\\{1, 2\\}",
        "\\not\\in",
        "\\boxed{x}",
        "\\overset{!}{=}",
        "\\sum\\limits_{i} x_i",
        "1 \\\\ 2",
        "\\displaystyle\\sum_i",
        "速度 = v",
        "\\|x\\|",
        "\\big( x \\big)",
        "\\Bigl[ x \\Bigr]",
        "\\partial_t u = \\nabla^2 u",
        "\\forall x \\exists y",
    };
    for (const char* source : sources) {
        const QString s = QString::fromUtf8(source);
        const auto f = typeset(s, true);
        // An assertion leaves the whole test, so the first refused source hides those after it;
        // the expectations below let the loop go on.
        ASSERT_TRUE(f) << source;
        EXPECT_GT(f->width(), 0) << source;
        EXPECT_GT(f->ascent() + f->descent(), 0) << source;
        // The comparisons above would accept an infinite size, which this check rules out.
        EXPECT_TRUE(std::isfinite(f->width()) && std::isfinite(f->ascent()) && std::isfinite(f->descent()))
            << source;
    }
}

TEST(TexFormula, FailsOnWhatItCannotRead)
{
    // Each source breaks one thing: an unknown name, a missing argument or script, an unbalanced
    // brace, bracket or \left, a wrong environment name, a second superscript, or an & outside a
    // table.
    const char* sources[] = {
        "\\unknowncommand",
        "\\frac{1}",
        "x^",
        "{x",
        "x}",
        "\\left( x",
        "\\begin{foo} x \\end{foo}",
        "x^1^2",
        "\\begin{cases} x \\end{pmatrix}",
        "a & b",
        "\\sqrt[3",
        "\\text{a\\foo}",
    };
    for (const char* source : sources)
        EXPECT_FALSE(typeset(QString::fromUtf8(source))) << source;
}

TEST(TexFormula, DeepOrLongSourcesFailCleanly)
{
    // The braces balance, as they do in the fractions and roots below, so the refusal must come
    // from a limit and not from a syntax error.
    const QString deepBraces = QString(1000, QLatin1Char('{')) + "x" + QString(1000, QLatin1Char('}'));
    EXPECT_FALSE(typeset(deepBraces));
    QString deepFractions;
    for (int i = 0; i < 1000; ++i)
        deepFractions += QStringLiteral("\\frac{1}{");
    deepFractions += QStringLiteral("x") + QString(1000, QLatin1Char('}'));
    EXPECT_FALSE(typeset(deepFractions));
    QString deepRoots;
    for (int i = 0; i < 1000; ++i)
        deepRoots += QStringLiteral("\\sqrt{");
    deepRoots += QStringLiteral("x") + QString(1000, QLatin1Char('}'));
    EXPECT_FALSE(typeset(deepRoots));
    // 102400 characters with no nesting at all, so it is the length that gets refused. As 5000
    // characters pass below, the limit lies between the two.
    EXPECT_FALSE(typeset(QString(100 * 1024, QLatin1Char('x'))));
    // Below the limits the same shapes still lay out.
    EXPECT_TRUE(typeset(QString(20, QLatin1Char('{')) + "x" + QString(20, QLatin1Char('}'))));
    EXPECT_TRUE(typeset(QString(5000, QLatin1Char('x'))));
}

TEST(TexFormula, RaisesSuperscriptsAndLowersSubscripts)
{
    const auto f = typeset(QStringLiteral("x^2"));
    ASSERT_TRUE(f);
    const TexItem* base = glyph(*f, kX);
    const TexItem* sup = glyph(*f, QStringLiteral("2"));
    ASSERT_TRUE(base && sup);
    // Four pixels are a fifth of an em at this size, so a script that is merely nudged upwards
    // does not pass.
    EXPECT_LT(sup->pos.y(), base->pos.y() - 4);
    // The script starts no earlier than the end of the base's advance; the 0.01 only absorbs
    // rounding.
    EXPECT_GE(sup->pos.x(),
        base->pos.x() + TexMathFont::instance().advance(base->glyph, base->raw->pixelSize()) - 0.01);
    EXPECT_LT(sup->raw->pixelSize(), base->raw->pixelSize());

    const auto g = typeset(QStringLiteral("x_i"));
    ASSERT_TRUE(g);
    EXPECT_GT(glyph(*g, kI)->pos.y(), glyph(*g, kX)->pos.y() + 1);

    const auto both = typeset(QStringLiteral("x_i^2"));
    ASSERT_TRUE(both);
    // The two scripts never touch.
    EXPECT_LT(inkOf(*glyph(*both, QStringLiteral("2"))).bottom(), inkOf(*glyph(*both, kI)).top());
}

TEST(TexFormula, PutsTheFractionBarBetweenNumeratorAndDenominator)
{
    for (bool display : { false, true }) {
        const auto f = typeset(QStringLiteral("\\frac{a}{b}"), display);
        ASSERT_TRUE(f);
        const TexItem* bar = firstOf(*f, TexItem::Kind::rule);
        ASSERT_TRUE(bar);
        // A rule's pos is its top left corner, whereas a glyph's pos lies on its baseline.
        const QRectF barRect(bar->pos, bar->size);
        const QRectF num = inkOf(*glyph(*f, kA));
        const QRectF den = inkOf(*glyph(*f, kB));
        EXPECT_LE(num.bottom(), barRect.top());
        EXPECT_GE(den.top(), barRect.bottom());
        // The bar spans the numerator's width; a slanted letter's ink may lean past it a little.
        EXPECT_LE(barRect.left(), num.left() + 0.5);
        EXPECT_GE(barRect.right(), num.right() - 1);
        // The bar sits above the baseline, on the maths axis.
        EXPECT_LT(barRect.center().y(), 0);
        // Ascent is measured upwards as a positive number while y grows downwards, hence the minus
        // sign: a numerator whose ink tops out at y = -18 needs an ascent of at least 18.
        EXPECT_GE(f->ascent(), -num.top() - 0.01);
        EXPECT_GE(f->descent(), den.bottom() - 0.01);
    }
}

TEST(TexFormula, RadicalCoversItsBody)
{
    const auto f = typeset(QStringLiteral("\\sqrt{x+1}"));
    ASSERT_TRUE(f);
    const TexItem* surd = glyph(*f, QStringLiteral("√"));
    ASSERT_TRUE(surd);
    const TexItem* bar = firstOf(*f, TexItem::Kind::rule);
    ASSERT_TRUE(bar);
    // The radical is drawn in two pieces, the sign and the rule over the body, and only their
    // union can cover the body.
    const QRectF sign = inkOf(*surd).united(QRectF(bar->pos, bar->size));
    QRectF body;
    // The surd is a glyph item too, so it is left out by address; otherwise the body would contain
    // the sign it is compared with.
    for (const TexItem& item : f->box().items)
        if (item.kind == TexItem::Kind::glyph && &item != surd)
            body = body.united(inkOf(item));
    EXPECT_LT(sign.top(), body.top());
    EXPECT_LE(sign.left(), body.left());
    EXPECT_GE(sign.right(), body.right());
    EXPECT_GE(sign.bottom(), body.bottom() - 1);

    const auto indexed = typeset(QStringLiteral("\\sqrt[3]{x}"));
    ASSERT_TRUE(indexed);
    const TexItem* three = glyph(*indexed, QStringLiteral("3"));
    ASSERT_TRUE(three);
    // The whole index stands to the left of the body, not merely its origin.
    EXPECT_LT(inkOf(*three).right(), inkOf(*glyph(*indexed, kX)).left());
}

TEST(TexFormula, PutsLimitsAboveAndBelowOnlyInDisplay)
{
    const auto display = typeset(QStringLiteral("\\sum_{i}^{n}"), true);
    const auto inlineSum = typeset(QStringLiteral("\\sum_{i}^{n}"), false);
    ASSERT_TRUE(display && inlineSum);
    const TexItem* sigma = glyph(*display, QStringLiteral("∑"));
    const QRectF op = inkOf(*sigma);
    const QRectF sub = inkOf(*glyph(*display, kI));
    // In display style the limit lies wholly below the operator and its centre falls within the
    // operator's width.
    EXPECT_GE(sub.top(), op.bottom());
    EXPECT_GT(sub.center().x(), op.left());
    EXPECT_LT(sub.center().x(), op.right());
    const QRectF inlineOp = inkOf(*glyph(*inlineSum, QStringLiteral("∑")));
    // Inline, the same source puts the i beside the operator as a subscript; it may tuck in under
    // the right edge by up to 1 px.
    EXPECT_GE(inkOf(*glyph(*inlineSum, kI)).left(), inlineOp.right() - 1);
}

TEST(TexFormula, StretchesDelimitersAroundTallContent)
{
    const auto plain = typeset(QStringLiteral("\\left( x \\right)"));
    const auto tall = typeset(QStringLiteral("\\left( \\frac{\\frac{a}{b}}{\\frac{a}{b}} \\right)"), true);
    ASSERT_TRUE(plain && tall);
    QRectF drawn;
    // A tall delimiter can be built of several glyph items that all carry the text "(", so their
    // ink is united before it is measured.
    for (const TexItem& item : tall->box().items)
        if (item.kind == TexItem::Kind::glyph && item.text == QStringLiteral("("))
            drawn = drawn.united(inkOf(item));
    // Compares with the full height of the plain formula, delimiters included, so a parenthesis
    // that did not stretch would fail.
    EXPECT_GT(drawn.height(), 2 * (plain->ascent() + plain->descent()));
    EXPECT_GE(drawn.height(), 0.85 * (tall->ascent() + tall->descent()));
}

TEST(TexFormula, SetsEnvironmentRowsOneBelowTheOther)
{
    // In each source the digit 1 occurs only in the first row and 0 only in the second, so the
    // first match of each is enough to compare the rows.
    for (const char* source :
        { "\\begin{cases} 1 & a \\\\ 0 & b \\end{cases}", "\\begin{pmatrix} 1 & 2 \\\\ 0 & 3 \\end{pmatrix}",
            "\\begin{aligned} 1 &= 1 \\\\ 0 &= 0 \\end{aligned}" }) {
        const auto f = typeset(QString::fromUtf8(source), true);
        ASSERT_TRUE(f) << source;
        EXPECT_LT(glyph(*f, QStringLiteral("1"))->pos.y(), glyph(*f, QStringLiteral("0"))->pos.y() - 5)
            << source;
    }
    const auto matrix = typeset(QStringLiteral("\\begin{pmatrix} 1 & 2 \\\\ 0 & 3 \\end{pmatrix}"));
    EXPECT_GT(
        glyph(*matrix, QStringLiteral("2"))->pos.x(), glyph(*matrix, QStringLiteral("1"))->pos.x() + 10);
}

TEST(TexFormula, SetsTextInTheBodyFont)
{
    const auto f = typeset(QStringLiteral("\\text{速度}=v"));
    ASSERT_TRUE(f);
    // The search finds both characters together because \text stays one run in a single item.
    const TexItem* words = glyph(*f, QStringLiteral("速度"));
    ASSERT_TRUE(words);
    EXPECT_TRUE(words->font->families().contains(QStringLiteral("Noto Sans CJK SC")));
    EXPECT_FALSE(words->font->families().contains(QStringLiteral("Latin Modern Math")));
}

TEST(TexFormula, DrawsLettersInTheirVariant)
{
    const auto f = typeset(QStringLiteral("\\mathbb{R}\\mathbf{v}\\mathrm{d}x"));
    ASSERT_TRUE(f);
    EXPECT_TRUE(glyph(*f, QStringLiteral("ℝ")));
    // U+1D42F is the mathematical bold v. The double-struck R above has its code point outside
    // that alphabet block, and \mathrm leaves a plain ASCII d.
    EXPECT_TRUE(glyph(*f, QString::fromUcs4(U"\U0001D42F")));
    EXPECT_TRUE(glyph(*f, QStringLiteral("d")));
    EXPECT_TRUE(glyph(*f, kX));
}

TEST(TexFormula, ParserKeepsStructure)
{
    const TexList list = TexParser::parse(QStringLiteral("a+\\frac{1}{2}"));
    ASSERT_EQ(list.size(), 3u);
    // The plus counts as a binary operator because it has an operand on both sides.
    EXPECT_EQ(list[1].atom, TexAtom::bin);
    EXPECT_EQ(list[2].kind, TexNode::Kind::fraction);
    // The parser reports an unknown command by throwing, while typeset() answers one with an empty
    // optional.
    EXPECT_THROW(TexParser::parse(QStringLiteral("\\nope")), TexParseError);
}

} // namespace
