/*
 * Pins down how legal texts are turned into blocks, how bold runs are cut out of a block's text,
 * and how the widget shows both. The parser and span tests are tables that compare whole results,
 * so an extra or missing block fails as well. The last test builds the widget from one source that
 * mixes block kinds, then empties it.
 */
#include "features/compliance/ui/legal_markdown.h"
#include "features/compliance/ui/legal_markdown_body.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

using Kind = LegalBlock::Kind;

LegalBlock heading(int level, const char* text)
{
    // The level carries meaning for headings only; the other helpers pass 0, and equality compares
    // it too.
    return { Kind::heading, level, QString::fromUtf8(text), {} };
}
LegalBlock paragraph(const char* text)
{
    return { Kind::paragraph, 0, QString::fromUtf8(text), {} };
}
LegalBlock quote(const char* text)
{
    return { Kind::quote, 0, QString::fromUtf8(text), {} };
}
LegalBlock list(QStringList items)
{
    return { Kind::list, 0, {}, items };
}
LegalBlock divider()
{
    return { Kind::divider, 0, {}, {} };
}

// Makes a failed comparison readable as kind/level:text[items]; a list of two items ends in "[一|二]
// " with nothing between the colon and the bracket.
std::string describe(const std::vector<LegalBlock>& blocks)
{
    std::string out;
    for (const LegalBlock& b : blocks)
        out += std::to_string(int(b.kind)) + "/" + std::to_string(b.level) + ":" + b.text.toStdString() + "["
            + b.items.join('|').toStdString() + "] ";
    return out;
}

TEST(LegalMarkdown, SplitsTheTextIntoBlocks)
{
    struct Case {
        const char* source;
        std::vector<LegalBlock> expected;
    };
    // Joined lines lose their indent. Chinese text is joined without a space, "甲乙" and "丙丁" giving
    // "甲乙丙丁", while the Latin quote lines give "a b". A quote's first line must start with ">" in
    // the first column, but its following lines may be indented.
    const Case cases[] = {
        { "", {} },
        { "   \n\t\n", {} },
        { "# A\n## A\n### A", { heading(1, "A"), heading(2, "A"), heading(3, "A") } },
        // No blank after "#": a paragraph, which also ends the paragraph before it.
        { "甲\n#A", { paragraph("甲"), paragraph("#A") } },
        { "甲乙\n  丙丁", { paragraph("甲乙丙丁") } },
        { "> a\n  > b", { quote("a b") } },
        { " > a", { paragraph(" > a") } },
        { "段落\n\n下一段", { paragraph("段落"), paragraph("下一段") } },
        { "段落\n   \n下一段", { paragraph("段落"), paragraph("下一段") } },
        { "- 一\n  - 二\n正文", { list({ "一", "二" }), paragraph("正文") } },
        { "前\n---\n后", { paragraph("前"), divider(), paragraph("后") } },
        { "前\n- 项", { paragraph("前"), list({ "项" }) } },
        { "前\n> 引", { paragraph("前"), quote("引") } },
        { "## **标题**  ", { heading(2, "**标题**") } },
    };
    for (const Case& c : cases) {
        const auto blocks = parseLegalMarkdown(QString::fromUtf8(c.source));
        EXPECT_EQ(blocks, c.expected) << c.source << " -> " << describe(blocks);
    }
}

TEST(LegalMarkdown, CarriageReturnsChangeNothing)
{
    const QString unix = QString::fromUtf8("# 标题\n第一行\n第二行\n\n> 引用\n- 项目\n---\n结尾");
    QString windows = unix;
    windows.replace("\n", "\r\n");
    EXPECT_EQ(parseLegalMarkdown(windows), parseLegalMarkdown(unix));
}

TEST(LegalMarkdown, BoldRunsAreShortestPairsWithinTheText)
{
    struct Case {
        const char* text;
        std::vector<LegalSpan> expected;
    };
    // Markers pair from the left. In "**a**b**" the first two enclose "a", and the third finds no
    // partner, so it stays as text in "b**". The four asterisks of "****" enclose nothing and stay
    // plain text.
    const Case cases[] = {
        { "前**重要**后", { { "前", false }, { "重要", true }, { "后", false } } },
        { "a**b", { { "a**b", false } } },
        { "**一**和**二**", { { "一", true }, { "和", false }, { "二", true } } },
        { "****", { { "****", false } } },
        { "**a**b**", { { "a", true }, { "b**", false } } },
        { "", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(legalRichSpans(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(LegalMarkdown, HeadingSizes)
{
    EXPECT_DOUBLE_EQ(legalHeadingSize(1), 17);
    EXPECT_DOUBLE_EQ(legalHeadingSize(2), 14);
    EXPECT_DOUBLE_EQ(legalHeadingSize(3), 12.5);
}

TEST(LegalMarkdownBody, BuildsOneWidgetPerBlockWithTheBoldRunsMarked)
{
    LegalMarkdownBody body(QString::fromUtf8("# 标题\n前**重要**后\n\n- 项<b>\n---"));
    body.resize(400, 600);
    // The indexes below rely on the labels being found in document order; the bullet is a label of
    // its own, so the item's text is at 3, not 2.
    const auto labels = body.findChildren<LegalTextLabel*>();
    // Heading, paragraph, bullet and item.
    ASSERT_EQ(labels.size(), 4);
    EXPECT_TRUE(labels[0]->isHeading());
    EXPECT_DOUBLE_EQ(labels[0]->pixelSize(), 17);
    EXPECT_EQ(labels[0]->font().pixelSize(), 17);
    EXPECT_FALSE(labels[1]->isHeading());
    EXPECT_TRUE(labels[1]->text().contains("font-weight:700"));
    EXPECT_TRUE(labels[1]->text().contains(">重要</span>"));
    EXPECT_TRUE(labels[1]->text().contains("line-height:150%"));
    // Text that looks like markup is shown as it is.
    EXPECT_TRUE(labels[3]->text().contains("项&lt;b&gt;"));

    body.setSource({});
    EXPECT_TRUE(body.blocks().empty());
    // The old labels are deleted through posted events, which no running event loop delivers here,
    // so they are flushed by hand before the search.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(body.findChildren<LegalTextLabel*>().isEmpty());
}

} // namespace
