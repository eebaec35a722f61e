/*
 * Tests the sheet that lists the attachments waiting to be sent in one conversation. The tests
 * create real files in a temporary folder, publish them as DraftAttachment entries through
 * draftAttachmentsProvider, and open the sheet on the same container and conversation id. What the
 * sheet removes is then read back from that provider, which is the state shared with the composer.
 * The last test goes the whole way from the composer's button to the sheet and back to the
 * button's badge.
 */
#include "core/files/file_transfer.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/files/attachment_browser_sheet.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "shell/shell_fixture.h"
#include "shell/shell_wiring.h"
#include "ui/bottom_sheet.h"
#include "ui/icon_button.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The files live in picked, a QTemporaryDir that deletes its content together with the fixture. A
// list has to be published with setPending() before open() in the tests that expect tiles right
// away.
class AttachmentBrowserSheetTest : public ShellTest {
protected:
    // Pending attachments are files the user picked on this device, outside the app's data.
    QString makeImage(const QString& name, QColor colour)
    {
        const QString path = picked.filePath(name);
        QImage image(240, 180, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path, "PNG"));
        EXPECT_TRUE(await(retainPickedFile(path)));
        return path;
    }

    QString makeFile(const QString& name)
    {
        const QString path = picked.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("内容");
        file.close();
        EXPECT_TRUE(await(retainPickedFile(path)));
        return path;
    }

    void setPending(QList<DraftAttachment> list)
    {
        // Replaces the whole list for kConv, without going through the composer or a file picker.
        container->get(draftAttachmentsProvider, kConv)->publish(std::move(list));
    }
    QList<DraftAttachment> pending() { return container->get(draftAttachmentsProvider, kConv)->value(); }

    AttachmentBrowserSheet* open()
    {
        // open() returns the bottom sheet around the browser, so the browser itself is taken from
        // its content. The sheet member is set here and stays null in a test that opens the
        // browser another way.
        ui::BottomSheet* host = AttachmentBrowserSheet::open(page, container.get(), kConv);
        sheet = qobject_cast<AttachmentBrowserSheet*>(host->content());
        pumpEvents(20ms);
        return sheet;
    }

    QString toastText() const
    {
        // No toast reads as an empty string, so a test can also check that nothing was announced.
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }

    static void rightClick(QWidget* widget)
    {
        // The press and the release land on the same point, well inside a tile, and so form a
        // click and not a drag.
        mouse(widget, QEvent::MouseButtonPress, { 20, 20 }, Qt::RightButton);
        mouse(widget, QEvent::MouseButtonRelease, { 20, 20 }, Qt::RightButton);
    }
    static void tap(QWidget* widget)
    {
        mouse(widget, QEvent::MouseButtonPress, { 20, 20 });
        mouse(widget, QEvent::MouseButtonRelease, { 20, 20 });
    }

    // setPending(), pending() and open() all use this id. With different ids the sheet would show
    // another conversation's list.
    static inline const QString kConv = QStringLiteral("conv-files");
    AttachmentBrowserSheet* sheet = nullptr;
    QTemporaryDir picked;
};

TEST_F(AttachmentBrowserSheetTest, ImageNamesAreRecognisedInAnyCase)
{
    // The last extension decides, whatever its case: "image.png.txt" is not an image. A bare "png"
    // has no extension, and the empty name is not an image either.
    const std::pair<const char*, bool> cases[] = {
        { "photo.JPG", true },
        { "scan.HEIC", true },
        { "a.png", true },
        { "b.jpeg", true },
        { "c.gif", true },
        { "d.WebP", true },
        { "e.bmp", true },
        { "image.png.txt", false },
        { "report.pdf", false },
        { "png", false },
        { "", false },
    };
    for (const auto& [name, image] : cases)
        EXPECT_EQ(AttachmentBrowserSheet::looksLikeImage(QString::fromUtf8(name)), image) << name;
}

TEST_F(AttachmentBrowserSheetTest, AnEmptyListShowsTheTwoLineTextAndNoHint)
{
    open();
    EXPECT_EQ(sheet->title(), "文件列表");
    EXPECT_EQ(sheet->emptyText(),
        "还没有待发送的图片或文件。\n在对话里点「添加文件」选择的附件会出现在这里，发送后则留在对话中。");
    EXPECT_EQ(sheet->hintText(), "");
    EXPECT_TRUE(sheet->tiles().isEmpty());
    // The delete button belongs to multi-select, so it is hidden here as well.
    EXPECT_FALSE(sheet->deleteButton()->isVisible());
    grabToPng(root.get(), "attachment_browser_empty_light");
}

