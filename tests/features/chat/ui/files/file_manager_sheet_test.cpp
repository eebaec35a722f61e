/*
 * Tests the manager of files kept from sent messages, and the page that lists one conversation's
 * copies. Copies reach the archive in three ways here: by a real send through SingleChatRunner, by
 * the one-time pass over stored messages, or written straight into a conversation's folder.
 * FileManagerSheet scans the archive and shows a card per folder, and openFolder() leads to a
 * ConversationFilesPage for selecting and deleting. After a deletion the page closes and the
 * manager scans again. A preference remembers that the one-time pass is done, so tests that don't
 * want it set that flag before open().
 */
#include "core/files/conversation_file_store.h"
#include "core/files/file_transfer.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "data/models/message_attachment.h"
#include "data/store/compaction_view_store.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/context_assembler.h"
#include "features/chat/application/single_chat_runner.h"
#include "features/chat/ui/files/conversation_files_page.h"
#include "features/chat/ui/files/file_manager_sheet.h"
#include "shell/shell_fixture.h"
#include "support/fake_ai_provider.h"
#include "support/qt_printers.h"
#include "support/real_double_click.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Originals are written to picked, apart from the archive, so a test can delete an original or a
// copy without touching the other.
class FileManagerSheetTest : public ShellTest {
protected:
    // A file of `size` bytes that the user picked on this device, outside the app's data.
    QString makeFile(const QString& name, int size = 100)
    {
        const QString path = picked.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is filler. The exact byte count matters, because the cards show sums of
        // these sizes.
        file.write(QByteArray(size, 'x'));
        file.close();
        EXPECT_TRUE(await(retainPickedFile(path)));
        return path;
    }

    ChatMessage messageWith(const QString& conversationId, QList<MessageAttachment> attachments, qint64 at)
    {
        ChatMessage::CreateOptions options;
        // An explicit time keeps the order of the messages independent of how fast the test runs.
        options.createdAt = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
        options.attachments = std::move(attachments);
        return ChatMessage::create(QStringLiteral("看看这个"), conversationId, QStringLiteral("dev-test"),
            MessageRole::user, options);
    }

    // An empty localPath stands for an attachment that has no file on this device.
    static MessageAttachment fileAttachment(const QString& name, const QString& localPath)
    {
        return MessageAttachment(QStringLiteral("file"), name, name, std::nullopt, localPath);
    }

    FileManagerSheet* open()
    {
        sheet = new FileManagerSheet(container.get());
        ui::BottomSheet::open(page, sheet, { .initial = 0.96, .min = 0.3, .max = 0.96, .draggable = false });
        // Returns after the first load has ended, including the one-time pass if it was still due.
        // Tests may therefore read the folders at once.
        EXPECT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
        return sheet;
    }

    bool backfilled()
    {
        auto prefs = await(container->readAsync(sharedPrefsProvider));
        // A preference that was never written counts as not done.
        return prefs->getBool(FileManagerSheet::backfilledKey).value_or(false);
    }

