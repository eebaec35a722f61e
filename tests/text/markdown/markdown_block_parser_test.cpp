/*
 * Checks how Markdown text is cut into blocks by turning the parser's result into short strings
 * and comparing those with a table. Each row's text goes through parse and then describe, so an
 * expectation shows the kinds, their order and what each block carries in one list. Two further
 * tests call the parser's row splitter and its display formula matcher directly, since their edge
 * cases are hard to see in a whole document.
 */
#include "text/markdown/markdown_block_parser.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// One line per block: its kind and what it carries.
QStringList describe(const QList<MarkdownBlock>& blocks)
{
    // Table rows are written as the parser left them, without filling up short ones: a header of
    // three cells over a row of two gives `table:[a|b|c][1|2]`.
    QStringList out;
    for (const MarkdownBlock& b : blocks) {
        switch (b.kind) {
        case MarkdownBlock::Kind::code:
            out << QStringLiteral("code:") + b.text;
            break;
        case MarkdownBlock::Kind::displayMath:
            out << QStringLiteral("math:") + b.text;
            break;
        case MarkdownBlock::Kind::rule:
            out << QStringLiteral("rule");
            break;
        case MarkdownBlock::Kind::heading:
            // The `^` stands for the firstLine flag: `# 一` at the start of the text gives `h1^:一`,
            // while the `## 二` after it gives `h2:二`.
            out << QStringLiteral("h%1%2:").arg(b.level).arg(b.firstLine ? QStringLiteral("^") : QString())
                    + b.text;
            break;
        case MarkdownBlock::Kind::table: {
            QStringList rows;
            for (const QStringList& row : b.rows)
                rows << QLatin1Char('[') + row.join(QLatin1Char('|')) + QLatin1Char(']');
            out << QStringLiteral("table:") + rows.join(QString());
            break;
        }
        case MarkdownBlock::Kind::quote:
            out << QStringLiteral("quote:") + b.text;
            break;
        case MarkdownBlock::Kind::listItem:
            // The marker is part of the string because numbered items keep their own: `12. 十二`
            // gives `item(12.,0):十二`, while a hyphen or an asterisk gives `•`.
            out << QStringLiteral("item(%1,%2):").arg(b.marker).arg(b.indent) + b.text;
            break;
        case MarkdownBlock::Kind::paragraph:
            out << QStringLiteral("p:") + b.text;
            break;
        }
    }
    return out;
}

struct Case {
    const char* name;
    const char16_t* content;
    QStringList expected;
};

class BlockPass : public ::testing::TestWithParam<Case> { };

TEST_P(BlockPass, CutsTheTextIntoBlocks)
{
    const Case& c = GetParam();
    // The table row's name goes into the failure message, because the generated test name holds
    // just an index.
    EXPECT_EQ(describe(MarkdownBlockParser::parse(QString::fromUtf16(c.content))), c.expected) << c.name;
}

