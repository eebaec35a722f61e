/*
 * Covers the global settings in their two forms, the bottom sheet and the desktop page, and the
 * tutorial for getting an API key. Both forms are built from the same container and must list the
 * same sections. The tests reach sections by their position in the list, so the order is part of
 * what they rely on. Section makers, the palette and the clipboard are shared beyond a single
 * widget, so tests that use them set or clear them explicitly.
 */
#include "settings_screen_fixture.h"

#include "features/settings/ui/api_key_section.h"
#include "features/settings/ui/api_tutorial_screen.h"
#include "features/settings/ui/global_settings_list.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/label.h"
#include "ui/page_layer.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/text_field.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

using namespace std::chrono_literals;

// A section without a title label yields an empty string instead of being skipped, so the titles
// stay aligned with the positions in sections() and the comparison shows where one is missing.
QStringList sectionTitles(GlobalSettingsList* list)
{
    QStringList titles;
    for (QWidget* section : list->sections()) {
        auto* title = section->findChild<ui::Label*>(QStringLiteral("SettingsSectionTitle"));
        titles << (title ? title->text() : QString());
    }
    return titles;
}

// Positions count from zero and are used directly below: 1 is the AI service, 2 the default model
// and 9 the file manager. Inserting a section means adjusting those numbers too.
const QStringList kOrder { "公告", "AI 服务", "默认模型", "外观", "默认角色提示词", "设备", "同步方案",
    "默认同步行为", "备份与数据迁移", "文件管理", "关于与隐私" };

using GlobalSettingsTest = SettingsScreenTest;

TEST_F(GlobalSettingsTest, TheSheetAndThePageListTheSameElevenSectionsInOrder)
{
    QWidget* page = makePage();
    ui::BottomSheet* sheet = GlobalSettingsSheet::open(page, container.get());
    auto* content = qobject_cast<GlobalSettingsSheet*>(sheet->content());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->header()->title(), "全局设置");
    EXPECT_EQ(sectionTitles(content->list()), kOrder);
    // A title alone could belong to a placeholder; the cast shows that the real section sits in
    // this slot.
    EXPECT_NE(qobject_cast<ApiKeySection*>(content->list()->sections().at(1)), nullptr);

    QWidget* desktop = GlobalSettingsSheet::content(container.get(), page);
    auto* list = desktop->findChild<GlobalSettingsList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(sectionTitles(list), kOrder);
    // The desktop content was built just for the comparison, so it is removed at once instead of
    // staying on the page next to the sheet.
    delete desktop;
}

TEST_F(GlobalSettingsTest, TheSheetOpensAtThreeQuartersAndClosesFromItsBackArrow)
{
    QWidget* page = makePage();
    ui::BottomSheet* sheet = GlobalSettingsSheet::open(page, container.get());
    EXPECT_DOUBLE_EQ(sheet->fraction(), 0.75);
    EXPECT_DOUBLE_EQ(sheet->options().max, 0.9);
    EXPECT_DOUBLE_EQ(sheet->options().min, 0.25);
    // 0.95 lies above the allowed maximum, so the sheet must stop at 0.9 instead of refusing the
    // change and staying at 0.75.
    sheet->setFraction(0.95);
    EXPECT_DOUBLE_EQ(sheet->fraction(), 0.9);
    // The spy is set up before the back arrow's signal, and the end is waited for because closing
    // need not finish within the call.
    QSignalSpy finished(sheet, &ui::ModalLayer::finished);
    Q_EMIT qobject_cast<GlobalSettingsSheet*>(sheet->content())->header()->closeRequested();
    EXPECT_TRUE(waitUntil([&] { return finished.count() > 0; }));
}

TEST_F(GlobalSettingsTest, AMakerSetWhereTheAppIsWiredReplacesAStandIn)
{
    // Makers are set on the class, not on one list, so this one would apply to lists built later
    // as well. It has to be in place before the list is constructed.
    GlobalSettingsList::setSectionMaker(GlobalSettingsList::Slot::fileManager, [](di::ProviderContainer*) {
        auto* section = new SettingsSection(ui::Icon::folder, QStringLiteral("文件管理"));
        section->setObjectName(QStringLiteral("RealFileManager"));
        return section;
    });
    GlobalSettingsList list(container.get());
    // An empty maker takes the replacement out again right away, so other tests are not affected.
    // The list above already has its sections and keeps the replaced one.
    GlobalSettingsList::setSectionMaker(GlobalSettingsList::Slot::fileManager, {});
    EXPECT_EQ(list.sections().at(9)->objectName(), "RealFileManager");
    // A neighbouring slot shows that the maker changed its own slot and not the others.
    EXPECT_EQ(list.sections().at(2)->objectName(), "ModelSection");
}

