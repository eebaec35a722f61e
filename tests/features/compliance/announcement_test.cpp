/*
 * Checks the announcement texts and the sheet that shows them. The first test pins the list of
 * highlights to literal text for each combination of two compliance flags; the sheet tests then
 * compare the displayed rows with that same function's result. They reach the sheet as a user
 * would, through the settings tile on the fixture's bare page, and go on to check its contents,
 * its scrolling and the ways it closes.
 */
#include "compliance_fixture.h"

#include "features/compliance/data/announcement_highlights.h"
#include "features/compliance/ui/announcement_body.h"
#include "features/compliance/ui/announcement_tile.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_bars.h"

#include <QScrollBar>

namespace {

using namespace std::chrono_literals;

TEST(AnnouncementHighlights, FollowTheEdition)
{
    struct Case {
        bool cloudSyncAllowed;
        bool perRecipientConsent;
        const char* first;
        const char* sixth;
    };
    // The first text follows cloudSyncAllowed and the sixth perRecipientConsent, so four rows
    // cover every combination. The texts are only beginnings: the last row gets by with a shorter
    // one.
    const Case cases[] = {
        { true, false, "双端同步，数据随身", "隐私优先" },
        { false, false, "配对后，可在设备之间直连同步对话。", "隐私优先" },
        { true, true, "双端同步，数据随身", "在 iPhone 上，每项数据传输都可以在「隐私与数据」中单独授权。" },
        { false, true, "配对后，可在设备之间直连同步对话。", "在 iPhone 上" },
    };
    for (const Case& c : cases) {
        PlatformComplianceConfig config;
        config.cloudSyncAllowed = c.cloudSyncAllowed;
        config.perRecipientConsent = c.perRecipientConsent;
        const QStringList highlights = announcementHighlightsFor(config);
        // Asserted and not just expected, because the lines below index up to 6.
        ASSERT_EQ(highlights.size(), 7);
        EXPECT_TRUE(highlights[0].startsWith(QString::fromUtf8(c.first))) << highlights[0].toStdString();
        EXPECT_TRUE(highlights[5].startsWith(QString::fromUtf8(c.sixth))) << highlights[5].toStdString();
        EXPECT_TRUE(highlights[1].startsWith(QString::fromUtf8("每次同步你说了算")));
        EXPECT_TRUE(highlights[6].endsWith(QString::fromUtf8("启动需阅读并确认用户协议。")));
    }
}

class AnnouncementTest : public ComplianceTest {
protected:
    // Opens the sheet through the tile, as the settings list does.
    AnnouncementBody* open(AnnouncementTile** tileOut = nullptr)
    {
        // makePage() marks the layer around this page as an overlay host, so the sheet has
        // somewhere to open without the whole app.
        QWidget* page = makePage();
        auto* tile = new AnnouncementTile(container.get(), page);
        page->layout()->addWidget(tile);
        // Takes up the spare height, so the tile keeps its natural size at the top of the page.
        page->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        if (tileOut)
            *tileOut = tile;
        // The signal is emitted directly and top() is read without a wait, so the sheet must be
        // open by the time the emit returns.
        Q_EMIT tile->row()->clicked();
        auto* sheet = qobject_cast<ui::BottomSheet*>(ui::ModalLayer::top());
        EXPECT_NE(sheet, nullptr);
        // ASSERT cannot be used in a function that returns a value, so callers get null and have
        // to check for it. The cast at the end also gives null if the sheet holds another kind of
        // content.
        if (!sheet)
            return nullptr;
        EXPECT_DOUBLE_EQ(sheet->fraction(), 0.88);
        EXPECT_DOUBLE_EQ(sheet->options().min, 0.5);
        EXPECT_DOUBLE_EQ(sheet->options().max, 0.96);
        return qobject_cast<AnnouncementBody*>(sheet->content());
    }
};

TEST_F(AnnouncementTest, TheSheetShowsTheDonationCardAndSevenNumberedHighlights)
{
    AnnouncementTile* tile = nullptr;
    AnnouncementBody* body = open(&tile);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->row()->titleLabel()->text(), "公告");
    EXPECT_NE(tile->row()->findChildren<ui::Label*>().size(), 0);
    bool subtitleFound = false;
    for (ui::Label* label : tile->row()->findChildren<ui::Label*>())
        subtitleFound = subtitleFound || label->text() == "作者主页 · 打赏 · 版本亮点";
    EXPECT_TRUE(subtitleFound);

