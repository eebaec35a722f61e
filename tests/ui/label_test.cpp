#include "kit_fixture.h"
#include "ui/label.h"

#include <QImage>

namespace {

class LabelLinesTest : public KitTest {
protected:
    ui::Label* label(const QString& text, int maxLines)
    {
        auto* l = new ui::Label(text, ui::TextStyle::body, ui::ColorRole::textPrimary, page);
        l->setMaxLines(maxLines);
        return l;
    }
};

struct LinesCase {
    const char* name;
    QString text;
    int maxLines;
    int width;
    int expectedLines;
};

TEST_F(LabelLinesTest, HeightCountsTheLinesShownUpToTheLimit)
{
    const QString longCjk
        = QStringLiteral("用户上周去了杭州，在西湖边住了三天，还说下个月想带家人再去一次。").repeated(4);
    const QString link = QStringLiteral("https://example.com/") + QString(QLatin1Char('a')).repeated(200);
    const LinesCase cases[] = {
        { "short text takes one line", QStringLiteral("一句话"), 3, 300, 1 },
        { "long CJK text stops at the limit", longCjk, 3, 200, 3 },
        { "a long unbroken link wraps and stops at the limit", link, 3, 160, 3 },
        { "explicit breaks count as lines", QStringLiteral("甲\n乙\n丙\n丁"), 2, 300, 2 },
        { "breaks that fit are not cut", QStringLiteral("甲\n乙"), 2, 300, 2 },
        { "an empty text still takes a line", QString(), 2, 300, 1 },
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Label* l = label(c.text, c.maxLines);
        const int step = l->fontMetrics().lineSpacing();
        EXPECT_EQ(l->heightForWidth(c.width), c.expectedLines * step);
        EXPECT_LE(l->minimumSizeHint().height(), step);
        EXPECT_LE(l->sizeHint().height(), c.maxLines * step);
    }
}

TEST_F(LabelLinesTest, NoLimitLeavesTheWholeTextAndPaintingStaysWithinTheLimit)
{
    const QString text = QStringLiteral("记忆卡片的摘要会很长，长到需要折成好几行才能放下。").repeated(6);
    ui::Label* l = label(text, 2);
    const int step = l->fontMetrics().lineSpacing();

    // Given more room than the limit needs, nothing is drawn below the second line.
    l->setGeometry(0, 0, 200, step * 6);
    l->show();
    const QImage image = l->grab().toImage();
    const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
    int lowestInk = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                lowestInk = y;
    EXPECT_GE(lowestInk, step);
    EXPECT_LT(lowestInk, 2 * step * image.devicePixelRatio());

    // Lifting the limit wraps the whole text again.
    l->setMaxLines(0);
    EXPECT_GT(l->heightForWidth(200), 2 * step);
}

// A short label reads as one unit: it breaks between its groups (at a space or before a
// bracket), never inside a word of a few characters, and asks its layout for the width of its
// widest group. A long run may break inside but leaves no character alone at either end.
TEST_F(LabelLinesTest, PhrasesBreakOnlyBetweenTheirGroups)
{
    struct Case {
        const char* name;
        QString text;
        QStringList lines; // at the width of `fits`
        QString fits;
    };
    const Case cases[] = {
        { "a bracket starts its own line", QStringLiteral("AI 回复字体（全局）"),
            { QStringLiteral("AI 回复字体"), QStringLiteral("（全局）") }, QStringLiteral("AI 回复字体") },
        { "a long run keeps two characters at its end", QStringLiteral("已配对设备与同步"),
            { QStringLiteral("已配对设备与"), QStringLiteral("同步") }, QStringLiteral("已配对设备与同") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Label* l = label(c.text, 0);
        const int width = l->fontMetrics().horizontalAdvance(c.fits);
        l->setGeometry(0, 0, width, l->heightForWidth(width));
        EXPECT_EQ(l->shownLines(), c.lines);
    }
    // Its minimum holds the spaces before it too; squeezed below that it has to break a word,
    // and says so.
    ui::Label* unit = label(QStringLiteral(" 分钟一次"), 0);
    const int whole = unit->fontMetrics().horizontalAdvance(QStringLiteral(" 分钟一次"));
    EXPECT_GE(unit->minimumSizeHint().width(), whole);
    unit->setGeometry(
        0, 0, unit->minimumSizeHint().width(), unit->heightForWidth(unit->minimumSizeHint().width()));
    EXPECT_FALSE(unit->breaksAWord());
    EXPECT_EQ(unit->shownLines(), QStringList { QStringLiteral(" 分钟一次") });
    const int squeezed = unit->fontMetrics().horizontalAdvance(QStringLiteral(" 分钟一"));
    unit->setGeometry(0, 0, squeezed, unit->heightForWidth(squeezed));
    EXPECT_TRUE(unit->breaksAWord());
    // Running text breaks anywhere, as Chinese is set, and asks for little width.
    ui::Label* prose
        = label(QStringLiteral("命中的内容不会被自动整理进记忆点，也不会在对话里发送大模型。"), 0);
    EXPECT_LT(prose->minimumSizeHint().width(),
        prose->fontMetrics().horizontalAdvance(QStringLiteral("命中的内容")));
}

// A label cut with an ellipsis in the middle keeps both ends of an id.
TEST_F(LabelLinesTest, AnIdCutInTheMiddleKeepsBothEnds)
{
    ui::Label* l = label(QStringLiteral("ID dev-hp40k2x9a7q3mzw81"), 0);
    l->setElided(true, Qt::ElideMiddle);
    l->setGeometry(0, 0, l->fontMetrics().horizontalAdvance(QStringLiteral("ID dev-hp40…mzw81")) + 2, 20);
    const QString shown = l->shownLines().value(0);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("ID dev-"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("w81"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_TRUE(l->isCut());
}

} // namespace
