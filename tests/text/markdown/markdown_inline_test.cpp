/*
 * Checks how a run of text is split into styled spans, formulas and citation chips, and the
 * helpers behind that split. The table test compares the spans, written as short strings, with
 * what each row expects. Formulas are taken out first and replaced by numbered placeholders
 * between two private-use characters, so that their content is not read as marks. That extraction
 * is also compared on random input with a plain version written here, and run on long input that
 * would be slow if each opener caused its own scan.
 */
#include "text/markdown/markdown_inline.h"

#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace markdown_inline_test {

namespace {

// The kind is looked at before the mark, so formulas and chips are written without their mark. In
// `**面积 $S$**` the text gives `b:面积 ` and the formula gives just `f:S`.
QString describe(const InlineSpan& s)
{
    switch (s.kind) {
    case InlineSpan::Kind::formula:
        return QStringLiteral("f:") + s.formula;
    case InlineSpan::Kind::chip:
        return QStringLiteral("chip:%1").arg(s.citation);
    case InlineSpan::Kind::text:
        break;
    }
    switch (s.mark) {
    case InlineSpan::Mark::plain:
        return s.text;
    case InlineSpan::Mark::boldAccent:
        return QStringLiteral("B!:") + s.text;
    case InlineSpan::Mark::bold:
        return QStringLiteral("b:") + s.text;
    case InlineSpan::Mark::emphasis:
        return QStringLiteral("e:") + s.text;
    case InlineSpan::Mark::strike:
        return QStringLiteral("s:") + s.text;
    case InlineSpan::Mark::highlight:
        return QStringLiteral("h:") + s.text;
    case InlineSpan::Mark::code:
        return QStringLiteral("c:") + s.text;
    case InlineSpan::Mark::link:
        return QStringLiteral("l:") + s.text;
    }
    // Every mark listed above returns from inside the switch; a value outside them would give a
    // null string.
    return {};
}

// The spans stay separate strings, so a test also notices when a run of text is cut in the wrong
// place or an empty span appears.
QStringList describe(const QList<InlineSpan>& spans)
{
    QStringList out;
    for (const InlineSpan& s : spans)
        out << describe(s);
    return out;
}

struct Case {
    const char* name;
    const char16_t* text;
    QStringList expected;
};

class InlinePass : public ::testing::TestWithParam<Case> { };

TEST_P(InlinePass, FindsMarksFormulasAndChips)
{
    const Case& c = GetParam();
    EXPECT_EQ(describe(MarkdownInline::_inline(QString::fromUtf16(c.text))), c.expected) << c.name;
}

const Case kCases[] = {
    { "plain", u"普通文字", { "普通文字" } },
    { "bold, plain, emphasis", u"**粗体** 普通 *强调*", { "b:粗体", " 普通 ", "e:强调" } },
    { "bold accent", u"***重点***", { "B!:重点" } },
    { "underscore bold", u"__粗__", { "b:粗" } },
    { "identifier with underscores", u"a_b_c", { "a", "e:b", "c" } },
    { "product with asterisks", u"2*3*4", { "2", "e:3", "4" } },
    { "bold across a line break", u"**第一行\n第二行**", { "b:第一行\n第二行" } },
    { "underscores do not cross a line break", u"__a\nb__", { "__a\nb__" } },
    { "strike and highlight", u"~~删~~ ==亮==", { "s:删", " ", "h:亮" } },
    { "inline code", u"调用 `f(x)` 即可", { "调用 ", "c:f(x)", " 即可" } },
    { "code stops at a line break", u"`a\nb`", { "`a\nb`" } },
    { "link label and address", u"[文档](https://example.com/a)", { "l:文档 (https://example.com/a)" } },
    { "link that is its address", u"[https://x.cn](https://x.cn)", { "l:https://x.cn" } },
    { "unfinished link is text", u"[a](b", { "[a](b" } },
    { "citation chip", u"见〔2〕。", { "见", "chip:2", "。" } },
    { "leading zeros", u"〔007〕", { "chip:7" } },
    { "chip right before a formula", u"边〔1〕$a$", { "边", "chip:1", "f:a" } },
    { "citation beyond 64 bits stays text", u"〔99999999999999999999〕后文",
        { "〔99999999999999999999〕后文" } },
    { "backslash formula", u"设 \\(x^2\\) 为", { "设 ", "f:x^2", " 为" } },
    { "dollar formula", u"$x$", { "f:x" } },
    { "two prices form a formula", u"costs $5 and $10", { "costs ", "f:5 and", "10" } },
    { "escaped closing dollar", u"a $x\\$ b", { "a $x\\$ b" } },
    { "doubled backslashes", u"\\\\(x\\\\)", { "f:x" } },
    { "adjacent dollars alone", u"a $$ b", { "a $$ b" } },
    { "second dollar opens later", u"a $$b$ c", { "a $", "f:b", " c" } },
    { "nested formula closes first", u"\\(a \\(b\\) c\\)", { "f:a b c" } },
    { "unclosed opener is text", u"\\(x", { "\\(x" } },
    { "formula characters are not marks", u"$a*b*c$ 与 *强调*", { "f:a*b*c", " 与 ", "e:强调" } },
    { "formula inside bold keeps its formula", u"**面积 $S$**", { "b:面积 ", "f:S" } },
    { "stray placeholder characters vanish", u"x\uE000y\uE001z", { "xyz" } },
    { "placeholder without formula shows nothing", u"a\uE0005\uE001b", { "ab" } },
    { "huge placeholder number shows nothing", u"\uE000123456789012345678901234567890\uE001尾", { "尾" } },
    { "other private-use characters stay", u"\uE123", { "\uE123" } },
    { "four asterisks", u"****", { "****" } },
};

// The case names contain spaces, which gtest does not accept in a test name, so the index is used
// and the name is printed on failure.
INSTANTIATE_TEST_SUITE_P(Cases, InlinePass, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(InlinePass, NormalizesFractionShorthand)
{
    // Each argument without braces is a single character, so `\frac12` becomes one half and not a
    // fraction over nothing. A space after the command is skipped. Arguments that are commands, as
    // in `\frac\alpha\beta`, stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        { "\\frac12", "\\frac{1}{2}" },
        { "\\frac{1}{2}", "\\frac{1}{2}" },
        { "\\frac ab+1", "\\frac{a}{b}+1" },
        { "\\frac1{x}", "\\frac{1}{x}" },
        { "\\dfrac12", "\\dfrac{1}{2}" },
        { "\\tfrac x", "\\tfrac{x}" },
        { "\\frac\\alpha\\beta", "\\frac\\alpha\\beta" },
        { "x", "x" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MarkdownInline::_normalizeLatex(in), QString(out)) << in;
}

TEST(InlinePass, UnwrapsMath)
{
    // Delimiters are removed repeatedly and also from the middle, so nested input like `\( \(y\)
    // \)` ends as `y`. A single `$` stays, because one character cannot be both the opening and
    // the closing dollar.
    const std::pair<const char*, const char*> cases[] = {
        { "  \\(x\\)  ", "x" },
        { "\\( \\(y\\) \\)", "y" },
        { "$z$", "z" },
        { "\\\\(w\\\\)", "w" },
        { "a \\(b\\) c", "a b c" },
        { "$", "$" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MarkdownInline::_unwrapMath(in), QString(out)) << in;
}

TEST(InlinePass, FindsMatchingCloseWithDepth)
{
    struct C {
        const char* text;
        qsizetype start;
        qsizetype expected;
    };
    // The result is the index of the closer's first character, counted from the start of the text
    // and not from `start`. In the second row the inner `\(` raises the depth, so the closer at 5
    // only lowers it again and the one at 9 is returned. In the third the sole closer belongs to
    // the opener before it, which leaves none for the caller. A start beyond the end gives -1.
    const C cases[] = {
        { "a\\)", 0, 1 },
        { "a \\(b\\) c\\)", 0, 9 },
        { "\\(\\)", 0, -1 },
        { "", 0, -1 },
        { "x\\)", 5, -1 },
    };
    for (const C& c : cases)
        EXPECT_EQ(MarkdownInline::findClose(QString(c.text), c.start, u"\\(", u"\\)"), c.expected) << c.text;
}

// The extraction written plainly after its definition, to compare the fast one against.
MarkdownInline::MathExtract referenceExtract(const QString& t)
{
    MarkdownInline::MathExtract r;
    QString out;
    qint64 k = 0;
    qsizetype p = 0;
    const qsizetype n = t.size();
    while (p < n) {
        // The doubled form needs its own test: otherwise the first backslash would be copied as
        // text and `\(` would match one place later.
        const bool doubled = QStringView(t).sliced(p).startsWith(u"\\\\(");
        if (doubled || QStringView(t).sliced(p).startsWith(u"\\(")) {
            const QString close = doubled ? QStringLiteral("\\\\)") : QStringLiteral("\\)");
            const qsizetype start = p + (doubled ? 3 : 2);
            const qsizetype end = MarkdownInline::findClose(t, start, u"\\(", close);
            if (end >= 0) {
                // The number is written before `k++` below raises it, so the placeholder and its
                // key in `formulas` agree. The first formula gets 0.
                out += QChar(0xE000) + QString::number(k) + QChar(0xE001);
                r.formulas.insert(k++, MarkdownInline::_unwrapMath(t.mid(start, end - start)));
                p = end + close.size();
            } else {
                // Just one character is copied, so an unclosed doubled opener is tried again as a
                // single one from its second backslash: `\\(x\)` gives a backslash and the formula
                // `x`.
                out += t[p++];
            }
            continue;
        }
        // A dollar directly followed by another is text, but the second one may still open: `a
        // $$b$ c` gives `a $`, the formula `b` and ` c`.
        if (t[p] == u'$' && p + 1 < n && t[p + 1] != u'$') {
            const qsizetype c = t.indexOf(u'$', p + 1);
            // Only the nearest dollar is considered. If there is none, or a backslash stands
            // before it, the opening dollar falls through to the copy below and becomes text.
            if (c > p + 1 && t[c - 1] != u'\\') {
                out += QChar(0xE000) + QString::number(k) + QChar(0xE001);
                r.formulas.insert(k++, MarkdownInline::_unwrapMath(t.mid(p + 1, c - p - 1)));
                p = c + 1;
                continue;
            }
        }
        out += t[p++];
    }
    r.text = out;
    return r;
}

TEST(InlinePass, FastExtractionAgreesWithTheDefinition)
{
    // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
    QRandomGenerator random(19);
    // Characters are repeated to make them more frequent: three of the nine are backslashes and
    // two are opening parentheses, so short random texts often contain whole delimiters.
    const QString alphabet = QStringLiteral("\\\\\\(()$a ");
    for (int round = 0; round < 3000; ++round) {
        QString t;
        const int length = random.bounded(1, 40);
        for (int i = 0; i < length; ++i)
            t += alphabet.at(random.bounded(alphabet.size()));
        const auto fast = MarkdownInline::_extractInlineMath(t);
        const auto reference = referenceExtract(t);
        ASSERT_EQ(fast.text, reference.text) << t.toStdString();
        ASSERT_EQ(fast.formulas, reference.formulas) << t.toStdString();
    }
}

TEST(InlinePass, LongUnclosedOpenersFinish)
{
    // 100 KB of openers with a closer at the end: every start is answered from one scan.
    QString text;
    for (int i = 0; i < 50000; ++i)
        text += QStringLiteral("\\(");
    text += QStringLiteral("\\)");
    const auto extract = MarkdownInline::_extractInlineMath(text);
    // Only the last of the 50000 openers is closed; the ones before it stay text, which leaves one
    // empty formula.
    EXPECT_EQ(extract.formulas.size(), 1);
    // The same kind of load for links: 100000 brackets that never form one have to come back as a
    // single span of text.
    QString brackets(100000, QLatin1Char('['));
    EXPECT_EQ(MarkdownInline::_inline(brackets).size(), 1);
}

} // namespace

} // namespace markdown_inline_test