    // Gives the label texts in the order of the child widgets. On a folder card the first is the
    // title and the second the line with count and size, and the tests index them that way.
    QStringList cardTexts(ui::Card* card) const
    {
        QStringList texts;
        for (QLabel* label : card->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }

    QString toastText() const
    {
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }

    FileManagerSheet* sheet = nullptr;
    QTemporaryDir picked;
};

TEST_F(FileManagerSheetTest, SizesReadInBytesKilobytesAndMegabytes)
{
    // The unit is chosen from the byte count before rounding. 1048575 is below 1048576 and stays
    // in KB, where 1023.999 rounds to "1024.0 KB". The last case is 5 MB plus half of one.
    const std::pair<qint64, const char*> cases[] = {
        { 0, "0 B" },
        { 1023, "1023 B" },
        { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },
        { 1048575, "1024.0 KB" },
        { 1048576, "1.0 MB" },
        { 5 * 1048576 + 524288, "5.5 MB" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FileManagerSheet::fmtSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST_F(FileManagerSheetTest, SentAttachmentsAreListedPerConversation)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    seed("conv-week", "周报整理", now);
    seed("conv-trip", "旅行计划：京都五日游", now - 1000);
    // Sends through the chat runner, which keeps a copy of each attachment.
    auto messages = this->messages();
    auto conversations = store();
    auto memories = await(container->readAsync(memoryStoreProvider));
    auto views = await(container->readAsync(compactionViewStoreProvider));
    auto repository = await(container->readAsync(settingsRepositoryProvider));
    auto assembler = std::make_shared<ContextAssembler>(messages, conversations, memories, views, repository);
    SingleChatRunner runner(
        messages, conversations, memories, repository, assembler, PlatformComplianceConfig {});
    auto provider = std::make_shared<FakeAiProvider>();
    auto token = std::make_shared<ChatCancelToken>();
    // The sizes are picked for the totals below: 2048 + 300 = 2348 bytes, which is 2.29 and reads
    // "2.3 KB", and 1048576 bytes read "1.0 MB".
    const QString report = makeFile(QStringLiteral("周报.docx"), 2048);
    const QString sheetFile = makeFile(QStringLiteral("data.csv"), 300);
    const QString ticket = makeFile(QStringLiteral("ticket.pdf"), 1048576);
    struct Send {
        QString conversation;
        QStringList paths;
    };
    for (const Send& send :
        { Send { "conv-week", { report, sheetFile } }, Send { "conv-trip", { ticket } } }) {
        // The answer must be queued before run(), which asks the fake provider for it. One is
        // queued for each send.
        provider->enqueueStream()->answer(QStringLiteral("收到")).finish();
        SendRequest request;
        request.conversationId = send.conversation;
        request.deviceId = QStringLiteral("dev-test");
        request.attachmentPaths = send.paths;
        request.text = QStringLiteral("请看附件");
        await(runner.run(provider, token, request, QStringLiteral("deepseek-flash"),
            ConversationSettings::forNew(send.conversation), {}));
    }
    // The copies may still be on their way when run() returns, so the archive is scanned until all
    // three files are there. Opening the manager earlier could show a partial count.
    ASSERT_TRUE(waitUntil([&] {
        const ArchiveListing listing = await(ConversationFileStore::scanAll());
        int files = 0;
        for (const auto& entry : listing)
            files += int(entry.second.size());
        return files == 3;
    }));
    // A folder left behind by a conversation that no longer exists.
    const QString ghost = ConversationFileStore::folderFor(QStringLiteral("conv-gone"));
    QFile orphan(ghost + QStringLiteral("/old_0badf00d.txt"));
    ASSERT_TRUE(orphan.open(QIODevice::WriteOnly));
    orphan.write("12345");
    orphan.close();

    open();
    ASSERT_EQ(sheet->folderCards().size(), 3);
    // Keyed by title, so the test does not depend on the order of the cards.
    QMap<QString, QString> lines;
    for (ui::Card* card : sheet->folderCards()) {
        const QStringList texts = cardTexts(card);
        ASSERT_EQ(texts.size(), 2);
        lines.insert(texts.at(0), texts.at(1));
    }
    EXPECT_EQ(lines.value("周报整理"), "2 个文件 · 2.3 KB");
    EXPECT_EQ(lines.value("旅行计划：京都五日游"), "1 个文件 · 1.0 MB");
    EXPECT_EQ(lines.value("已删除的会话"), "1 个文件 · 5 B");
    EXPECT_EQ(sheet->titleOf("conv-week"), "周报整理");
    EXPECT_EQ(sheet->statusText(), "");
    grabToPng(root.get(), "file_manager_light");
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), "file_manager_dark");

    // A card opens the conversation's copies, newest first, each marked as a copy.
    ConversationFilesPage* files = sheet->openFolder("conv-week");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->title(), "周报整理");
    EXPECT_EQ(files->hintText(), "右键文件进入多选");
    // Both copies are made within the same send, so their times may be too close to fix an order.
    // The 2048-byte file is therefore accepted on either card.
    ASSERT_EQ(files->fileCards().size(), 2);
    EXPECT_TRUE(cardTexts(files->fileCards().at(0)).contains("2.0 KB · 副本")
        || cardTexts(files->fileCards().at(1)).contains("2.0 KB · 副本"));
    EXPECT_FALSE(files->footBar()->isVisible());
    applyPalette(AppPalette::light());
    grabToPng(root.get(), "file_manager_conversation_light");
}

