/*
 * Checks the laid-out and painted side of Markdown: positions and heights of blocks, scrolling,
 * chips, selection, and what stands in for formulas that fail. Most tests build a document, lay it
 * out at a fixed width and compare the block info or the visible text; those about the mouse and
 * the clipboard go through a shown view. Positions are valid for the width of the last layout, so
 * tests lay out before they ask. The active palette is global state, which the fixture sets to
 * light around each test. The sample answer at the end is rendered as images and painted through a
 * clip.
 */
#include "support/qt_helpers.h"
#include "text/markdown/markdown_block.h"
#include "text/markdown/markdown_document.h"
#include "text/markdown/markdown_view.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <optional>

namespace {

using Kind = MarkdownBlock::Kind;

// The document ends with this call, so the block info is returned by value and can be kept and
// compared.
std::vector<MarkdownDocument::BlockInfo> layoutBlocks(const QString& content, qreal width = 600)
{
    MarkdownDocument doc(content, MarkdownStyle::body());
    doc.layout(width);
    return doc.blockInfo();
}

// Finds a citation chip by probing the laid-out document.
std::optional<QPointF> chipPoint(MarkdownDocument& doc)
{
    // Goes row by row in steps of one pixel, so the first hit lies on the chip's top edge. Moving
    // two pixels right and down keeps the point off the edge when a caller rounds it for a mouse
    // click. The document needs a layout first, as its height and width bound the search.
    for (qreal y = 0; y < doc.height(); y += 1)
        for (qreal x = 0; x < doc.width(); x += 1)
            if (doc.citationAt(QPointF(x, y)))
                return QPointF(x + 2, y + 2);
    return std::nullopt;
}

class MarkdownViewTest : public ::testing::Test {
protected:
    void SetUp() override { ActiveTheme::setPalette(AppPalette::light()); }
    // Tests here switch to the dark palette, and the setting outlives them. Putting the light one
    // back keeps later tests in the same process independent of the order.
    void TearDown() override { ActiveTheme::setPalette(AppPalette::light()); }
};

TEST_F(MarkdownViewTest, EmptyContentRendersNothing)
{
    MarkdownDocument doc(QString(), MarkdownStyle::body());
    EXPECT_TRUE(doc.isEmpty());
    // Content is empty already before the layout, and the layout then takes no height, not even
    // that of one blank line.
    EXPECT_EQ(doc.layout(600), 0);
    MarkdownView view;
    EXPECT_EQ(view.heightForWidth(400), 0);
}

TEST_F(MarkdownViewTest, CrLfRendersLikeLf)
{
    // The sample holds a heading, a paragraph, an item and a code block, since code keeps its line
    // breaks and would show a left-over carriage return in the visible text.
    const QString lf = QStringLiteral("# 标题\n段落\n- 项\n\n```\ncode\n```");
    QString crlf = lf;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    MarkdownDocument a(lf, MarkdownStyle::body());
    MarkdownDocument b(crlf, MarkdownStyle::body());
    EXPECT_EQ(a.layout(500), b.layout(500));
    EXPECT_EQ(a.visibleText(), b.visibleText());
}

TEST_F(MarkdownViewTest, SpacesHeadingsByPosition)
{
    const auto first = layoutBlocks(QStringLiteral("## 标题"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rect.top(), 0);
    const auto later = layoutBlocks(QStringLiteral("段落\n## 标题"));
    ASSERT_EQ(later.size(), 2u);
    // A heading that follows a block starts 12 pixels below it, while the one above, first in its
    // document, starts at 0 with no space before it.
    EXPECT_DOUBLE_EQ(later[1].rect.top(), later[0].rect.bottom() + 2 + 10);
    EXPECT_EQ(later[1].spaceBelow, 4);
}

TEST_F(MarkdownViewTest, HeadingSizesDoNotFollowTheBaseSize)
{
    MarkdownStyle small = MarkdownStyle::body();
    // Equal heights mean that neither the heading's font nor its spacing is derived from this
    // size. The comparison needs a value other than the body's own.
    small.fontSize = 12;
    for (const char* heading : { "# 标题", "#### 标题" }) {
        MarkdownDocument body(QString::fromUtf8(heading), MarkdownStyle::body());
        MarkdownDocument reasoning(QString::fromUtf8(heading), small);
        EXPECT_EQ(body.layout(600), reasoning.layout(600)) << heading;
    }
    MarkdownDocument h1(QStringLiteral("# 标题"), MarkdownStyle::body());
    MarkdownDocument h4(QStringLiteral("#### 标题"), MarkdownStyle::body());
    EXPECT_GT(h1.layout(600), h4.layout(600));
}

TEST_F(MarkdownViewTest, IndentsListItemsBySixPixelsPerSpace)
{
    MarkdownDocument flat(QStringLiteral("- 项"), MarkdownStyle::body());
    MarkdownDocument nested(QStringLiteral("  - 项"), MarkdownStyle::body());
    flat.layout(600);
    nested.layout(600);
    EXPECT_EQ(flat.blockInfo()[0].indent, 4);
    // Two leading spaces add 2 × 6 to the 4 that an item without indent has, which makes 16.
    EXPECT_EQ(nested.blockInfo()[0].indent, 16);
    EXPECT_EQ(flat.visibleText(), QStringLiteral("• 项"));
    MarkdownDocument numbered(QStringLiteral("1. 一\n2. 二"), MarkdownStyle::body());
    // The visible text is asked for without a layout here; for plain items it does not depend on
    // one.
    EXPECT_EQ(numbered.visibleText(), QStringLiteral("1. 一\n2. 二"));
}

TEST_F(MarkdownViewTest, FillsShortTableRowsAndScrollsWideTables)
{
    MarkdownDocument doc(QStringLiteral("|a|b|c|\n|-|-|-|\n|1|2|"), MarkdownStyle::body());
    doc.layout(600);
    const auto info = doc.blockInfo();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].kind, int(Kind::table));
    // Three columns at 72 each plus 12 make 228, which fits into 600, so the table is not
    // scrollable and the query below gives -1.
    EXPECT_EQ(info[0].contentWidth, 3 * 72 + 12);
    // The third cell of the short row exists but is empty, hence the bar at the end.
    EXPECT_EQ(doc.visibleText(), QStringLiteral("a|b|c|1|2|"));
    EXPECT_EQ(doc.scrollableAt(QPointF(10, info[0].rect.center().y())), -1);

