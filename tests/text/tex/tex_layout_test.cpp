/*
 * Checks layout against the numbers of the math font itself. Sources go to TexFormula::typeset()
 * as written, without normalizing, at a fixed size of 20 px. A table of commands is run in both
 * styles, each with its own check on the resulting items, and a few tests read the parser's nodes.
 * The geometry tests work out the expected distances from constants(), which are fractions of an
 * em and become pixels when multiplied by kSize. As the baseline is y = 0 and y grows downwards,
 * rises are differences with the upper item subtracted.
 */
#include "text/tex/tex_formula.h"
#include "text/tex/tex_math_font.h"
#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_parser.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// The commands that answers use, primes, and the geometry that the math font's MATH table
// prescribes.

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace tex_layout_test {

namespace {

// Also the length of one em in pixels, which is why the expectations multiply the font's constants
// by it.
constexpr qreal kSize = 20;

TexFormula::Style style()
{
    TexFormula::Style s;
    s.fontSize = kSize;
    s.color = Qt::black;
    s.textFamilies = { QStringLiteral("Noto Sans CJK SC") };
    return s;
}

std::optional<TexFormula> typeset(const QString& source, bool display = false)
{
    return TexFormula::typeset(
        source, display ? TexFormula::MathStyle::display : TexFormula::MathStyle::text, style());
}

// Covers all four item kinds, so rules can be measured here as well. A glyph or text item is
// placed by its baseline origin, a rule by its top left corner.
QRectF inkOf(const TexItem& item)
{
    switch (item.kind) {
    case TexItem::Kind::glyphs:
        return QFontMetricsF(*item.font).boundingRect(item.text).translated(item.pos);
    case TexItem::Kind::glyph:
        return TexMathFont::instance().ink(item.glyph, item.raw->pixelSize()).translated(item.pos);
    case TexItem::Kind::rule:
        return QRectF(item.pos, item.size);
    case TexItem::Kind::path:
        return item.path.boundingRect().translated(item.pos);
    }
    return {};
}

// Returns the match number nth, counted from 0 in item order, or null. The decrement comes last in
// the condition, so items with other text don't use up the count. The pointer is good only as long
// as the formula lives.
const TexItem* find(const TexFormula& f, const QString& text, int nth = 0)
{
    for (const TexItem& item : f.box().items)
        if ((item.kind == TexItem::Kind::glyphs || item.kind == TexItem::Kind::glyph) && item.text == text
            && nth-- == 0)
            return &item;
    return nullptr;
}

int count(const TexFormula& f, TexItem::Kind kind)
{
    int n = 0;
    for (const TexItem& item : f.box().items)
        n += item.kind == kind;
    return n;
}

const QString kX = QString::fromUcs4(U"\U0001D465");
const QString kY = QString::fromUcs4(U"\U0001D466");
const QString kA = QString::fromUcs4(U"\U0001D44E");
const QString kB = QString::fromUcs4(U"\U0001D44F");
const QString kI = QString::fromUcs4(U"\U0001D456");
const QString kN = QString::fromUcs4(U"\U0001D45B");

const TexMathFont::Constants& constants()
{
    return TexMathFont::instance().constants();
}

qreal scriptSize()
{
    return kSize * constants().scriptPercentScaleDown / 100;
}

// One source and what must hold for its layout. The check runs once for text style and once for
// display style, so it may only ask for what is true in both.
struct CommandCase {
    const char* source;
    std::function<void(const TexFormula&)> check;
};

TEST(TexLayout, ReadsTheMathFontsTable)
{
    // Asserted first, since the figures below mean nothing for a font without this table.
    ASSERT_TRUE(TexMathFont::instance().hasMathTable()) << "Latin Modern Math is installed by dev.sh";
    const auto& c = constants();
    // The axis is the height above the baseline on which fraction bars are centred. The bounds are
    // in ems: at 20 px they allow 3 to 7 px.
    EXPECT_GT(c.axisHeight, 0.15);
    EXPECT_LT(c.axisHeight, 0.35);
    EXPECT_GT(c.fractionRuleThickness, 0);
    EXPECT_GT(c.scriptPercentScaleDown, c.scriptScriptPercentScaleDown);
    // The parenthesis grows through size variants and, beyond them, an assembly of parts.
    const quint32 paren = TexMathFont::instance().glyphOf(U'(');
    EXPECT_GT(TexMathFont::instance().variants(paren, true).size(), 2u);
    EXPECT_GE(TexMathFont::instance().assembly(paren, true).size(), 3u);
}

TEST(TexLayout, LaysOutTheCommandsAnswersUse)
{
    // Builds a check: the outer call fixes the kind, and the function it returns expects at least
    // one item of that kind.
    const auto has
        = [](TexItem::Kind kind) { return [kind](const TexFormula& f) { EXPECT_GT(count(f, kind), 0); }; };
    // For sources where the checks common to the whole table are enough: that they typeset and
    // have a finite size and a positive width.
    const auto none = [](const TexFormula&) {};
    // Some entries come in pairs that differ by context: \dots gives centred dots between plus
    // signs or integrals but low dots between commas, and \genfrac draws a bar at 1pt but none at
    // 0pt.
    const CommandCase cases[] = {
        { "a \\atop b", [](const TexFormula& f) { EXPECT_EQ(count(f, TexItem::Kind::rule), 0); } },
        { "n \\choose k", [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("("))); } },
        { "n \\brace k", [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("{"))); } },
        { "n \\brack k", [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("["))); } },
        { "a \\above 2pt b", has(TexItem::Kind::rule) },
        { "a \\over b", has(TexItem::Kind::rule) },
        { "\\genfrac{(}{)}{0pt}{}{n}{k}",
            [](const TexFormula& f) {
                EXPECT_EQ(count(f, TexItem::Kind::rule), 0);
                EXPECT_TRUE(find(f, QStringLiteral(")")));
            } },
        { "\\genfrac{}{}{1pt}{0}{a}{b}", has(TexItem::Kind::rule) },
        { "\\binom{n}{k} \\dbinom{n}{k} \\tbinom{n}{k}", none },
        { "A \\xrightarrow{f} B",
            [](const TexFormula& f) { EXPECT_TRUE(find(f, QString::fromUcs4(U"\U0001D453"))); } },
        { "A \\xrightarrow[g]{f} B \\xleftarrow[below]{} C",
            [](const TexFormula& f) {
                // The bracketed argument g goes below the arrow and the braced f above it.
                const QRectF above = inkOf(*find(f, QString::fromUcs4(U"\U0001D453")));
                const QRectF below = inkOf(*find(f, QString::fromUcs4(U"\U0001D454")));
                EXPECT_LT(above.bottom(), below.top());
            } },
        { "\\overbrace{a+b}^{2}", none },
        { "\\underbrace{a+\\cdots+a}_{n\\text{ 个}}", none },
        { "\\underbar{x}", has(TexItem::Kind::rule) },
        { "\\left( \\frac{a}{b} \\middle| c \\right)",
            [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("|"))); } },
        { "E = mc^2 \\tag{1}", [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("(1)"))); } },
        { "x \\tag*{A}", [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("A"))); } },
        { "\\phantom{xyz}",
            [](const TexFormula& f) {
                // A phantom leaves nothing to draw but keeps its width, so the positive width
                // demanded of every entry still holds.
                EXPECT_TRUE(f.box().items.empty());
                EXPECT_GT(f.width(), 10);
            } },
        { "a\\hphantom{xyz}b", none },
        { "\\vphantom{\\frac{a}{b}}x",
            [](const TexFormula& f) { EXPECT_GT(f.ascent(), typeset("x")->ascent() + 3); } },
        { "\\mathop{lim}_{x} \\mathrel{R} \\mathbin{\\circ} \\mathord{+} \\operatorname*{argmax}_x", none },
        { "\\boldsymbol{\\alpha} \\boldsymbol{x}", none },
        { "\\color{red} x + y",
            [](const TexFormula& f) {
                // \color is a switch that lasts to the end of its group, so it reaches the y as
                // well.
                EXPECT_EQ(find(f, kX)->color, QColor(Qt::red));
                EXPECT_EQ(find(f, kY)->color, QColor(Qt::red));
            } },
        { "\\textcolor{blue}{x} + y",
            [](const TexFormula& f) {
                EXPECT_EQ(find(f, kX)->color, QColor(Qt::blue));
                // \textcolor ends with its argument. The y has no colour set on its item, which
                // shows as an invalid QColor.
                EXPECT_FALSE(find(f, kY)->color.isValid());
            } },
        { "\\color{#ff8800}{x}", none },
        { "\\not= \\not\\equiv \\not<", none },
        { "\\cancel{x} \\bcancel{y} \\xcancel{z}", has(TexItem::Kind::path) },
        { "a \\equiv b \\pmod{n} \\quad a \\bmod b \\quad \\pod{7}", none },
        { "\\tiny a \\scriptsize b \\footnotesize c \\small d \\normalsize e", none },
        { "{\\large a} {\\Large b} {\\LARGE c} {\\huge d} {\\Huge e}", none },
        { "\\displaystyle\\sum_i \\textstyle\\sum_i \\scriptstyle x \\scriptscriptstyle y", none },
        { "a\\kern{1em}b\\mkern18mu c\\hspace{2pt}d\\kern-0.5em e\\hskip 1cm f\\mspace{3mu}g", none },
        { "\\begin{rcases} a & x>0 \\\\ b & x<0 \\end{rcases}",
            [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("}"))); } },
        { "\\begin{alignedat}{2} a &= b &\\quad c &= d \\end{alignedat}", none },
        { "\\begin{gathered} a \\\\ b \\end{gathered}", none },
        { "\\left(\\begin{smallmatrix} a & b \\\\ c & d \\end{smallmatrix}\\right)", none },
        { "{a \\\\ b}",
            [](const TexFormula& f) { EXPECT_LT(find(f, kA)->pos.y(), find(f, kB)->pos.y() - 5); } },
        { "a + \\dots + b", [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("⋯"))); } },
        { "a_1, \\dots, a_n", [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("…"))); } },
        { "\\int_0^1 \\dots \\int_0^1",
            [](const TexFormula& f) { EXPECT_TRUE(find(f, QStringLiteral("⋯"))); } },
        { "\\overset{!}{=} \\underset{x}{\\arg\\min} \\stackrel{\\text{def}}{=}", none },
    };
    for (const CommandCase& c : cases) {
        for (bool display : { false, true }) {
            const auto f = typeset(QString::fromUtf8(c.source), display);
            ASSERT_TRUE(f) << c.source;
            EXPECT_TRUE(
                std::isfinite(f->width()) && std::isfinite(f->ascent()) && std::isfinite(f->descent()))
                << c.source;
            EXPECT_GT(f->width(), 0) << c.source;
            // The checks print no source of their own; the trace adds it to whatever fails inside
            // them.
            SCOPED_TRACE(c.source);
            c.check(*f);
        }
    }
}