TEST_F(FileManagerSheetTest, TheOneTimePassArchivesOlderAttachmentsOnce)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    seed("conv-a", "资料", now);
    const QString kept = makeFile(QStringLiteral("notes.txt"), 10);
    // Deleted before the pass runs, so the message names a file that can no longer be copied.
    const QString gone = makeFile(QStringLiteral("gone.txt"), 10);
    QFile::remove(gone);
    // The file on disk is ordinary and readable. What is hostile is the name in the message, which
    // holds "../", a line break and a control character. The conversation id "../conv-b" tries the
    // same with the folder name.
    const QString hostile = makeFile(QStringLiteral("hostile.txt"), 7);
    await(messages()->insertOrMergeAll({
        messageWith("conv-a", { fileAttachment("notes.txt", kept), fileAttachment("empty.txt", QString()) },
            now - 3000),
        messageWith("conv-a", { fileAttachment("gone.txt", gone) }, now - 2000),
        // Names from other devices may try to climb out of the archive.
        messageWith(
            "conv-a", { fileAttachment(QStringLiteral("../../escape\n\x01.txt"), hostile) }, now - 1000),
        messageWith("../conv-b", { fileAttachment("notes.txt", kept) }, now),
    }));
    ASSERT_FALSE(backfilled());

    open();
    EXPECT_TRUE(backfilled());
    // Canonical paths have ".." and symbolic links resolved, so the prefix check compares where
    // the files really are. The added "/" keeps a neighbour whose name merely begins like the root
    // from passing.
    const QString archiveRoot = QFileInfo(ConversationFileStore::rootDir()).canonicalFilePath();
    int total = 0;
    for (const auto& [folder, list] : sheet->filesByFolder()) {
        for (const ArchivedFile& file : list) {
            ++total;
            EXPECT_TRUE(QFileInfo(file.path).canonicalFilePath().startsWith(archiveRoot + QLatin1Char('/')))
                << file.path.toStdString();
        }
    }
    EXPECT_EQ(total, 3); // notes.txt twice (two conversations) and the hostile one; no empty or gone file
    // Looks into the folder directly above the archive root for a file that slipped out under its
    // own name.
    QStringList outside = QDir(QFileInfo(archiveRoot).path()).entryList(QDir::Files);
    EXPECT_FALSE(outside.join(',').contains("escape"));

    // Once done, the pass is skipped for good: a copy removed by hand does not come back.
    for (const auto& [folder, list] : sheet->filesByFolder())
        for (const ArchivedFile& file : list)
            QFile::remove(file.path);
    // The originals of the copies just removed still exist, so a second pass would bring them
    // back. An empty result after this refresh shows that the pass did not run again.
    sheet->refreshButton()->click();
    // Checked right after the click, before the event loop runs: loading starts and the button is
    // disabled at once, so a second refresh cannot be clicked meanwhile.
    EXPECT_TRUE(sheet->isLoading());
    EXPECT_FALSE(sheet->refreshButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    // Folders left without files do not appear in the map, so the sheet falls back to its empty
    // text.
    EXPECT_TRUE(sheet->filesByFolder().empty());
    EXPECT_EQ(sheet->statusText(), "还没有已发送的文件。\n发送带附件的消息后，这里会按会话归档管理。");
    grabToPng(root.get(), "file_manager_empty_light");
}

TEST_F(FileManagerSheetTest, EveryLoadShowsTheArchivingLineUntilTheScanEnds)
{
    auto prefs = await(container->readAsync(sharedPrefsProvider));
    // With the flag already set the pass has nothing to do, which shows that the archiving line
    // belongs to the scan as a whole.
    await(prefs->setBool(FileManagerSheet::backfilledKey, true));
    open();
    QStringList seen;
    // Connected after open() has finished its own load, so the list records just the refresh. One
    // entry means that one click led to one completed load.
    QObject::connect(sheet, &FileManagerSheet::loaded, sheet, [&] { seen << QStringLiteral("loaded"); });
    // Also a refresh long after the one-time pass shows the line until the scan has ended.
    sheet->refreshButton()->click();
    EXPECT_TRUE(sheet->isLoading());
    EXPECT_TRUE(sheet->isArchiving());
    EXPECT_EQ(sheet->statusText(), "正在整理历史文件…");
    EXPECT_FALSE(sheet->refreshButton()->isEnabled());
    grabToPng(root.get(), "file_manager_loading_light");
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    EXPECT_EQ(seen, QStringList { "loaded" });
    EXPECT_FALSE(sheet->isArchiving());
    EXPECT_TRUE(sheet->refreshButton()->isEnabled());
}