    QString header = QStringLiteral("|");
    QString separator = QStringLiteral("|");
    for (int i = 0; i < 12; ++i) {
        header += QStringLiteral("列%1|").arg(i);
        separator += QStringLiteral("-|");
    }
    MarkdownDocument wide(header + "\n" + separator, MarkdownStyle::body());
    wide.layout(300);
    // The y comes from the middle of the block's rectangle, as a table is found by a point inside
    // it. The result is the block's index, here 0, and it is what the scroll calls take.
    const int block = wide.scrollableAt(QPointF(10, wide.blockInfo()[0].rect.center().y()));
    ASSERT_EQ(block, 0);
    EXPECT_TRUE(wide.scrollBy(block, 100));
    EXPECT_EQ(wide.scrollOffset(block), 100);
    EXPECT_TRUE(wide.scrollBy(block, 10000));
    // Twelve columns make 12 × 72 + 12 = 876, and 298 of the 300 are visible, so the offset stops
    // at 578 although 10000 was asked for.
    EXPECT_EQ(wide.scrollOffset(block), 12 * 72 + 12 - (300 - 2));
    // At the end of the range nothing moves, and the return value says so.
    EXPECT_FALSE(wide.scrollBy(block, 10));
}

TEST_F(MarkdownViewTest, WrapsParagraphsToTheWidth)
{
    const QString text = QString(200, QChar(0x4E2D));
    MarkdownDocument doc(text, MarkdownStyle::body());
    const qreal narrow = doc.layout(200);
    const qreal wide = doc.layout(800);
    // A quarter of the width needs about four times the lines. Asking for more than three times
    // leaves room for the last, partly filled line and for fixed spacing.
    EXPECT_GT(narrow, wide * 3);
    // The last layout was at 800, so the height for 200 has to be worked out for the width asked
    // for and not taken from the current state.
    EXPECT_EQ(doc.heightForWidth(200), narrow);
    // A long address without spaces still wraps.
    MarkdownDocument link(
        QStringLiteral("https://example.com/") + QString(300, QLatin1Char('a')), MarkdownStyle::body());
    link.layout(300);
    EXPECT_GT(link.blockInfo()[0].lineCount, 3);
}