TEST(TexLayout, StillRefusesWhatItDoesNotKnow)
{
    // Here x^2' is refused because the prime is itself a superscript and the base already has one.
    // The other order, x'^2, is accepted, but a second caret after it is not.
    for (const char* source : { "\\unknowncommand{x}", "\\color{notacolour} x", "\\kern{1 parsec}",
             "\\middle|", "a \\over b \\over c", "x^2'", "x'^2^3", "\\genfrac{(}{)}{}{7}{a}{b}" })
        EXPECT_FALSE(typeset(QString::fromUtf8(source))) << source;
}

TEST(TexLayout, KernReadsAnyTexUnitAndNothingMore)
{
    // \kern1emb is a kern of 1em and a b; a unit is two letters, never more.
    const TexList list = TexParser::parse(QStringLiteral("\\kern1emb"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, TexNode::Kind::space);
    EXPECT_DOUBLE_EQ(list[0].amount, 18);
    EXPECT_EQ(list[1].text, QStringLiteral("b"));
    struct Unit {
        const char* source;
        double mu;
    };
    // One em counts as 10pt, so a point is 1.8 mu and a pica of 12pt is 21.6. An ex is 0.431 em,
    // which makes 2 ex equal to 2 * 18 * 0.431 = 15.516. Units are read with or without braces and
    // with or without a space before them.
    for (const Unit& u : { Unit { "\\kern{1em}", 18 }, Unit { "\\kern 10pt", 18 }, Unit { "\\mkern18mu", 18 },
             Unit { "\\hspace{-0.5em}", -9 }, Unit { "\\kern1pc", 21.6 },
             Unit { "\\kern 2 ex", 2 * 18 * 0.431 } }) {
        const TexList l = TexParser::parse(QString::fromUtf8(u.source));
        // A single node shows that the unit was consumed whole and no letter of it was left over
        // as text.
        ASSERT_EQ(l.size(), 1u) << u.source;
        EXPECT_NEAR(l[0].amount, u.mu, 1e-6) << u.source;
    }
}

TEST(TexLayout, PrimeIsASuperscriptThatAFollowingCaretJoins)
{
    for (const char* source : { "y'^2 + y = 0", "x'^2", "x_3'^2", "f''(x)", "f'''", "x'_1", "y' + y''" })
        EXPECT_TRUE(typeset(QString::fromUtf8(source))) << source;

    const TexList joined = TexParser::parse(QStringLiteral("x_3'^2"));
    // The subscript, the prime and the caret all attach to one base, so there is one node and not
    // a chain of nested ones.
    ASSERT_EQ(joined.size(), 1u);
    const TexNode& s = joined.front();
    ASSERT_EQ(s.kind, TexNode::Kind::scripts);
    EXPECT_TRUE(s.hasSub && s.hasSup);
    // The second list is the superscript: the prime comes first and the 2 is appended to it.
    ASSERT_EQ(s.lists[1].size(), 2u);
    EXPECT_EQ(s.lists[1][0].text, QStringLiteral("′"));

    // The prime and the 2 sit side by side in the superscript, right of the x.
    const auto f = typeset(QStringLiteral("x'^2"));
    ASSERT_TRUE(f);
    const QRectF x = inkOf(*find(*f, kX));
    const QRectF prime = inkOf(*find(*f, QStringLiteral("′")));
    const QRectF two = inkOf(*find(*f, QStringLiteral("2")));
    EXPECT_GT(prime.left(), x.left());
    // Half a pixel of overlap is allowed, since ink can reach past a glyph's advance.
    EXPECT_GE(two.left(), prime.right() - 0.5);
    EXPECT_LT(prime.top(), x.top() + 1);
    EXPECT_LT(prime.bottom(), x.bottom());
}

// Geometry against the values the MATH constants give (within 10 %).
TEST(TexLayout, ScriptShiftsFollowTheMathConstants)
{
    const auto& c = constants();
    const auto sup = typeset(QStringLiteral("x^2"));
    ASSERT_TRUE(sup);
    // The base's baseline minus the script's: positive, because the script lies higher and so has
    // the smaller y.
    const qreal rise = find(*sup, kX)->pos.y() - find(*sup, QStringLiteral("2"))->pos.y();
    EXPECT_NEAR(rise, c.superscriptShiftUp * kSize, 0.1 * c.superscriptShiftUp * kSize);

    const auto sub = typeset(QStringLiteral("x_n"));
    ASSERT_TRUE(sub);
    const qreal drop = find(*sub, kN)->pos.y() - find(*sub, kX)->pos.y();
    // Moving the ink up or down by the item's own y puts its baseline at 0, so the negated top is
    // the height of the n above its baseline.
    const qreal nAscent = -inkOf(*find(*sub, kN)).translated(0, -find(*sub, kN)->pos.y()).top();
    // Two rules compete and the larger drop wins: the font's standard shift, and the drop that
    // keeps the top of the subscript from rising more than subscriptTopMax above the baseline. If
    // the n were 9 px tall and that limit 7 px, the second would ask for 2 px.
    const qreal expected = std::max(c.subscriptShiftDown * kSize, nAscent - c.subscriptTopMax * kSize);
    EXPECT_NEAR(drop, expected, 0.1 * expected);

    // With both, the gap between them is at least the font's minimum.
    const auto both = typeset(QStringLiteral("x_n^2"));
    ASSERT_TRUE(both);
    const qreal gap = inkOf(*find(*both, kN)).top() - inkOf(*find(*both, QStringLiteral("2"))).bottom();
    EXPECT_GE(gap, 0.9 * c.subSuperscriptGapMin * kSize);

    // Nested scripts stay compact: a^{a^a_a}_{a^a_a} is no taller than the nucleus plus the
    // two script stacks that TeX's rules allow.
    const auto nested = typeset(QStringLiteral("a^{a^a_a}_{a^a_a}"));
    ASSERT_TRUE(nested);
    // 2.3 em is 46 px at this size.
    EXPECT_LT(nested->ascent() + nested->descent(), 2.3 * kSize);
}

TEST(TexLayout, FractionsFollowTheMathConstants)
{
    const auto& c = constants();
    for (bool display : { false, true }) {
        const auto f = typeset(QStringLiteral("\\frac{x}{x}"), display);
        ASSERT_TRUE(f);
        // Both parts are the same letter, so they are told apart by item order: the numerator
        // comes first.
        const TexItem* num = find(*f, kX, 0);
        const TexItem* den = find(*f, kX, 1);
        // How far the numerator's ink hangs below its own baseline, and on the next line how far
        // the denominator's rises above its own. These are the sides that face the bar.
        const qreal descent = inkOf(*num).bottom() - num->pos.y();
        const qreal ascent = den->pos.y() - inkOf(*den).top();
        const qreal e = kSize;
        const qreal axis = c.axisHeight * e;
        const qreal theta = c.fractionRuleThickness * e;
        // The numerator takes the font's shift for the style, or more if its ink would come too
        // close to the bar. With an axis of 5, a bar of 1, a gap of 1 and no descent, the second
        // value is 5 + 0.5 + 1 = 6.5 px.
        const qreal numShift
            = std::max((display ? c.fractionNumeratorDisplayStyleShiftUp : c.fractionNumeratorShiftUp) * e,
                axis + theta / 2 + (display ? c.fractionNumDisplayStyleGapMin : c.fractionNumeratorGapMin) * e
                    + descent);
        // The axis is subtracted here because the bar sits above the baseline and so already
        // provides part of the distance. With the same figures and an ascent of 9, the result is 1
        // + 0.5 - 5 + 9 = 5.5 px.
        const qreal denShift = std::max(
            (display ? c.fractionDenominatorDisplayStyleShiftDown : c.fractionDenominatorShiftDown) * e,
            (display ? c.fractionDenomDisplayStyleGapMin : c.fractionDenominatorGapMin) * e + theta / 2 - axis
                + ascent);
        // The numerator's y is negative, being above the baseline, so it is negated to compare
        // with a shift; the denominator's is positive as it stands.
        EXPECT_NEAR(-num->pos.y(), numShift, 0.1 * numShift) << display;
        EXPECT_NEAR(den->pos.y(), denShift, 0.1 * denShift) << display;
        // The whole fraction: numerator top to denominator bottom.
        const qreal height = numShift + (num->pos.y() - inkOf(*num).top()) + denShift
            + (inkOf(*den).bottom() - den->pos.y());
        EXPECT_NEAR(f->ascent() + f->descent(), height, 0.1 * height) << display;
    }
    // A nested fraction in display style: its inner parts are set in text and script style.
    const auto nested = typeset(QStringLiteral("\\frac{\\frac{x}{x}}{\\frac{x}{x}}"), true);
    ASSERT_TRUE(nested);
    // 64 px in all; inner fractions set as large as the outer one would make the stack taller.
    EXPECT_LT(nested->ascent() + nested->descent(), 3.2 * kSize);
}

TEST(TexLayout, RadicalsAndLimitsFollowTheMathConstants)
{
    const auto& c = constants();
    const auto root = typeset(QStringLiteral("\\sqrt{x}"));
    ASSERT_TRUE(root);
    const TexItem* bar = nullptr;
    // This source has a single rule, the one over the body, so it does not matter that the loop
    // would keep the last.
    for (const TexItem& item : root->box().items)
        if (item.kind == TexItem::Kind::rule)
            bar = &item;
    ASSERT_TRUE(bar);
    // A rule's pos is its top edge; adding the thickness gives the lower edge, from which the gap
    // down to the ink of the x is measured.
    const qreal clearance = inkOf(*find(*root, kX)).top() - (bar->pos.y() + c.radicalRuleThickness * kSize);
    EXPECT_GE(clearance, 0.9 * c.radicalVerticalGap * kSize);
    // The gap may exceed the font's value by up to 0.3 em, which is 6 px, because the sign comes
    // in set sizes and can be taller than the body needs.
    EXPECT_LT(clearance, c.radicalVerticalGap * kSize + 0.3 * kSize);

    const auto sum = typeset(QStringLiteral("\\sum_{i}^{n}"), true);
    ASSERT_TRUE(sum);
    const QRectF op = inkOf(*find(*sum, QStringLiteral("∑")));
    const TexItem* n = find(*sum, kN);
    // Measured from the top of the operator's ink up to the baseline of the limit, not to its ink,
    // because that is what the font's minimum rise refers to.
    const qreal rise = op.top() - n->pos.y();
    // The larger of the minimum baseline rise and the minimum gap plus the limit's descent. A
    // limit whose ink ends above its baseline counts as having no descent, hence the maximum with
    // 0.
    const qreal expected = std::max(c.upperLimitBaselineRiseMin * kSize,
        c.upperLimitGapMin * kSize + std::max<qreal>(0, inkOf(*n).bottom() - n->pos.y()));
    EXPECT_NEAR(rise, expected, 0.1 * expected);
    // The display sum is the font's large variant: at least the height the font asks for.
    EXPECT_GE(op.height(), 0.95 * c.displayOperatorMinHeight * kSize);

    // A label set over a relation keeps the limit gap, not more.
    const auto over = typeset(QStringLiteral("\\overset{a}{=}"));
    ASSERT_TRUE(over);
    const qreal labelGap = inkOf(*find(*over, QStringLiteral("="))).top() - inkOf(*find(*over, kA)).bottom();
    // The extra pixel leaves room for rounding; at 20 px a label placed one line higher would go
    // far beyond it.
    EXPECT_LE(labelGap, std::max(c.upperLimitGapMin, c.upperLimitBaselineRiseMin) * kSize + 1);
}

TEST(TexLayout, DelimitersGrowFromTheFontsVariantsAndAssemblies)
{
    const auto small = typeset(QStringLiteral("\\left( x \\right)"));
    const auto tall = typeset(
        QStringLiteral("\\left( \\begin{matrix} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\\\ 6 \\end{matrix} \\right)"),
        true);
    ASSERT_TRUE(small && tall);
    // The tall one is made of several glyphs of the font (its assembly) and covers the matrix.
    int parts = 0;
    QRectF paren;
    // Every part of an assembled parenthesis carries the text "(", so counting these items counts
    // the parts, and uniting their ink gives the full height.
    for (const TexItem& item : tall->box().items)
        if (item.kind == TexItem::Kind::glyph && item.text == QStringLiteral("(")) {
            ++parts;
            paren = paren.united(inkOf(item));
        }
    // Three is also the least number of parts that the table test above expects in the font's
    // assembly for this character.
    EXPECT_GE(parts, 3);
    const QRectF one = inkOf(*find(*tall, QStringLiteral("1")));
    const QRectF six = inkOf(*find(*tall, QStringLiteral("6")));
    // TeX lets a delimiter fall short of its content by at most 5pt (a quarter em each end).
    EXPECT_LE(paren.top(), one.top() + 0.25 * kSize);
    EXPECT_GE(paren.bottom(), six.bottom() - 0.25 * kSize);
    // More than 100 px, so the six rows really are tall and a small parenthesis cannot pass thanks
    // to the allowances above.
    EXPECT_GT(paren.height(), 5 * kSize);
    // The delimiter consists of font glyphs alone; no outline is drawn in their place.
    EXPECT_EQ(count(*tall, TexItem::Kind::path), 0);
}

} // namespace

} // namespace tex_layout_test