TEST_F(AttachmentBrowserSheetTest, TilesShowPicturesAndAMissingFileOnlyByName)
{
    // The picture is created and then deleted, so its entry in the list points to a path that no
    // longer exists.
    const QString moved = makeImage(QStringLiteral("moved.png"), Qt::red);
    QFile::remove(moved);
    setPending({
        { makeImage(QStringLiteral("海边日落.png"), QColor(0xF4, 0xA2, 0x61)),
            QStringLiteral("海边日落.png") },
        { makeFile(QStringLiteral("季度报告.pdf")), QStringLiteral("季度报告.pdf") },
        { moved, QStringLiteral("moved.png") },
        { makeFile(QStringLiteral("noname.bin")), QString() },
        { makeImage(
              QStringLiteral("a-very-long-name-of-a-screenshot-2026-03-07.png"), QColor(0x2A, 0x9D, 0x8F)),
            QStringLiteral("a-very-long-name-of-a-screenshot-2026-03-07.png") },
    });
    open();
    ASSERT_EQ(sheet->tiles().size(), 5);
    EXPECT_EQ(sheet->hintText(), "这里是即将发送的文件 · 长按（电脑右键）可多选删除 · 点按可打开预览");
    // The fourth entry has an empty name. Its tile falls back to a general word and does not
    // borrow "noname.bin" from the path.
    EXPECT_EQ(sheet->tiles().at(3)->accessibleName(), "附件");
    // Tiles stay within 160 px, 10 apart, 0.82 wide to tall.
    const QRect first = sheet->tiles().at(0)->geometry();
    EXPECT_LE(first.width(), 160);
    // A tile 160 wide would be about 195 tall, as 160 / 0.82 is 195.1. The tolerance allows for
    // rounding to whole pixels.
    EXPECT_NEAR(double(first.width()) / first.height(), 0.82, 0.02);
    // QRect::right() is left + width - 1, hence the extra 1. A tile at 0 that is 160 wide has its
    // right edge at 159, and with the next at 170 the gap is 170 - 159 - 1 = 10.
    EXPECT_NEAR(sheet->tiles().at(1)->geometry().left() - first.right() - 1, 10, 1);

    // Tapping the entry whose file is gone explains itself in a toast and leaves all five entries
    // in the list.
    tap(sheet->tiles().at(2));
    EXPECT_EQ(toastText(), "附件原件不在本机，仅显示文件名");
    EXPECT_EQ(pending().size(), 5);
    grabToPng(root.get(), "attachment_browser_light");
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), "attachment_browser_dark");
}

TEST_F(AttachmentBrowserSheetTest, SelectedPositionsAreRemovedFromThePendingListOnly)
{
    const QString a = makeFile(QStringLiteral("a.txt"));
    const QString b = makeFile(QStringLiteral("b.txt"));
    const QString c = makeFile(QStringLiteral("c.txt"));
    setPending({ { a, "a.txt" }, { b, "b.txt" }, { c, "c.txt" } });
    open();
    // The right click both enters multi-select and selects the tile it hits, so the title already
    // counts one.
    rightClick(sheet->tiles().at(0));
    ASSERT_TRUE(sheet->isMultiSelect());
    EXPECT_EQ(sheet->title(), "已选 1 项");
    EXPECT_EQ(sheet->hintText(), "再次长按/右键可切换选中；点右上角删除");
    EXPECT_TRUE(sheet->deleteButton()->isVisible());
    EXPECT_EQ(sheet->deleteButton()->toolTip(), "删除所选");
    // In multi-select a tap toggles instead of opening; a right click toggles too.
    tap(sheet->tiles().at(1));
    tap(sheet->tiles().at(2));
    rightClick(sheet->tiles().at(1));
    // Position 0 came from the first right click. The two taps added 1 and 2, and the second right
    // click took 1 away again.
    EXPECT_EQ(sheet->selection(), (QSet<int> { 0, 2 }));
    // A tap that tried to open a file could have raised a toast, so none is expected here.
    EXPECT_EQ(toastText(), "");
    grabToPng(root.get(), "attachment_browser_multi_select_light");

    sheet->deleteButton()->click();
    // Positions 0 and 2 go together and "b.txt" remains. Removing 0 first and then 2 from the
    // shortened list would miss "c.txt".
    EXPECT_EQ(pending(), (QList<DraftAttachment> { { b, "b.txt" } }));
    EXPECT_EQ(toastText(), "已移除 2 个待发送附件");
    EXPECT_FALSE(sheet->isMultiSelect());
    EXPECT_EQ(sheet->title(), "文件列表");
    ASSERT_EQ(sheet->tiles().size(), 1);
    // The files themselves stay on disk.
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(c));

    // The close button leaves multi-select without removing anything.
    rightClick(sheet->tiles().at(0));
    sheet->clearButton()->click();
    EXPECT_FALSE(sheet->isMultiSelect());
    EXPECT_EQ(pending().size(), 1);
}

TEST_F(AttachmentBrowserSheetTest, TheComposersFolderButtonOpensTheSheetForItsConversation)
{
    seed(kConv, "附件会话", QDateTime::currentMSecsSinceEpoch());
    // The pane comes from the shell's own hooks, so the wiring between composer and sheet is part
    // of the test. No layout places it here, so it is sized and shown by hand.
    QWidget* pane = makeShellHooks(container.get()).chatPane(kConv, {}, page);
    pane->setGeometry(page->rect());
    pane->show();
    auto* screen = qobject_cast<ChatScreen*>(pane);
    ASSERT_NE(screen, nullptr);
    ChatComposer* composer = screen->findChild<ChatComposer*>();
    ASSERT_NE(composer, nullptr);
    setPending({ { makeFile(QStringLiteral("x.txt")), "x.txt" } });
    pumpEvents(20ms);
    EXPECT_EQ(composer->attachmentsButton()->badge(), 1);
    composer->attachmentsButton()->click();
    // The button does not hand back the sheet, so it is found as the topmost modal layer.
    auto* host = qobject_cast<ui::BottomSheet*>(ui::ModalLayer::top());
    ASSERT_NE(host, nullptr);
    auto* opened = qobject_cast<AttachmentBrowserSheet*>(host->content());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->conversationId(), kConv);
    EXPECT_DOUBLE_EQ(host->options().initial, 0.8);
    EXPECT_DOUBLE_EQ(host->options().min, 0.25);
    EXPECT_DOUBLE_EQ(host->options().max, 0.95);
    // Removing here updates the composer's badge.
    rightClick(opened->tiles().at(0));
    opened->deleteButton()->click();
    // The badge follows the provider and may change a little later than the click, so the test
    // waits for it.
    ASSERT_TRUE(waitUntil([&] { return composer->attachmentsButton()->badge() == 0; }));
}

} // namespace