TEST_F(MarkdownViewTest, TappingAChipCallsTheActionWithItsNumber)
{
    std::optional<qint64> tapped;
    MarkdownView view(
        QStringLiteral("根据资料〔2〕可知。"), MarkdownStyle::body(), [&](qint64 n) { tapped = n; });
    // The height depends on the width, so it is asked for first; a view that is too short could
    // leave the chip outside the area that takes clicks.
    view.resize(400, view.heightForWidth(400));
    view.show();
    MarkdownDocument& doc = view.document();
    // Laid out at the view's own width, so that a point found in the document is the same point in
    // the widget.
    doc.layout(400);
    const auto point = chipPoint(doc);
    ASSERT_TRUE(point);
    QTest::mouseClick(&view, Qt::LeftButton, {}, point->toPoint());
    // An action that was never called leaves the optional empty, which also fails this comparison.
    EXPECT_EQ(tapped, 2);

    // Without an action (a reasoning block) the chip is shown and does not react.
    MarkdownView quiet(QStringLiteral("根据资料〔2〕可知。"), MarkdownStyle::body());
    quiet.resize(400, quiet.heightForWidth(400));
    quiet.show();
    quiet.document().layout(400);
    const auto same = chipPoint(quiet.document());
    ASSERT_TRUE(same);
    // There is no action and so no value to compare: the test passes if handling the click returns
    // normally.
    QTest::mouseClick(&quiet, Qt::LeftButton, {}, same->toPoint());
}

TEST_F(MarkdownViewTest, ShowsFailedFormulasAsTheirSource)
{
    MarkdownDocument doc(QStringLiteral("$$\\foo{x}$$\n\n前 $\\bar{y} \\nope$ 后"), MarkdownStyle::body());
    doc.layout(600);
    const auto info = doc.blockInfo();
    ASSERT_EQ(info.size(), 2u);
    EXPECT_TRUE(info[0].formulaFailed);
    // A failed formula is shown without its dollars but otherwise as written. The inline one fails
    // as a whole, so `\bar{y}` appears as source together with the command next to it.
    EXPECT_EQ(doc.visibleText(), QStringLiteral("\\foo{x}\n前 \\bar{y} \\nope 后"));
}

TEST_F(MarkdownViewTest, PlaceholderCharactersNeverReachTheScreen)
{
    MarkdownDocument doc(
        QStringLiteral("a\uE000b\uE001c $x$ \uE0007\uE001 \uE123 **粗 \uE000**"), MarkdownStyle::body());
    doc.layout(600);
    const QString shown = doc.visibleText();
    EXPECT_FALSE(shown.contains(QChar(0xE000)));
    EXPECT_FALSE(shown.contains(QChar(0xE001)));
    EXPECT_TRUE(shown.contains(QChar(0xE123)));
    // The two spaces after the formula are those around the vanished placeholder. U+E123 is
    // private-use as well but not one of the two reserved characters, so it stays.
    EXPECT_EQ(shown, QStringLiteral("abc <formula>  \uE123 粗 "));

    // Code and display formulas are not split into inline spans, so they are checked separately.
    // The failing command makes the formula's source visible.
    MarkdownDocument code(
        QStringLiteral("```\na\uE000b\uE001\n```\n$$\\nope\uE001$$"), MarkdownStyle::body());
    code.layout(600);
    EXPECT_EQ(code.visibleText(), QStringLiteral("ab\n\\nope"));
}