// Adds a conversation with known files, so that positions, sizes and order on the page can be
// predicted.
class ConversationFilesPageTest : public FileManagerSheetTest {
protected:
    // Six copies in one conversation, file 0 the newest.
    ConversationFilesPage* openSix()
    {
        seed("conv-six", "六个文件", QDateTime::currentMSecsSinceEpoch());
        const QString folder = ConversationFileStore::folderFor("conv-six");
        const QDateTime base = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 6; ++i) {
            // arg() replaces both "%1" marks, so file 2 is named "file2_00000002.txt".
            const QString path = folder + QStringLiteral("/file%1_0000000%1.txt").arg(i);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // File i holds 100 * (i + 1) bytes, from 100 up to 600, so a total tells which files
            // remain.
            file.write(QByteArray(100 * (i + 1), 'y'));
            // The time is set after the data has reached the disk, or the write would renew it.
            file.close();
            // setFileTime() needs an open file. ReadWrite keeps the content, whereas WriteOnly
            // alone would truncate it to nothing.
            EXPECT_TRUE(file.open(QIODevice::ReadWrite));
            // Each file is a minute older than the one before, which makes "newest first" the same
            // as the order of the numbers.
            EXPECT_TRUE(file.setFileTime(base.addSecs(-60 * i), QFileDevice::FileModificationTime));
        }
        auto prefs = await(container->readAsync(sharedPrefsProvider));
        // Set before open(), so the one-time pass stays out of the way of the files written here.
        await(prefs->setBool(FileManagerSheet::backfilledKey, true));
        open();
        ConversationFilesPage* files = sheet->openFolder("conv-six");
        EXPECT_NE(files, nullptr);
        return files;
    }

    // The selection holds paths and not positions. Walking the file list translates it and yields
    // ascending positions, whatever order the files were selected in.
    static QList<int> selectedPositions(ConversationFilesPage* files)
    {
        QList<int> positions;
        for (int i = 0; i < files->files().size(); ++i)
            if (files->selection().contains(files->files().at(i).path))
                positions << i;
        return positions;
    }
};

TEST_F(ConversationFilesPageTest, RangesRunFromTheFirstSelectedFileToTheDivider)
{
    ConversationFilesPage* files = openSix();
    ASSERT_EQ(files->files().size(), 6);
    EXPECT_EQ(files->files().at(0).name, "file0_00000000.txt");
    struct Case {
        QList<int> start;
        int divider;
        QList<int> expected;
    };
    // A divider selects everything between the first selected file and itself, in either
    // direction, and unselects nothing. From {1, 4} divider 2 adds 1 to 2 and keeps 4. From {3}
    // divider 0 runs backwards over 0 to 3. The positions are 0 to 5, so -1 and 6 change nothing.
    const Case cases[] = {
        { { 3 }, 4, { 3, 4 } },
        { { 3 }, 0, { 0, 1, 2, 3 } },
        { { 1, 4 }, 2, { 1, 2, 4 } },
        { {}, 2, {} }, // nothing selected: dividers do nothing
        { { 2 }, -1, { 2 } },
        { { 2 }, 6, { 2 } },
    };
    for (const Case& c : cases) {
        // The page is shared by the cases, so each one starts from an empty selection.
        files->clear();
        for (int p : c.start)
            files->toggle(p);
        files->rangeSelectTo(c.divider);
        EXPECT_EQ(selectedPositions(files), c.expected) << c.divider;
    }
    // Dividers are plain gaps while nothing is selected.
    files->clear();
    // Sends real mouse events to the divider widget, as the cases above call rangeSelectTo()
    // directly.
    mouse(files->dividers().at(1), QEvent::MouseButtonPress, { 40, 8 });
    mouse(files->dividers().at(1), QEvent::MouseButtonRelease, { 40, 8 });
    EXPECT_TRUE(files->selection().isEmpty());
}

TEST_F(ConversationFilesPageTest, RightClickStartsMultiSelectAndTapsToggleOnlyThen)
{
    ConversationFilesPage* files = openSix();
    ui::Card* first = files->fileCards().at(0);
    // A plain click opens nothing and selects nothing.
    first->clicked();
    EXPECT_FALSE(files->isMultiSelect());
    mouse(first, QEvent::MouseButtonPress, { 20, 20 }, Qt::RightButton);
    mouse(first, QEvent::MouseButtonRelease, { 20, 20 }, Qt::RightButton);
    ASSERT_TRUE(files->isMultiSelect());
    EXPECT_EQ(files->title(), "已选 1 项");
    EXPECT_EQ(files->leadingButton()->toolTip(), "取消多选");
    EXPECT_TRUE(files->footBar()->isVisible());
    // The button repeats the count from the title, so both have to follow the selection.
    EXPECT_EQ(files->deleteButton()->text(), "删除所选（1）");
    EXPECT_NE(files->hintText(), "右键文件进入多选");
    files->fileCards().at(2)->clicked();
    EXPECT_EQ(selectedPositions(files), (QList<int> { 0, 2 }));
    files->rangeSelectTo(3);
    grabToPng(root.get(), "file_manager_multi_select_light");
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), "file_manager_multi_select_dark");
    files->selectAllButton()->click();
    EXPECT_EQ(files->title(), "已选 6 项");
    // The leading button has two roles. In multi-select it drops the selection and stays on the
    // page, and otherwise it is the way back, as its tooltip says.
    files->leadingButton()->click();
    EXPECT_FALSE(files->isMultiSelect());
    EXPECT_EQ(files->title(), "六个文件");
    EXPECT_EQ(files->leadingButton()->toolTip(), "返回");
    // Unticking the last one leaves multi-select too.
    files->toggle(4);
    files->toggle(4);
    EXPECT_FALSE(files->footBar()->isVisible());
}