// Some rows pin down less obvious rules. Indent counts characters, so two spaces give 2 and one
// tab gives 1. A tab between hyphens prevents a rule, so `-`, tab, `--` becomes an item with the
// text `--`. Text after a closing `$$` on the same line is lost: `b $$ c` ends the formula with
// `b`, and the next block starts at the following line. U+2028 does not separate lines, yet a line
// beginning like an item still ends the paragraph above it, even though it then becomes a
// paragraph itself.
const Case kCases[] = {
    { "empty", u"", {} },
    { "blank lines only", u"\n  \n\t\n", {} },
    { "crlf like lf", u"第一行\r\n第二行\r\n\r\n- 项", { "p:第一行\n第二行", "item(•,0):项" } },
    { "fence with language", u"```python\nx = 1\n  y = 2\n```\n后文", { "code:x = 1\n  y = 2", "p:后文" } },
    { "fence never closed", u"```\na\n\nb", { "code:a\n\nb" } },
    { "fence closed by an indented fence", u"```\ncode\n   ```js\nafter", { "code:code", "p:after" } },
    { "three kinds of rule", u"---\n* * *\n___\n- - -", { "rule", "rule", "rule", "rule" } },
    { "two hyphens are text", u"--", { "p:--" } },
    { "tab breaks a rule and makes an item", u"-\t--", { "item(•,0):--" } },
    { "hyphen word is an item", u"- word", { "item(•,0):word" } },
    { "heading levels", u"# 一\n## 二\n### 三\n#### 四\n##### 五",
        { "h1^:一", "h2:二", "h3:三", "h4:四", "p:##### 五" } },
    { "heading needs white space", u"#标签", { "p:#标签" } },
    { "heading with ideographic space", u"##\u3000标题", { "h2^:标题" } },
    { "byte-order mark is white space", u"\uFEFF# 标题", { "h1^:标题" } },
    { "heading after paragraph", u"段落\n## 标题", { "p:段落", "h2:标题" } },
    { "table", u"| a | b | c |\n|---|:-:|---|\n| 1 | 2 |\n|x|y|z|\n后文",
        { "table:[a|b|c][1|2][x|y|z]", "p:后文" } },
    { "table without outer pipes", u"a | b\n--- | ---\n1 | 2", { "table:[a|b][1|2]" } },
    { "pipe line without separator is text", u"a | b\nc", { "p:a | b\nc" } },
    { "table ends at a heading", u"|a|b|\n|-|-|\n|1|2|\n# 标题", { "table:[a|b][1|2]", "h1:标题" } },
    { "separator needs a pipe after its first character", u"a|b\n|---", { "p:a|b\n|---" } },
    { "quote lines join", u"> 第一\n>第二\n后文", { "quote:第一\n第二", "p:后文" } },
    { "nested quote keeps one mark", u">> 内层", { "quote:> 内层" } },
    { "numbered items keep their numbers", u"1. 一\n2. 二\n12. 十二",
        { "item(1.,0):一", "item(2.,0):二", "item(12.,0):十二" } },
    { "indented bullet", u"  - 子项\n\t* 制表", { "item(•,2):子项", "item(•,1):制表" } },
    { "no continuation lines for items", u"- 项\n  续行", { "item(•,0):项", "p:  续行" } },
    { "a display formula ends the paragraph above it", u"文字\n$$\nx^2\n$$", { "p:文字", "math:x^2" } },
    { "a one-line display formula ends the paragraph above it", u"满足：\n$$a^2+b^2=c^2$$\n结论",
        { "p:满足：", "math:a^2+b^2=c^2", "p:结论" } },
    { "display formula after a blank line", u"文字\n\n$$\nx^2\n$$", { "p:文字", "math:x^2" } },
    { "words after the closing $$ are dropped", u"$$ a+b $$ 其余", { "math:a+b" } },
    { "bracket formula over lines", u"\\[\n\\int_0^1 x\\,dx\n= \\frac12\n\\]\n后文",
        { "math:\\int_0^1 x\\,dx\n= \\frac12", "p:后文" } },
    { "formula closing mid line", u"$$ a\nb $$ c\nd", { "math:a\nb", "p:d" } },
    { "unclosed formula takes the rest", u"$$\na\nb", { "math:a\nb" } },
    { "empty formula", u"$$\n$$\n文字", { "math:", "p:文字" } },
    { "a table ends the paragraph above it", u"说明\n|a|b|\n|-|-|", { "p:说明", "table:[a|b]" } },
    { "paragraph ends at list, heading, quote, fence, rule",
        u"a\n- b\nc\n# d\ne\n> f\ng\n```\nh\n```\ni\n***",
        { "p:a", "item(•,0):b", "p:c", "h1:d", "p:e", "quote:f", "p:g", "code:h", "p:i", "rule" } },
    { "a line that only starts an item ends a paragraph", u"a\n-\u2028b\u2028c",
        { "p:a", "p:-\u2028b\u2028c" } },
};

// gtest accepts just letters, digits and underscores in these names and wants them unique. The
// descriptive names contain spaces, so the index is used instead.
INSTANTIATE_TEST_SUITE_P(Cases, BlockPass, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(BlockPass, SplitsTableRows)
{
    struct RowCase {
        const char16_t* line;
        QStringList cells;
    };
    // One pipe at each end is dropped and the cells are trimmed, so `| a || c |` keeps its empty
    // middle cell. Backticks do not protect a pipe: `x|y` in code still splits in two. A line of
    // one or two pipes gives a single empty cell, not an empty list.
    const RowCase cases[] = {
        { u"| a | b |", { "a", "b" } },
        { u"  |a|b|  ", { "a", "b" } },
        { u"a|b", { "a", "b" } },
        { u"| `x|y` |", { "`x", "y`" } },
        { u"|", { "" } },
        { u"||", { "" } },
        { u"| a || c |", { "a", "", "c" } },
    };
    for (const RowCase& c : cases)
        EXPECT_EQ(MarkdownBlockParser::_splitRow(QString::fromUtf16(c.line)), c.cells)
            << QString::fromUtf16(c.line).toStdString();
}

TEST(BlockPass, MatchesDisplayFormulasOnlyAtTheirLine)
{
    // The matcher looks at the line it is given and does not search ahead: index 0 fails although
    // a formula follows. White space before the opening is accepted.
    const QStringList lines { "text", "  $$ x $$", "\\[y\\]" };
    EXPECT_FALSE(MarkdownBlockParser::_matchBlockMath(lines, 0));
    const auto first = MarkdownBlockParser::_matchBlockMath(lines, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tex, "x");
    EXPECT_EQ(first->nextLine, 2);
    const auto second = MarkdownBlockParser::_matchBlockMath(lines, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tex, "y");
    EXPECT_EQ(second->nextLine, 3);
}

} // namespace