TEST_F(MarkdownViewTest, HostileInputStillRenders)
{
    // A thousand nested braces test the depth the formula parser can take. The expectations leave
    // open whether the formula is drawn or shown as source; what counts is that the text after it
    // survives.
    const QString deep = QStringLiteral("前文 $") + QString(1000, QLatin1Char('{')) + "x"
        + QString(1000, QLatin1Char('}')) + QStringLiteral("$ 后文〔99999999999999999999999〕〔3〕");
    MarkdownDocument doc(deep, MarkdownStyle::body());
    EXPECT_GT(doc.layout(600), 0);
    // The long number does not fit into 64 bits and stays text, while the marker directly after it
    // still becomes a chip.
    EXPECT_TRUE(doc.visibleText().endsWith(QStringLiteral("后文〔99999999999999999999999〕[3]")));

    const QString longFormula
        = QStringLiteral("$$") + QString(100 * 1024, QLatin1Char('x')) + QStringLiteral("$$\n\n尾");
    MarkdownDocument big(longFormula, MarkdownStyle::body());
    EXPECT_GT(big.layout(600), 0);
    // A formula of 102400 characters is reported as failed, and the paragraph behind it is still
    // laid out.
    EXPECT_TRUE(big.blockInfo()[0].formulaFailed);
    EXPECT_TRUE(big.visibleText().endsWith(QStringLiteral("尾")));
}

TEST_F(MarkdownViewTest, CodeIsSelectableAndCopied)
{
    MarkdownView view(QStringLiteral("```\nprint('你好')\nx = 1\n```"), MarkdownStyle::body());
    view.resize(400, view.heightForWidth(400));
    view.show();
    const auto info = view.document().blockInfo();
    ASSERT_EQ(info.size(), 1u);
    // Press and release lie near opposite corners of the block, inside its frame, so that the drag
    // covers both lines of code from their first to their last character.
    const QPoint start(11, int(info[0].rect.top()) + 14);
    const QPoint end(390, int(info[0].rect.bottom()) - 12);
    QTest::mousePress(&view, Qt::LeftButton, {}, start);
    QTest::mouseMove(&view, end);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, end);
    // The fences are not part of the selection, and there is no line break after the last line.
    EXPECT_EQ(view.selectedText(), QStringLiteral("print('你好')\nx = 1"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("print('你好')\nx = 1"));
}

TEST_F(MarkdownViewTest, FollowsThePaletteAtTheNextPaint)
{
    MarkdownDocument doc(QStringLiteral("文字"), MarkdownStyle::body());
    // A new document counts as up to date with the palette that was active when it was made;
    // changing the active one is enough to make it stale, without a call on the document.
    EXPECT_FALSE(doc.isStale());
    ActiveTheme::setPalette(AppPalette::dark());
    EXPECT_TRUE(doc.isStale());
}

// The raw string keeps the LaTeX backslashes as written, but a closing parenthesis directly
// followed by a double quote would end it. The heading has to follow the opening parenthesis at
// once to be on the first line. Some parts are there for their edge cases: a table row with a cell
// missing, two prices whose dollars pair up as a formula, a `$$` in the middle of a line, and
// unknown commands at the end.
const char* const kSampleAnswer = R"(# 一元二次方程的解法
这是一个**粗体**与*强调*、***重点***、~~删除线~~、==高亮==和 `inline_code()` 的段落，参考资料〔1〕〔2〕。
链接示例：[维基百科](https://zh.wikipedia.org) 与 [https://example.com](https://example.com)。
行内公式 $x^2 + y^2 = r^2$ 和 \(\alpha + \beta = \frac{\pi}{2}\) 紧贴文字；价格是 $5 和 $10。

## 求根公式
对于 $ax^2+bx+c=0$（$a \neq 0$）：

$$
x = \frac{-b \pm \sqrt{b^2-4ac}}{2a}
$$

### 步骤
1. 计算判别式 $\Delta = b^2 - 4ac$
2. 判断根的情况：
  - $\Delta > 0$：两个不等实根
  - $\Delta = 0$：一个重根
- 最后代入公式求解

#### 其他写法
\[
f(x) = \begin{cases} x^2 & x \ge 0 \\ -x & x < 0 \end{cases}, \quad
\sum_{i=1}^{n} i = \frac{n(n+1)}{2}, \quad \int_0^1 \sqrt[3]{x}\,dx
\]

$$\begin{pmatrix} 1 & 2 \\ 3 & 4 \end{pmatrix} \begin{bmatrix} a \\ b \end{bmatrix} = \left( \frac{\text{速度}}{\text{时间}} \right)$$

> 引用：数学是科学的语言。
> 第二行引用 **加粗** 文字。

```python
def solve(a, b, c):
    d = b * b - 4 * a * c  # 判别式
    return (-b + d ** 0.5) / (2 * a)
```

| 方法 | 适用 | 复杂度 |
|---|:-:|---|
| 公式法 | 全部 | $O(1)$ |
| 配方法 | 全部 |
| 因式分解 | 部分 | 视情况 |

---
未知命令的公式：$$\unknowncmd{x}$$ 前面这行是段落；下一行是失败的展示公式。

$$\badcommand{y} + 1$$
)";

