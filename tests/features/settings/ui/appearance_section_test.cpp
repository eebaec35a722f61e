/*
 * Checks that theme, accent and font choices made in the appearance block are stored, take effect
 * on what is drawn and come back after a restart. Tests click chips or answer a scripted file
 * dialog, wait for the section's signal that the write is done, then look at the repository, the
 * active theme or a painted chat bubble. Values written behind the container need their provider
 * invalidated before a section is built. File dialogs and the interface font are process-wide, so
 * the fixture resets both after each test. The last test saves pictures of four settings blocks
 * together.
 */
#include "settings_screen_fixture.h"

#include "core/files/font_service.h"
#include "data/models/chat_message.h"
#include "features/chat/ui/bubble/bubble_layout.h"
#include "features/settings/ui/accent_choice.h"
#include "features/settings/ui/appearance_section.h"
#include "features/settings/ui/device_section.h"
#include "features/settings/ui/font_picker_row.h"
#include "features/settings/ui/model_section.h"
#include "features/settings/ui/role_prompt_section.h"
#include "providers/ui_font_family_provider.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_home.h"
#include "theme/active_theme.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_bars.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

using namespace std::chrono_literals;

// The font tests copy this file under other names and are skipped on a machine that lacks it.
const char* const kSystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// A copy of a real font under `name`, `bytes` long (all of it when negative).
QString pickedFile(const QString& name, qint64 bytes = -1)
{
    // The copies live under the test home, apart from the system's own font folder.
    const QString dir = TestHomeListener::home() + QStringLiteral("/picked");
    QDir().mkpath(dir);
    QFile source(QString::fromUtf8(kSystemFont));
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    // A short read gives a file that starts like a font but breaks off: with 4000 bytes the
    // beginning is genuine and the rest is missing.
    const QByteArray data = bytes < 0 ? source.readAll() : source.read(bytes);
    QFile target(dir + QLatin1Char('/') + name);
    EXPECT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(data);
    // The file is closed and flushed when `target` goes out of scope, so the caller gets the path
    // of a complete file.
    return target.fileName();
}

// Gives a file whose name may end in .ttf while its content is plain text, to show that the
// importer looks past the extension.
QString textFile(const QString& name)
{
    const QString dir = TestHomeListener::home() + QStringLiteral("/picked");
    QDir().mkpath(dir);
    QFile target(dir + QLatin1Char('/') + name);
    EXPECT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("this is not a font at all");
    return target.fileName();
}

class AppearanceSectionTest : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        SettingsScreenTest::SetUp();
        // From here on, file dialogs get their answers from this test's script and no real window
        // opens.
        FileDialogs::setInstance(dialogs);
    }
    void TearDown() override
    {
        // The instance is process-wide; left in place, it would hand this test's script to later
        // tests.
        FileDialogs::setInstance(nullptr);
        SettingsScreenTest::TearDown();
        // A root view that applied an imported interface font leaves it in the runtime.
        ActiveTheme::setUiFontFamily(std::nullopt);
    }

    AppearanceSection* makeSection(QWidget* page = nullptr)
    {
        if (!page)
            page = makePage();
        auto* section = new AppearanceSection(container.get());
        page->layout()->addWidget(section);
        static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
        EXPECT_TRUE(waitUntil([section] { return section->isLoaded(); }));
        return section;
    }

    // Waits for the write only. The active theme follows a little later through the root view, so
    // callers that check the palette wait for it separately.
    void tap(AppearanceSection* section, ui::Chip* chip)
    {
        QSignalSpy written(section, &AppearanceSection::writeFinished);
        chip->click();
        ASSERT_TRUE(waitUntil([&] { return written.count() > 0; }));
    }

    // Uploads through the row's dialog; a font that is taken is also stored before this returns.
    void upload(ui::FontPickerRow* row, QStringList answer)
    {
        // The answer has to be queued before the click that opens the dialog. An empty list stands
        // for a cancelled dialog.
        dialogs->openAnswers.push_back(std::move(answer));
        QSignalSpy finished(row, &ui::FontPickerRow::importFinished);
        // Works only while the row is a direct child of the section; otherwise the cast gives null
        // and the assertion below stops the helper.
        auto* section = qobject_cast<AppearanceSection*>(row->parentWidget());
        ASSERT_NE(section, nullptr);
        QSignalSpy written(section, &AppearanceSection::writeFinished);
        // Whether the font was taken is told by the row's record changing. After a refusal or a
        // cancel it is equal and no write is awaited; the same goes for an import that yields an
        // equal record.
        const std::optional<FontRecord> before = row->current();
        row->uploadButton()->click();
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
        if (row->current() != before) {
            ASSERT_TRUE(waitUntil([&] { return written.count() > 0; }));
        }
    }

    // Returns a list and not a single mode, so that two checked chips, or none, show up as a
    // failure.
    QStringList checkedThemeChips(AppearanceSection* section)
    {
        QStringList checked;
        for (ThemeMode mode : { ThemeMode::system, ThemeMode::light, ThemeMode::dark })
            if (section->themeChip(mode)->isChecked())
                checked << themeModeName(mode);
        return checked;
    }

    QStringList checkedAccentChips(AppearanceSection* section)
    {
        QStringList checked;
        for (ui::Chip* chip : section->accentChips())
            if (chip->isChecked())
                checked << chip->text();
        return checked;
    }

    // Reads through the repository, not a provider, so the result does not depend on what the
    // container holds.
    std::optional<Json> storedFont(const QString& key) { return await(repository()->readFontRecord(key)); }

    // Shared with the global dialog instance: the test keeps this handle to queue answers and to
    // read the requests made.
    std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
};

