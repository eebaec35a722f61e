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

} // namespace