    ASSERT_NE(body->donationCard(), nullptr);
    QStringList cardTexts;
    for (ui::Label* label : body->donationCard()->findChildren<ui::Label*>())
        cardTexts << label->text();
    EXPECT_TRUE(cardTexts.contains("支持一下作者"));
    EXPECT_TRUE(cardTexts.contains("岚舟 的赞赏码 · 微信扫一扫"));
    // contains() on the list matches whole labels, as in the two checks above. Joining the texts
    // first lets this sentence be just a part of a longer label.
    EXPECT_TRUE(cardTexts.join('\n').contains(
        "如果这款软件帮到了你，欢迎扫码请岚舟喝杯咖啡；你的支持是我继续维护和更新的动力！"));
    // Found by object name, so renaming the widget breaks this lookup, and the test without author
    // support would then pass for the wrong reason.
    QWidget* image = body->donationCard()->findChild<QWidget*>("DonationImage");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 240);

    const QStringList expected = announcementHighlightsFor(*config);
    ASSERT_EQ(body->highlightRows().size(), 7);
    for (int i = 0; i < 7; ++i) {
        auto* text = body->highlightRows()[i]->findChild<ui::Label*>("HighlightText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), expected[i]);
    }
    EXPECT_EQ(body->doneButton()->text(), "知道了");
    EXPECT_TRUE(AnnouncementBody::versionLine().startsWith("Morrowick "));

    pumpEvents(20ms);
    grabToPng(root.get(), "announcement_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "announcement_dark");

    body->doneButton()->click();
    EXPECT_EQ(ui::ModalLayer::top(), nullptr);
}

TEST_F(AnnouncementTest, WithoutAuthorSupportThereIsNoDonationCard)
{
    // Must come before open(), which builds the tile and the sheet from the container.
    config->showAuthorSupport = false;
    AnnouncementTile* tile = nullptr;
    AnnouncementBody* body = open(&tile);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->donationCard(), nullptr);
    EXPECT_EQ(body->findChild<QWidget*>("DonationImage"), nullptr);
    // The comparison is exact: the full subtitle ends in the same words but would not match.
    bool subtitleFound = false;
    for (ui::Label* label : tile->row()->findChildren<ui::Label*>())
        subtitleFound = subtitleFound || label->text() == "版本亮点";
    EXPECT_TRUE(subtitleFound);
    EXPECT_EQ(body->highlightRows().size(), 7);
}

TEST_F(AnnouncementTest, TheLastHighlightStaysAboveTheButtonBar)
{
    AnnouncementBody* body = open();
    ASSERT_NE(body, nullptr);
    pumpEvents(20ms);
    QScrollBar* bar = body->scrollArea()->verticalScrollBar();
    // If everything fitted without scrolling, the check below would not test the end of the scroll
    // range.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    pumpEvents(10ms);
    QWidget* last = body->highlightRows().last();
    // Maps the first y below the row into the body's coordinates, so equality still passes: with
    // the bar's top at 600, a row whose last pixel is 599 gives 600.
    const int lastBottom = last->mapTo(body, QPoint(0, last->height())).y();
    EXPECT_LE(lastBottom, body->bottomBar()->geometry().top());
    // geometry() is relative to the parent, so this comparison relies on the bar being a direct
    // child of the body.
    EXPECT_EQ(body->bottomBar()->geometry().bottom(), body->rect().bottom());
}

TEST_F(AnnouncementTest, DraggingTheSheetToItsMinimumClosesIt)
{
    AnnouncementBody* body = open();
    ASSERT_NE(body, nullptr);
    auto* sheet = ui::BottomSheet::of(body);
    // 0.7 lies above the minimum of 0.5 and leaves the sheet open; reaching 0.5 exactly is enough
    // to finish it, with no events pumped in between.
    sheet->setFraction(0.7);
    EXPECT_FALSE(sheet->isFinished());
    sheet->setFraction(0.5);
    EXPECT_TRUE(sheet->isFinished());
}

} // namespace