// The colour at the left edge inside a user message's bubble, as the chat list paints it now.
QRgb userBubbleFill()
{
    const ChatMessage message = ChatMessage::create(
        QStringLiteral("你好"), QStringLiteral("c"), QStringLiteral("d"), MessageRole::user);
    // A new layout is built on each call, so colours kept by an earlier one cannot hide a theme
    // change.
    BubbleLayout layout(message, BubbleOptions {});
    // Has to run before painting and before bubbleRect(), since it computes the geometry that both
    // use.
    const qreal height = layout.layout(600);
    // int() cuts off the fraction, so a height of 52.4 needs 53 rows to hold the last partial one.
    QImage image(600, int(height) + 1, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layout.paint(&painter, QPointF(0, 0), QDateTime::currentDateTime());
    painter.end();
    const QRectF bubble = layout.bubbleRect();
    // Samples 4 pixels in from the left, halfway up, to stay clear of the rounded corners and the
    // text.
    return image.pixel(QPoint(int(bubble.left()) + 4, int(bubble.center().y())));
}

TEST_F(AppearanceSectionTest, TheChipsShowTheStoredThemeAndAccent)
{
    struct Case {
        std::optional<QString> theme;
        std::optional<QRgb> accent;
        QStringList themeChips;
        QStringList accentChips;
    };
    const QList<Case> cases {
        { std::nullopt, std::nullopt, { "system" }, { "默认深海蓝" } },
        { QStringLiteral("dark"), 0xFF8B5CF6, { "dark" }, { "紫罗兰" } },
        { QStringLiteral("light"), 0xFF10B981, { "light" }, { "松绿" } },
        // Anything else is the system mode; a colour not in the table selects no chip.
        { QStringLiteral("sepia"), 0xFF123456, { "system" }, {} },
    };
    for (const Case& c : cases) {
        auto prefs = repository()->prefs();
        // Written to the preferences as raw text, because a value such as "sepia" could not be
        // expressed as a ThemeMode.
        if (c.theme)
            await(prefs->setString(SettingsRepository::themeModeKey(), *c.theme));
        else
            await(prefs->remove(SettingsRepository::themeModeKey()));
        await(repository()->setAccentColor(
            c.accent ? std::optional<QColor>(QColor::fromRgba(*c.accent)) : std::nullopt));
        // Both values were changed directly in storage, so the providers have to be told to read
        // them again.
        container->invalidate(themeModeProvider);
        container->invalidate(accentColorProvider);
        AppearanceSection* section = makeSection();
        EXPECT_EQ(checkedThemeChips(section), c.themeChips) << c.theme.value_or("none").toStdString();
        EXPECT_EQ(checkedAccentChips(section), c.accentChips);
        root.reset();
    }
}

TEST_F(AppearanceSectionTest, ThemeAndAccentRestyleAnOpenBubbleAtOnce)
{
    // A whole app is built here, not a bare page, because its root view is what carries stored
    // choices into the active theme. The local name hides the fixture's own root.
    MorrowickApp* root = makeApp();
    auto* section = new AppearanceSection(container.get(), root);
    // The section is a plain child of the root view with no layout to size it, so its geometry is
    // set by hand.
    section->setGeometry(0, 0, 600, 600);
    section->show();
    ASSERT_TRUE(waitUntil([&] { return section->isLoaded(); }));
    // Light is chosen explicitly, so the starting colour does not depend on the platform's current
    // mode.
    tap(section, section->themeChip(ThemeMode::light));
    ASSERT_TRUE(waitUntil([] { return !ActiveTheme::palette().isDark(); }));
    const QRgb before = userBubbleFill();
    // In the light palette the bubble is filled with the primary colour; rgb() is opaque, as the
    // painted pixel is.
    EXPECT_EQ(before, AppPalette::light().primary.rgb());

    // 青碧
    tap(section, section->accentChips().at(1));
    // Entry 0 is the default, so index 1 is the first real accent.
    EXPECT_EQ(repository()->accentColor()->rgba(), 0xFF0EA5A5u);
    ASSERT_TRUE(waitUntil([] { return ActiveTheme::palette().primary.rgba() == 0xFF0EA5A5u; }));
    EXPECT_EQ(userBubbleFill(), QColor::fromRgba(0xFF0EA5A5).rgb());
    EXPECT_EQ(checkedAccentChips(section), QStringList { "青碧" });

    tap(section, section->themeChip(ThemeMode::dark));
    EXPECT_EQ(repository()->prefs()->getString(SettingsRepository::themeModeKey()), QStringLiteral("dark"));
    ASSERT_TRUE(waitUntil([] { return ActiveTheme::palette().isDark(); }));
    // In the dark palette the bubble no longer uses the plain accent as its fill, although the
    // palette's primary still equals it, as the next line shows.
    EXPECT_NE(userBubbleFill(), QColor::fromRgba(0xFF0EA5A5).rgb());
    EXPECT_EQ(ActiveTheme::palette().primary.rgba(), 0xFF0EA5A5u);

    // The default entry removes the stored accent and the palette's own blue returns.
    tap(section, section->accentChips().at(0));
    // The key is removed instead of storing a blue, so the default stays each palette's own
    // primary: here the dark one, not the light one.
    EXPECT_FALSE(repository()->prefs()->containsKey(SettingsRepository::accentColorKey()));
    ASSERT_TRUE(waitUntil([] { return ActiveTheme::palette().primary == AppPalette::dark().primary; }));
    EXPECT_EQ(checkedAccentChips(section), QStringList { "默认深海蓝" });

    // A tap on the chosen chip stores it again and keeps it chosen.
    tap(section, section->themeChip(ThemeMode::dark));
    EXPECT_EQ(checkedThemeChips(section), QStringList { "dark" });
}

TEST_F(AppearanceSectionTest, AnImportedFontIsAppliedAndStillAppliedAfterARestart)
{
    if (!QFileInfo::exists(QString::fromUtf8(kSystemFont)))
        GTEST_SKIP() << "needs " << kSystemFont;
    AppearanceSection* section = makeSection();
    ui::FontPickerRow* uiRow = section->fontRow(SettingsRepository::fontUiKey());
    ui::FontPickerRow* aiRow = section->fontRow(SettingsRepository::fontAiKey());
    EXPECT_EQ(uiRow->row()->subtitleLabel()->text(), "系统字体（默认）");
    EXPECT_FALSE(uiRow->resetButton()->isVisibleTo(uiRow));

    upload(uiRow, { pickedFile(QStringLiteral("Whale Serif.ttf")) });
    EXPECT_EQ(dialogs->openRequests.last().extensions, (QStringList { "ttf", "otf" }));
    // The toast and the row show the family name read from the font itself, not the name of the
    // file.
    EXPECT_EQ(toast(), "已应用字体：DejaVu Serif");
    ASSERT_TRUE(waitUntil([&] { return storedFont(SettingsRepository::fontUiKey()).has_value(); }));
    EXPECT_EQ(uiRow->row()->subtitleLabel()->text(), "DejaVu Serif");
    EXPECT_TRUE(uiRow->resetButton()->isVisibleTo(uiRow));
    // The internal family comes from the file name: "Whale Serif.ttf" loses its extension, the
    // space becomes an underscore and custom_ goes in front. It keeps imported fonts apart from
    // installed ones of the same name.
    ASSERT_TRUE(waitUntil([&] {
        return await(container->readAsync(uiFontFamilyProvider)) == QStringLiteral("custom_Whale_Serif");
    }));
    // Same bytes under the other accepted extension, stored for AI replies, so the restart has two
    // separate records to restore.
    upload(aiRow, { pickedFile(QStringLiteral("Reply.otf")) });
    ASSERT_TRUE(waitUntil([&] { return storedFont(SettingsRepository::fontAiKey()).has_value(); }));

    // A fresh start over the same data root: nothing registered, a new container and root view.
    root.reset();
    // Views go before the container, since widgets hold bare pointers to it.
    container.reset();
    // Runs the pending deleteLater() calls now; otherwise old objects could live on into the
    // restarted state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FontService::unregisterAll();
    // An unregistered family resolves to its own name. Getting the input back proves that nothing
    // from the first run is left to make the checks below pass.
    EXPECT_EQ(FontService::resolveFamily(QStringLiteral("custom_Whale_Serif")), "custom_Whale_Serif");
    container = makeContainer();
    pointAtServer();
    MorrowickApp* restarted = makeApp();
    ASSERT_TRUE(waitUntil([&] {
        // value(0) gives an empty string when the list is empty, so polling before the font is
        // applied does no harm.
        return restarted->font().families().value(0) == QStringLiteral("DejaVu Serif");
    })) << restarted->font().families().join(',').toStdString();
    const std::optional<Json> reply = await(container->readAsync(fontAiProvider));
    ASSERT_TRUE(reply.has_value());
    // The internal name resolves to the real family again, which means the reply font was
    // registered from its stored copy as well.
    EXPECT_EQ(FontService::resolveFamily(FontRecord::fromJson(*reply).family), "DejaVu Serif");
}

TEST_F(AppearanceSectionTest, AFileThatIsNotAWholeFontLeavesTheStoredFontAsItWas)
{
    if (!QFileInfo::exists(QString::fromUtf8(kSystemFont)))
        GTEST_SKIP() << "needs " << kSystemFont;
    AppearanceSection* section = makeSection();
    ui::FontPickerRow* row = section->fontRow(SettingsRepository::fontUserKey());
    // A good font goes in first, so that the refusals below have something they could damage.
    upload(row, { pickedFile(QStringLiteral("Good.ttf")) });
    ASSERT_TRUE(waitUntil([&] { return storedFont(SettingsRepository::fontUserKey()).has_value(); }));
    const std::optional<Json> good = storedFont(SettingsRepository::fontUserKey());
    const int files = QDir(FontService::fontsDir()).entryList(QDir::Files).size();

    struct Case {
        QString path;
        QString message;
    };
    // Four ways to fail: text with a font's extension, a font cut off after 4000 bytes, a whole
    // font refused for its .woff extension, and a path that does not exist. The first two share
    // one message.
    const QList<Case> cases {
        { textFile(QStringLiteral("Fake.ttf")),
            QStringLiteral("字体加载失败：不是有效的字体文件，或文件不完整") },
        { pickedFile(QStringLiteral("Cut.ttf"), 4000),
            QStringLiteral("字体加载失败：不是有效的字体文件，或文件不完整") },
        { pickedFile(QStringLiteral("Web.woff")), QStringLiteral("字体加载失败：只支持 ttf / otf 字体文件") },
        { TestHomeListener::home() + QStringLiteral("/gone.ttf"),
            QStringLiteral("字体加载失败：字体文件不存在") },
    };
    for (const Case& c : cases) {
        // Clears the previous toast; two neighbouring cases expect the same text, and a leftover
        // would satisfy the second.
        AppToast::dismissCurrent();
        upload(row, { c.path });
        EXPECT_EQ(toast(), c.message) << c.path.toStdString();
        ASSERT_NE(AppToast::current(), nullptr);
        EXPECT_TRUE(AppToast::current()->isError());
        EXPECT_EQ(storedFont(SettingsRepository::fontUserKey()), good);
        EXPECT_EQ(row->row()->subtitleLabel()->text(), "DejaVu Serif");
        // After a refusal the row has to be ready for another try.
        EXPECT_FALSE(row->isBusy());
    }
    // Nothing of the refused files was kept.
    EXPECT_EQ(QDir(FontService::fontsDir()).entryList(QDir::Files).size(), files);

    // Cancelling the dialog changes nothing and says nothing.
    AppToast::dismissCurrent();
    // The import also signals its end when the dialog is cancelled, so the helper returns here as
    // well.
    upload(row, {});
    EXPECT_TRUE(toast().isEmpty());
    EXPECT_EQ(storedFont(SettingsRepository::fontUserKey()), good);

    // A reset returns to the system font without a question; the file stays.
    QSignalSpy written(section, &AppearanceSection::writeFinished);
    // A reset is a write and not an import, so it is awaited through the section's signal instead
    // of upload().
    row->resetButton()->click();
    ASSERT_TRUE(waitUntil([&] { return written.count() > 0; }));
    EXPECT_FALSE(storedFont(SettingsRepository::fontUserKey()).has_value());
    EXPECT_EQ(row->row()->subtitleLabel()->text(), "系统字体（默认）");
    EXPECT_FALSE(row->resetButton()->isVisibleTo(row));
    EXPECT_EQ(QDir(FontService::fontsDir()).entryList(QDir::Files).size(), files);
}

// The four blocks together as the settings page shows them, in both palettes with an accent.
TEST_F(AppearanceSectionTest, GrabsOfTheBlocksInBothPalettes)
{
    // Fixed models give the model block something to show without a network request.
    container->overrideProvider(modelCatalogProvider, [](di::Ref) -> QCoro::Task<QList<ModelInfo>> {
        co_return QList<ModelInfo> { { QStringLiteral("deepseek-flash"), QStringLiteral("Flash"), 1000000 },
            { QStringLiteral("deepseek-chat"), QStringLiteral("chat"), 128000 } };
    });
    await(repository()->setGlobalRolePrompt(QStringLiteral("你是我的鲸鱼伙伴，说话简短温柔。")));
    struct Case {
        AppPalette palette;
        QRgb accent;
        QString name;
        int width; // the pane's width; 0: the whole window
    };
    const QList<Case> cases {
        { AppPalette::light(), 0xFF0EA5A5, QStringLiteral("settings_model_appearance_light"), 0 },
        { AppPalette::dark(), 0xFF8B5CF6, QStringLiteral("settings_model_appearance_dark"), 0 },
        // The desktop shell's settings pane is narrow.
        { AppPalette::light(), 0xFFF59E0B, QStringLiteral("settings_model_appearance_narrow_light"), 280 },
    };
    for (const Case& c : cases) {
        // Storing the accent makes the matching chip appear chosen; the colours themselves are
        // applied further down.
        await(repository()->setAccentColor(QColor::fromRgba(c.accent)));
        container->invalidate(accentColorProvider);
        QWidget* page = makePage();
        page->layout()->setContentsMargins(0, 0, 0, 0);
        QWidget* pane = page;
        if (c.width > 0) {
            pane = new QWidget(page);
            // The pane is placed by hand and kept out of the page's layout, which would stretch it
            // beyond its 280 pixels.
            pane->setGeometry(0, 0, c.width, 720);
            // The constructor installs the layout on the pane, which owns it, so the pointer need
            // not be kept.
            new QVBoxLayout(pane);
            pane->layout()->setContentsMargins(0, 0, 0, 0);
        }
        auto* scroll = new ui::ScrollArea;
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        // With a margin of 16 on both sides, the narrow pane leaves 280 - 32 = 248 pixels for the
        // blocks.
        const int margin = c.width > 0 ? 16 : 24;
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(32);
        auto* model = new ModelSection(container.get());
        auto* appearance = new AppearanceSection(container.get());
        auto* prompt = new RolePromptSection(container.get());
        auto* device = new DeviceSection(container.get());
        for (QWidget* section : std::initializer_list<QWidget*> { model, appearance, prompt, device })
            layout->addWidget(section);
        layout->addStretch(1);
        scroll->setWidget(column);
        pane->layout()->addWidget(scroll);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        pane->show();
        // This page does not come from makeApp(), so the palette is put in place by hand.
        applyPalette(applyAccent(c.palette, QColor::fromRgba(c.accent)));
        // The four blocks load independently; a picture taken earlier could show some of them
        // unfinished.
        ASSERT_TRUE(waitUntil([&] {
            return model->isLoaded() && appearance->isLoaded() && prompt->isLoaded() && device->isLoaded();
        }));
        pumpEvents(30ms);
        if (c.width > 0) {
            // Nothing sticks out of the pane: the chips wrap.
            for (ui::Chip* chip : appearance->accentChips())
                EXPECT_LE(chip->mapTo(appearance, QPoint(chip->width(), 0)).x(), appearance->width())
                    << chip->text().toStdString();
        }
        // For the narrow case only the pane is of interest, not the unused part of the window
        // beside it.
        QWidget* shot = c.width > 0 ? pane : root.get();
        grabToPng(shot, c.name);
        // The second picture shows the lower end of the column. If it all fits, the maximum is 0
        // and both pictures show the same part.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        pumpEvents(30ms);
        grabToPng(shot, c.name + QStringLiteral("_end"));
        root.reset();
    }
}

} // namespace