TEST_F(GlobalSettingsTest, SavingAKeyTurnsOnTheKeyStateThatTheChatHintWatches)
{
    QWidget* page = makePage();
    ui::BottomSheet* sheet = GlobalSettingsSheet::open(page, container.get());
    auto* section = qobject_cast<ApiKeySection*>(
        qobject_cast<GlobalSettingsSheet*>(sheet->content())->list()->sections().at(1));
    // Typing before the stored key has loaded could lose the text, so loading is waited for first.
    ASSERT_TRUE(waitUntil([&] { return section->isLoaded(); }));
    // Pins the starting state, so the true at the end can only come from the save.
    EXPECT_FALSE(await(container->readAsync(apiKeyConfiguredProvider)));
    int dropped = 0;
    container->onInvalidated(apiKeyConfiguredProvider, page, [&](const QString&) { ++dropped; });
    // A request for the model list gets a valid but empty answer, so the save does not depend on
    // any model being offered.
    server.setStanding(QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"data":[]})")));
    section->keyField()->setText(QStringLiteral("sk-new-key"));
    QSignalSpy saved(section, &ApiKeySection::saveFinished);
    section->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return saved.count() > 0; }, 10s));
    // Two things are needed for the hint to follow: the provider is dropped, and the next read
    // gives the new state. A dropped provider that still read false would not help.
    EXPECT_GT(dropped, 0);
    EXPECT_TRUE(await(container->readAsync(apiKeyConfiguredProvider)));
}

TEST_F(GlobalSettingsTest, TheDesktopPageFitsTheShellsNarrowPane)
{
    QWidget* page = makePage();
    auto* pane = new QWidget(page);
    pane->setGeometry(0, 0, 280, 720);
    auto* layout = new QVBoxLayout(pane);
    // Without margins the content gets the full 280 pixels, which is the width the checks below
    // compare with.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(GlobalSettingsSheet::content(container.get(), pane));
    pane->show();
    auto* section = pane->findChild<ApiKeySection*>();
    ASSERT_NE(section, nullptr);
    // The first layout of the whole page is a chain of posted layout requests (the scroll
    // area sizes its content after the content has sized itself); in a slow build it outlasts
    // any fixed pause, so wait for the width it settles at.
    EXPECT_TRUE(waitUntil([&] { return section->width() <= 280; })) << section->width();
    // Translates each widget's right edge into the coordinates of its container and compares that
    // with the width: a chip starting at 200 and 90 wide ends at 290 and would fail in 280. Chips
    // are measured against the section, the key field and button against the pane. `when` tells in
    // a failure message which stage it came from.
    const auto fits = [&](const char* when) {
        for (const char* id : { "deepseek", "siliconflow", "custom" }) {
            ui::Chip* chip = section->serviceChip(id);
            EXPECT_LE(chip->mapTo(section, QPoint(chip->width(), 0)).x(), section->width())
                << id << " " << when;
        }
        for (QWidget* w :
            { static_cast<QWidget*>(section->keyField()), static_cast<QWidget*>(section->saveButton()) })
            EXPECT_LE(w->mapTo(pane, QPoint(w->width(), 0)).x(), 280) << when;
    };
    fits("as opened");
    // The long choice checked (a check mark in front of its label): the chips wrap, the page
    // keeps the pane's width.
    section->serviceChip("custom")->click();
    EXPECT_TRUE(waitUntil([&] { return section->serviceChip("custom")->isChecked(); }));
    // The check mark makes the chip wider, and the new arrangement is done by posted events, so
    // they must run before measuring.
    pumpEvents(50ms);
    // Checked before the chips, because they are compared with the section's own width; a section
    // that had grown with them would let them pass.
    EXPECT_LE(section->width(), 280);
    fits("with the long choice checked");
    grabToPng(pane, QStringLiteral("global_settings_page_narrow_light"));
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(pane, QStringLiteral("global_settings_page_narrow_dark"));
}

TEST_F(GlobalSettingsTest, GrabsOfTheSheetInBothPalettes)
{
    QWidget* page = makePage();
    ui::BottomSheet* sheet = GlobalSettingsSheet::open(page, container.get());
    auto* content = qobject_cast<GlobalSettingsSheet*>(sheet->content());
    // Lets posted layout and paint work run, so the picture shows the sheet after it has been laid
    // out.
    pumpEvents(50ms);
    grabToPng(root.get(), QStringLiteral("global_settings_sheet_light"));
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), QStringLiteral("global_settings_sheet_dark"));
    // The maximum is known only once the content has been laid out, so the scrolling comes after
    // the earlier pumps.
    content->scrollArea()->verticalScrollBar()->setValue(
        content->scrollArea()->verticalScrollBar()->maximum());
    pumpEvents(20ms);
    grabToPng(root.get(), QStringLiteral("global_settings_sheet_end_dark"));
    applyPalette(AppPalette::light());
    pumpEvents(20ms);
    grabToPng(root.get(), QStringLiteral("global_settings_sheet_end_light"));
}

// The tutorial page.

using ApiTutorialTest = SettingsScreenTest;

