#include "text/markdown/markdown_document.h"
#include "text/markdown/markdown_style.h"

#include <QStringList>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace markdown_citation_test {

namespace {

struct Case {
    const char* name;
    const char16_t* text;
    const char16_t* shown; // chips as "[n]", laid-out formulas as "<formula>"
};

// Where a citation marker lands depends on the cited passage, so it can stand anywhere: each
// position must still give a chip, except inside code, where it is what was written.
const Case kCases[] = {
    { "start of a paragraph", u"〔1〕开头", u"[1]开头" },
    { "end of a paragraph", u"结尾〔2〕", u"结尾[2]" },
    { "alone", u"〔3〕", u"[3]" },
    { "before a dollar formula", u"见〔1〕$x^2$", u"见[1]<formula>" },
    { "before a dollar formula at the start", u"〔1〕$x$ 成立", u"[1]<formula> 成立" },
    { "after a dollar formula", u"$x$〔1〕后", u"<formula>[1]后" },
    { "between two formulas", u"$a$〔1〕$b$", u"<formula>[1]<formula>" },
    { "two markers before a formula", u"〔1〕〔2〕$x$", u"[1][2]<formula>" },
    { "before a backslash formula", u"〔4〕\\(y\\)", u"[4]<formula>" },
    { "after a backslash formula", u"\\(y\\)〔4〕", u"<formula>[4]" },
    { "before a formula after a lone dollar", u"价格 $5，见〔1〕$x$", u"价格 $5，见[1]<formula>" },
    { "before a formula after a lone dollar and text", u"花了 $3 买书〔2〕$a+b$ 元",
        u"花了 $3 买书[2]<formula> 元" },
    { "inside the opening of a formula", u"$〔1〕x$", u"[1]<formula>" },
    { "before a display formula", u"如下〔1〕\n\n$$x^2$$", u"如下[1]\n<formula>" },
    { "after a display formula", u"$$x^2$$\n\n〔2〕见上", u"<formula>\n[2]见上" },
    { "right before a display formula on its line", u"〔1〕$$x$$", u"[1]$<formula>$" },
    { "in bold before a formula", u"**结论**〔1〕$x$", u"结论[1]<formula>" },
    { "in inline code", u"`〔1〕$x$`", u"〔1〕<formula>" },
    { "in a code block", u"```\n〔1〕$x$\n```", u"〔1〕$x$" },
    { "beyond 64 bits before a formula", u"〔99999999999999999999〕$x$",
        u"〔99999999999999999999〕<formula>" },
};

class CitationPositions : public ::testing::TestWithParam<Case> { };

TEST_P(CitationPositions, ShowAChipWhereverTheMarkerStands)
{
    const Case& c = GetParam();
    MarkdownDocument doc(QString::fromUtf16(c.text), MarkdownStyle::body());
    doc.layout(600);
    EXPECT_EQ(doc.visibleText(), QString::fromUtf16(c.shown)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CitationPositions, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

} // namespace

} // namespace markdown_citation_test