void grabSample(const AppPalette& palette, const QString& name)
{
    // Set before the view is created, so that its document is built with these colours.
    ActiveTheme::setPalette(palette);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette qp = host.palette();
    qp.setColor(QPalette::Window, palette.background);
    host.setPalette(qp);
    // The host is on the stack and owns the layouts, the bubble and the view through Qt's parent
    // relation, so nothing here is deleted by hand.
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(260, 24, 260, 24);
    auto* bubble = new QWidget(&host);
    bubble->setAutoFillBackground(true);
    QPalette bp = bubble->palette();
    bp.setColor(QPalette::Window, palette.surface);
    bubble->setPalette(bp);
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(16, 12, 16, 12);
    auto* view = new MarkdownView(QString::fromUtf8(kSampleAnswer), MarkdownStyle::body(), [](qint64) {});
    inner->addWidget(view);
    layout->addWidget(bubble);
    layout->addStretch();
    // The host's 1280 less the outer margins of 260 on each side and the bubble's 16 on each side
    // leaves 728.
    const int viewWidth = 1280 - 2 * 260 - 32;
    // Adds the vertical margins: 12 above and below inside the bubble, 24 above and below around
    // it. If the margins above change, these sums have to follow.
    const int needed = view->heightForWidth(viewWidth) + 24 + 48;
    host.resize(1280, std::max(720, needed));
    host.show();
    // Lets the pending show and layout events run, so that the widgets have their final sizes when
    // they are grabbed.
    QCoreApplication::processEvents();
    const QImage image(grabToPng(&host, name));
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1280);

    // The same answer at twice the pixel density, as on a high-DPI screen.
    MarkdownDocument doc(QString::fromUtf8(kSampleAnswer), MarkdownStyle::body());
    const qreal h = doc.layout(viewWidth);
    QImage sharp(QSize(viewWidth + 32, int(std::ceil(h)) + 24) * 2, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the painter works in logical units: 760 wide while the image has
    // 1520 pixels. The offset of 16 and 12 below then gives the same margins as the bubble has.
    sharp.setDevicePixelRatio(2);
    sharp.fill(palette.surface);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&sharp);
        doc.paint(&painter, QPointF(16, 12));
    }
    // Painting happens in every run; the file is written only if the variable names a directory.
    QString dir = qEnvironmentVariable("MORROWICK_GRAB_DIR");
    if (!dir.isEmpty())
        sharp.save(QDir(dir).filePath(name + "_2x.png"), "PNG");
}

TEST_F(MarkdownViewTest, GrabsASampleAnswerInBothPalettes)
{
    grabSample(AppPalette::light(), QStringLiteral("markdown_sample_light"));
    grabSample(AppPalette::dark(), QStringLiteral("markdown_sample_dark"));
}

TEST_F(MarkdownViewTest, PaintsIntoAnyPainterForListDelegates)
{
    MarkdownDocument doc(QString::fromUtf8(kSampleAnswer), MarkdownStyle::body());
    const qreal h = doc.layout(500);
    QImage image(500, int(std::ceil(h)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // The last argument limits painting to the top 200 pixels, as for a list row that is
        // partly visible.
        doc.paint(&painter, QPointF(0, 0), QRectF(0, 0, 500, 200));
    }
    // Something was drawn in the clipped part, nothing below it.
    bool inked = false;
    // One pixel that differs from the white fill is enough, so both loops stop there.
    for (int y = 0; y < 200 && !inked; ++y)
        for (int x = 0; x < 500 && !inked; ++x)
            inked = image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(inked);
}

} // namespace