TEST_F(ApiTutorialTest, ShowsTheFourStepsInOrderWithTheirIllustrations)
{
    QWidget* page = makePage();
    ui::PageLayer* layer = ApiTutorialScreen::push(page, container.get());
    EXPECT_EQ(layer->header()->title(), "API 注册教程");
    QStringList titles;
    // The labels come back in the order of the widget tree, so the comparison also checks the
    // order in which the steps were added.
    for (auto* label : layer->content()->findChildren<ui::Label*>(QStringLiteral("TutorialStepTitle")))
        titles << label->text();
    EXPECT_EQ(titles,
        QStringList(
            { "注册并完成实名认证", "创建 API Key", "把 API Key 填进 Morrowick", "充值（不充值用不了）" }));
    // The total over all four steps, not per step. An illustration dropped by mistake changes the
    // count even if the titles stay right.
    EXPECT_EQ(layer->content()->findChildren<QWidget*>(QStringLiteral("TutorialShot")).size(), 13);
    // Every step's illustration ships with the app: no "截图未找到" box is left.
    EXPECT_TRUE(layer->content()->findChildren<ui::Label*>(QStringLiteral("TutorialShotMissing")).isEmpty());
    // Each illustration has the same fixed box whatever the proportions of its image, so the steps
    // line up.
    for (QWidget* shot : layer->content()->findChildren<QWidget*>(QStringLiteral("TutorialShot")))
        EXPECT_EQ(shot->size(), QSize(280, 200));
    EXPECT_EQ(layer->content()->findChildren<QWidget*>(QStringLiteral("TutorialWarning")).size(), 2);
    EXPECT_EQ(layer->content()->findChildren<QWidget*>(QStringLiteral("TutorialLinkRow")).size(), 1);
    pumpEvents(20ms);
    grabToPng(root.get(), QStringLiteral("api_tutorial_light"));
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), QStringLiteral("api_tutorial_dark"));
}

TEST_F(ApiTutorialTest, OpensTheSignInPageOrCopiesItWhenNoBrowserTakesIt)
{
    QWidget* page = makePage();
    ui::PageLayer* layer = ApiTutorialScreen::push(page, container.get());
    auto* screen = qobject_cast<ApiTutorialScreen*>(layer->content());
    ASSERT_NE(screen, nullptr);
    screen->openButton()->click();
    // The fixture's log records the address that was to be opened, so the test can compare it.
    ASSERT_EQ(log->opened.size(), 1);
    EXPECT_EQ(log->opened.front(), ApiTutorialScreen::registrationUrl());
    EXPECT_EQ(log->opened.front().scheme(), "https");

    // Emptied first, so the address found afterwards must come from this click.
    QGuiApplication::clipboard()->clear();
    // Plays a system on which no program accepts the link; the screen must then fall back to
    // copying it and say so.
    log->openSucceeds = false;
    screen->openButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ApiTutorialScreen::registrationUrl().toString());
    EXPECT_EQ(toast(), "无法直接打开，链接已复制，请粘贴到浏览器");

    // The fallback has just put the same address there, so without clearing it the copy button
    // would pass even if it did nothing.
    QGuiApplication::clipboard()->clear();
    screen->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ApiTutorialScreen::registrationUrl().toString());
    EXPECT_EQ(toast(), "注册链接已复制，粘贴到浏览器打开即可");
}

TEST_F(ApiTutorialTest, WithoutTutorialLinksOnlyTheShortHelpShows)
{
    config->showTutorialLinks = false;
    // The container is made anew after the switch was changed, and the page after that, so that
    // the screen is built with the new setting.
    container = makeContainer();
    QWidget* page = makePage();
    ui::PageLayer* layer = ApiTutorialScreen::push(page, container.get());
    EXPECT_EQ(layer->header()->title(), "DeepSeek API 设置");
    auto* screen = qobject_cast<ApiTutorialScreen*>(layer->content());
    // Without links the buttons are not created at all, and the accessors return null; code that
    // uses them has to check for that.
    EXPECT_EQ(screen->openButton(), nullptr);
    EXPECT_EQ(screen->copyButton(), nullptr);
    EXPECT_TRUE(screen->findChildren<QWidget*>(QStringLiteral("TutorialShot")).isEmpty());
    EXPECT_TRUE(screen->findChildren<QWidget*>(QStringLiteral("TutorialLinkRow")).isEmpty());
    auto* help = screen->findChild<ui::Label*>(QStringLiteral("TutorialShortHelp"));
    ASSERT_NE(help, nullptr);
    // Only the first paragraph and the closing advice are pinned, so the text between them can
    // change without breaking the test.
    EXPECT_TRUE(help->text().startsWith("将已有的 DeepSeek API Key 粘贴到全局设置的「AI 服务」中。\n\n"));
    EXPECT_TRUE(help->text().endsWith("请妥善保管 API Key。要在这台设备清除密钥，请清空输入框并保存。"));
}

} // namespace