TEST_F(ConversationFilesPageTest, DeletingCountsOnlyTheCopiesThatWereThere)
{
    ConversationFilesPage* files = openSix();
    // Positions 0 to 2 are the files of 100, 200 and 300 bytes.
    files->toggle(0);
    files->toggle(1);
    files->toggle(2);
    // "取消" keeps the selection and the page.
    files->deleteButton()->click();
    auto* ask = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
    ASSERT_NE(ask, nullptr);
    ask->finish(ui::ModalLayer::Rejected);
    // Lets the code waiting for the answer run on, so that a deletion started in spite of "取消"
    // would show in the checks below.
    pumpEvents(20ms);
    EXPECT_EQ(sheet->filesPage(), files);
    EXPECT_EQ(files->selection().size(), 3);

    // One of the three vanished behind the app's back.
    ASSERT_TRUE(QFile::remove(files->files().at(1).path));
    // Busy until the declined question's action has ended.
    ASSERT_TRUE(waitUntil([&] { return files->deleteButton()->isEnabled(); }));
    files->deleteButton()->click();
    ask = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
    ASSERT_NE(ask, nullptr);
    grabToPng(root.get(), "file_manager_delete_ask_light");
    ask->finish(ui::ModalLayer::Accepted);
    // A finished deletion closes the page, so files must not be used from here on.
    ASSERT_TRUE(waitUntil([&] { return sheet->filesPage() == nullptr; }));
    EXPECT_EQ(toastText(), "已删除 2 个归档文件");
    // The manager reads the archive again and shows the new count.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    ASSERT_EQ(sheet->folderCards().size(), 1);
    // Files 3, 4 and 5 remain: 400 + 500 + 600 = 1500 bytes, which is 1.46 and reads "1.5 KB".
    EXPECT_EQ(cardTexts(sheet->folderCards().first()).at(1), "3 个文件 · 1.5 KB");
}

// "删除所选" pressed twice within the double-click interval asks once and stays busy until its
// question is answered.
TEST_F(ConversationFilesPageTest, ADoubleClickedDeleteAsksOnceAndDeletesOnce)
{
    ConversationFilesPage* files = openSix();
    files->toggle(0);
    files->toggle(1);
    pumpEvents(20ms);
    ui::Button* remove = files->deleteButton();
    bool busyAfterFirst = false;
    // The state is sampled inside the double click. Afterwards it could no longer be told whether
    // the first press or the second had disabled the button.
    realDoubleClick(remove, {}, [&] { busyAfterFirst = !remove->isEnabled(); });
    auto* ask = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
    ASSERT_NE(ask, nullptr);
    int open = 0;
    // A finished dialog may still be among the children for a while, so the unfinished ones are
    // counted.
    for (ui::ConfirmDialog* question : root->findChildren<ui::ConfirmDialog*>())
        open += question->isFinished() ? 0 : 1;
    EXPECT_EQ(open, 1);
    EXPECT_TRUE(busyAfterFirst) << "busy from the first press";
    EXPECT_FALSE(remove->isEnabled()) << "busy while its question is open";
    ask->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->filesPage() == nullptr; }));
    // Leaves time for a late second question or deletion to turn up before the toast and the
    // dialogs are checked.
    pumpEvents(50ms);
    EXPECT_EQ(toastText(), "已删除 2 个归档文件");
    open = 0;
    for (ui::ConfirmDialog* question : root->findChildren<ui::ConfirmDialog*>())
        open += question->isFinished() ? 0 : 1;
    EXPECT_EQ(open, 0);
}

} // namespace
