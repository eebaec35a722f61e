/*
 * Drives the desktop shell's window through startup, switching, pinning, renaming, deleting,
 * exporting, syncing and searching, over a real database and provider container, and checks
 * widgets, toasts and stored rows. A test seeds conversations and sets `hooks` first, then calls
 * open(), because the shell picks its starting conversation and gets its hooks when it is built.
 * Actions go in through buttons or the shell's own methods; results come back through the store
 * and its list, so most checks on the list poll with waitUntil(). Hooks left empty give
 * placeholder behaviour, while makeShellHooks() wires in the real panels and the chat screen.
 * Several tests also save light and dark screenshots along the way.
 */
#include "base/clock.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/sync/ui/cos_sync_panel.h"
#include "features/sync/ui/pairing_panel.h"
#include "platform/file_dialogs.h"
#include "settings/sync_mode.h"
#include "shell/conversation_list/conversation_batch_bar.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/conversation_list/conversation_list_view.h"
#include "shell/navigation_rail.h"
#include "shell/shell_fixture.h"
#include "shell/shell_wiring.h"
#include "shell/windows_shell.h"
#include "support/real_double_click.h"
#include "support/scripted_file_dialogs.h"
#include "theme/app_palette.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/scroll_to_bottom_button.h"
#include "ui/text_edit_dialog.h"
#include "ui/text_field.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QFuture>
#include <QLineEdit>
#include <QPromise>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

// The zone is spelled out so that the instant is the same on machines in other time zones: 10:30
// in Shanghai is 02:30 UTC. Seeded update times are offsets from it in milliseconds, and a larger
// offset back puts a row lower in the list.
const qint64 kNow
    = QDateTime(QDate(2026, 3, 7), QTime(10, 30), QTimeZone("Asia/Shanghai")).toMSecsSinceEpoch();

// Adds a fixed clock and the shell itself to the base fixture. The shell is a child of `page`, and
// a test that needs different hooks halfway deletes it and calls open() again over the same
// container and database.
class WindowsShellTest : public ShellTest {
protected:
    void SetUp() override
    {
        // The base goes first because it creates the container and database; the clock is then in
        // place before a test body can build a shell.
        ShellTest::SetUp();
        clock = std::make_shared<ManualClock>(kNow);
        Clock::setInstance(clock);
    }

    void TearDown() override
    {
        // The instance is static and outlives the test, so a scripted one left installed would
        // answer the file dialogs of the next test.
        FileDialogs::setInstance(nullptr);
        ShellTest::TearDown();
    }

    // Builds and shows the shell, then waits until it has chosen a conversation. Only the
    // selection is waited for, so a test that reads the list must wait for its rows separately. A
    // timeout is recorded as a failure but does not stop the test, and the shell is returned all
    // the same.
    WindowsShell* open()
    {
        shell = new WindowsShell(container.get(), hooks, page);
        shell->setGeometry(page->rect());
        shell->show();
        EXPECT_TRUE(waitUntil([&] { return !shell->selectedId().isEmpty(); }));
        return shell;
    }

    // Ids in the order the list widget shows them, pinned rows first. This is the view's state and
    // can lag behind the store, hence the waitUntil() around most uses.
    QStringList listedIds() const
    {
        QStringList ids;
        for (const ConversationItem& item : shell->conversationList()->items())
            ids << item.id;
        return ids;
    }

    // Gives an empty string when no toast is up, so comparing with "" is how the tests assert
    // silence.
    QString toastText() const
    {
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }

    // Waits for a dialog of type T on top.
    template <class T> T* dialog()
    {
        // The cast gives null both for an empty modal stack and for a top layer of another type,
        // so polling goes on through either. The result of the wait is dropped: after a timeout
        // `found` is null, and callers must check it before use.
        T* found = nullptr;
        waitUntil([&] { return (found = qobject_cast<T*>(ui::ModalLayer::top())) != nullptr; });
        return found;
    }

    // Hides the static settle() of the base for code in this class; resizeWindow(), which belongs
    // to the base, still runs the base one.
    void settle()
    {
        pumpEvents(30ms);
        flushDeletes();
    }

    std::shared_ptr<ManualClock> clock;
    // Null until open() runs. After `delete shell` it dangles until the next open() sets it again.
    WindowsShell* shell = nullptr;
};

TEST_F(WindowsShellTest, AFreshDataRootGetsABlankConversationOpenedSilently)
{
    open();
    // open() returns once an id is selected, which does not prove that the new row has reached the
    // list.
    ASSERT_TRUE(waitUntil([&] { return listedIds().size() == 1; }));
    const QList<Conversation> all = stored();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().title(), "新对话");
    EXPECT_FALSE(all.first().id().startsWith("conv-")); // a plain UUID
    EXPECT_EQ(shell->selectedId(), all.first().id());
    EXPECT_EQ(container->read(currentConversationIdProvider), all.first().id());
    // The key is the conversation id, a dash and the message jumped to. Nothing was jumped to
    // here, so it ends in the dash.
    EXPECT_EQ(shell->chatPaneKey(), all.first().id() + "-");
    EXPECT_EQ(toastText(), "");
    EXPECT_EQ(shell->middleTitle()->text(), "会话");
    EXPECT_EQ(shell->searchField()->lineEdit()->placeholderText(), "搜索会话…");
    grabToPng(root.get(), "shell_fresh_light");
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), "shell_fresh_dark");
}

TEST_F(WindowsShellTest, StartupOpensTheFirstBlankOrTheFirstWithPendingAttachments)
{
    seed("a", "旧会话", kNow - 1000);
    seed("b", "新对话 3月7日", kNow - 2000);
    seed("c", "新对话", kNow - 3000);
    seed("d", "有附件", kNow - 4000);
    // Published before open(), because the choice is made during startup. "d" is the oldest of the
    // four and its title is not blank, yet it wins over the blank "b" and "c" on its attachment
    // alone.
    container->get(draftAttachmentsProvider, "d")->publish({ DraftAttachment { "/tmp/x.png", "x.png" } });
    open();
    EXPECT_EQ(shell->selectedId(), "d");
    // Still four: with something suitable to open, startup creates no extra conversation.
    EXPECT_EQ(stored().size(), 4);
}

TEST_F(WindowsShellTest, StartupPrefersABlankConversationInListOrder)
{
    seed("a", "旧会话", kNow - 1000);
    seed("b", "新对话 3月7日", kNow - 2000);
    seed("c", "新对话", kNow - 3000);
    open();
    // "a" is newer but has an ordinary title. "b" and "c" both count as blank, the date after the
    // title making no difference, and "b" was updated one second later than "c".
    EXPECT_EQ(shell->selectedId(), "b");
}

TEST_F(WindowsShellTest, ThirtyConversationsWithOnePinned)
{
    // Rows are five hours apart and ids are padded to two digits, from conv-00 to conv-29. Number
    // 7 is 35 hours old, so only its pin can bring it to the top.
    for (int i = 0; i < 30; ++i)
        seed(QStringLiteral("conv-%1").arg(i, 2, 10, QChar('0')),
            i == 7 ? QStringLiteral("产品路线图讨论（置顶）")
                   : QStringLiteral("第 %1 个会话：关于缓存与并发的长标题测试").arg(i),
            kNow - qint64(i) * 5 * 3600'000LL, i == 7);
    open();
    // None is blank, so a blank one is created and opened.
    ASSERT_TRUE(waitUntil([&] { return listedIds().size() == 31; }));
    EXPECT_EQ(listedIds().first(), "conv-07");
    EXPECT_EQ(shell->conversationList()->items().first().pinned, true);
    // Seeded ids start with "conv-" and the one made at startup does not, which tells them apart.
    EXPECT_FALSE(shell->selectedId().startsWith("conv-"));
    EXPECT_TRUE(listedIds().contains(shell->selectedId()));
    // The task is not awaited; the wait for the list to shrink from 31 to 30 covers both the
    // switch and the removal of the blank.
    shell->switchConversation("conv-03");
    ASSERT_TRUE(waitUntil([&] { return listedIds().size() == 30; })); // the untouched blank went
    EXPECT_EQ(shell->selectedId(), "conv-03");
    grabToPng(root.get(), "shell_30_light");
    ConversationListContent* list = shell->conversationList();
    const QRect menuButton = list->view()->menuButtonRect(2);
    list->openRowMenu(2, list->view()->viewport()->mapToGlobal(menuButton.bottomLeft()));
    ASSERT_NE(ui::ModalLayer::top(), nullptr);
    grabToPng(root.get(), "shell_row_menu_light");
    // The menu is a modal layer and would otherwise still cover the list in the next screenshots.
    ui::ModalLayer::top()->finish(ui::ModalLayer::Rejected);
    settle();
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), "shell_30_dark");
    // The toggled row becomes the anchor, and the range runs from it to row 3 inclusive, so three
    // rows are marked.
    list->toggleRow(1);
    list->selectRangeTo(3);
    grabToPng(root.get(), "shell_multi_select_dark");
}

TEST_F(WindowsShellTest, LeavingABlankConversationRemovesItOnlyWhenUntouched)
{
    // Each value other than `none` is one thing that, taken alone, must keep a conversation from
    // being removed when it is left.
    enum class Touch { none, message, attachment, sending, notBlank };
    struct Case {
        const char* name;
        Touch touch;
        bool removed;
    };
    const Case cases[] = {
        { "untouched", Touch::none, true },
        { "with a message", Touch::message, false },
        { "with a pending attachment", Touch::attachment, false },
        { "while sending", Touch::sending, false },
        { "not a blank title", Touch::notBlank, false },
    };
    seed("other", "其他会话", kNow - 10'000'000);
    // Blank and newest, so open() lands here and each case begins from a conversation other than
    // its own.
    seed("start", "新对话", kNow);
    open();
    ASSERT_EQ(shell->selectedId(), "start");
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("blank-%1").arg(n++);
        // The ordinary title comes with no message, attachment or send, so in that case the title
        // alone has to protect the conversation.
        seed(id, c.touch == Touch::notBlank ? QStringLiteral("普通会话") : QStringLiteral("新对话 3月7日"),
            kNow);
        if (c.touch == Touch::message)
            addMessage(id, "你好");
        if (c.touch == Touch::attachment)
            container->get(draftAttachmentsProvider, id)
                ->publish({ DraftAttachment { "/tmp/a.pdf", "a.pdf" } });
        // Only the flag is raised; no message is written, so the case cannot pass because of a
        // stored message.
        if (c.touch == Touch::sending)
            container->get(sendingInProgressProvider, id)->publish(true);
        // Opens the conversation and then leaves it, since the removal happens on leaving. Both
        // switches are awaited and the removal is part of the second, which is why the store can
        // be read straight after without polling.
        await(shell->switchConversation(id));
        await(shell->switchConversation("other"));
        const bool exists = await(store()->get(id)).has_value();
        EXPECT_EQ(exists, !c.removed) << c.name;
        EXPECT_EQ(shell->selectedId(), "other") << c.name;
        await(shell->switchConversation("start"));
    }
}

TEST_F(WindowsShellTest, ReselectingTheOpenConversationDoesNothing)
{
    seed("start", "新对话", kNow);
    open();
    QWidget* pane = shell->chatPane();
    // "start" is an untouched blank, so treating this call as leaving it would delete it. The
    // unchanged pane pointer shows in addition that the chat was not rebuilt.
    await(shell->switchConversation("start"));
    EXPECT_TRUE(await(store()->get("start")).has_value());
    EXPECT_EQ(shell->chatPane(), pane);
}

TEST_F(WindowsShellTest, PinAndRenameWriteThroughTheStoreKeepingTheUpdateTime)
{
    seed("a", "第一个", kNow - 1000);
    const Conversation b = seed("b", "第二个", kNow - 2000);
    seed("start", "新对话", kNow - 5000);
    open();
    // "b" is one second older than "a", so it can reach the first row only by being pinned. If the
    // write also touched the update time, "b" could rise for the wrong reason, so the time is
    // compared below.
    shell->runAction({ "b", "第二个", b.updatedAt(), false }, "pin");
    ASSERT_TRUE(waitUntil([&] { return listedIds().first() == "b"; }));
    EXPECT_TRUE(shell->conversationList()->items().first().pinned);
    EXPECT_EQ(await(store()->get("b"))->updatedAt(), b.updatedAt());

    struct Case {
        QString typed;
        bool save;
        QString expected;
    };
    // The order matters: the first case sets the new title, and the other two expect to find it
    // unchanged. Surrounding spaces are trimmed before saving, and a title that trims to nothing
    // is not written.
    const Case cases[] = {
        { "  项目计划  ", true, "项目计划" },
        { "   ", true, "项目计划" }, // a blank title is ignored
        { "不保存", false, "项目计划" },
    };
    for (const Case& c : cases) {
        // Read afresh in each round because the first one changes it, and the dialog must open
        // with the title as it is now stored.
        const QString current = await(store()->get("b"))->title();
        shell->runAction({ "b", current, b.updatedAt(), true }, "rename");
        auto* edit = dialog<ui::TextEditDialog>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->title(), "重命名会话");
        auto* line = qobject_cast<QLineEdit*>(edit->field());
        EXPECT_EQ(line->text(), current);
        line->setText(c.typed);
        if (c.save)
            edit->saveButton()->click();
        else
            edit->finish(ui::ModalLayer::Rejected);
        // In the last two cases the expected title is already there and the wait below would pass
        // at once. This pause gives a mistaken write time to show.
        settle();
        ASSERT_TRUE(waitUntil([&] { return shell->conversationList()->items().first().title == c.expected; }))
            << c.typed.toStdString();
        EXPECT_EQ(await(store()->get("b"))->title(), c.expected);
    }
    EXPECT_EQ(await(store()->get("b"))->updatedAt(), b.updatedAt());
}

TEST_F(WindowsShellTest, DeletingTheOpenConversationLeavesThePlaceholder)
{
    seed("a", "要删除的会话", kNow - 1000);
    seed("start", "新对话", kNow - 5000);
    open();
    await(shell->switchConversation("a"));
    // Moving from "start" to "a" removes the untouched blank, which leaves "a" as the only row.
    // Deleting it therefore also exercises the empty list.
    ASSERT_TRUE(waitUntil([&] { return listedIds() == QStringList { "a" }; }));

    // The cancelled round comes first, because after the confirmed one there is nothing left to
    // ask about.
    for (bool confirm : { false, true }) {
        shell->runAction({ "a", "要删除的会话", {}, false }, "delete");
        auto* confirmDialog = dialog<ui::ConfirmDialog>();
        ASSERT_NE(confirmDialog, nullptr);
        EXPECT_EQ(confirmDialog->title(), "删除会话");
        (confirm ? confirmDialog->confirmButton() : confirmDialog->cancelButton())->click();
        settle();
    }
    ASSERT_TRUE(waitUntil([&] { return listedIds().isEmpty(); }));
    EXPECT_FALSE(await(store()->get("a")).has_value());
    EXPECT_TRUE(waitUntil([&] { return toastText() == "已删除会话「要删除的会话」"; }));
    EXPECT_EQ(shell->selectedId(), "");
    // The placeholder is a plain label standing in the chat pane's place, so the cast gives null
    // if the deleted conversation's pane is still there. No other conversation is opened instead.
    auto* placeholder = qobject_cast<QLabel*>(shell->chatPane());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "请选择或新建一个会话");
    EXPECT_TRUE(shell->conversationList()->emptyLabel()->isVisible());
}

// With the deletion log's room full of this month's deletions, deleting one more conversation is
// refused before anything goes: the toast says why and how many can go now, and the
// conversation stays listed and stored.
TEST_F(WindowsShellTest, ADeletionWithoutRoomInTheLogIsRefusedWithHowManyCanGo)
{
    seed("a", "要删除的会话", kNow - 1000);
    seed("start", "新对话", kNow - 5000);
    std::vector<KillerRecord> filler;
    // The room is read once and counted down by hand, since nothing reaches the log until
    // recordAll() below. Filling stops when fewer than 40 bytes are left.
    for (qint64 room = deletionLog.roomLeftBytes(); room >= 40;) {
        KillerRecord record
            = KillerRecord::conversation(QStringLiteral("filler-%1-4b8a-4c3e-9a71-5d0e8f2a1b3c")
                                             .arg(qint64(filler.size()), 6, 10, QLatin1Char('0')));
        // The size must be taken before the record is moved into the list on the next line.
        room -= KillerFile::addedBytes(record);
        filler.push_back(std::move(record));
    }
    await(deletionLog.recordAll(std::move(filler)));
    open();
    ASSERT_TRUE(waitUntil([&] { return listedIds().contains("a"); }));

    // The refusal changes no data, so the same deletion can be tried again at the second width.
    for (const int width : { 700, 1100 }) {
        resizeWindow(width, shell);
        // The round before ended in the dark palette.
        applyPalette(AppPalette::light());
        shell->runAction({ "a", "要删除的会话", {}, false }, "delete");
        auto* confirmDialog = dialog<ui::ConfirmDialog>();
        ASSERT_NE(confirmDialog, nullptr);
        confirmDialog->confirmButton()->click();
        // Waits for the prefix only and compares the full text afterwards, so that a wrong count
        // is reported with both texts instead of as a bare timeout.
        ASSERT_TRUE(waitUntil([&] { return toastText().startsWith(QStringLiteral("删除失败：")); }));
        EXPECT_EQ(toastText(),
            QStringLiteral("删除失败：杀手文件（删除记录）空间不足，本次未删除任何会话：现在最多还能删除 0 "
                           "个会话（本次选择了 1 个）"));
        settle();
        grabToPng(root.get(), QStringLiteral("shell_delete_refused_light_%1").arg(width));
        applyPalette(AppPalette::dark());
        settle();
        grabToPng(root.get(), QStringLiteral("shell_delete_refused_dark_%1").arg(width));
        // Without this the second round's wait would be met at once by the toast of the first.
        AppToast::dismissCurrent();
        flushDeletes();
    }
    EXPECT_TRUE(await(store()->get("a")).has_value());
    EXPECT_TRUE(listedIds().contains("a"));
}

TEST_F(WindowsShellTest, ARangeOfRowsIsDeletedInOneConfirmedBatch)
{
    // "c0" is the newest and "c5" the oldest, so row numbers match the digits once the blank has
    // gone.
    for (int i = 0; i < 6; ++i)
        seed(QStringLiteral("c%1").arg(i), QStringLiteral("会话 %1").arg(i), kNow - i * 1000);
    seed("start", "新对话", kNow - 100'000);
    open();
    await(shell->switchConversation("c2"));
    ASSERT_TRUE(waitUntil([&] { return listedIds().size() == 6; }));
    ConversationListContent* list = shell->conversationList();
    // Marks rows 1 to 3, which are c1, c2 and c3, with the open conversation in the middle of the
    // range.
    list->toggleRow(1);
    list->selectRangeTo(3);
    // The button's bottom padding follows the selection: 58 while the batch bar is up and 16 again
    // once the selection is empty.
    EXPECT_EQ(shell->scrollJumpButton()->bottomPadding(), 58);
    EXPECT_EQ(list->batchBar()->countText(), "已选 3 项");
    list->batchBar()->deleteButton()->click();
    auto* confirmDialog = dialog<ui::ConfirmDialog>();
    ASSERT_NE(confirmDialog, nullptr);
    EXPECT_EQ(confirmDialog->title(), "删除 3 个会话？");
    confirmDialog->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toastText() == "已删除 3 个会话"; }));
    ASSERT_TRUE(waitUntil([&] { return listedIds() == QStringList({ "c0", "c4", "c5" }); }));
    EXPECT_TRUE(list->selection().isEmpty());
    EXPECT_EQ(shell->scrollJumpButton()->bottomPadding(), 16);
    EXPECT_EQ(shell->selectedId(), ""); // c2 was open
}

TEST_F(WindowsShellTest, ABatchExportReportsWhereItSavedAndNothingWhenCancelled)
{
    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    FileDialogs::setInstance(dialogs);
    const QString path = QDir(TestHomeListener::home()).filePath("out.json");
    // Answers are used in order, one for each export: the first picks a path and the second, with
    // no value, is a cancelled dialog.
    dialogs->saveAnswers.push_back({ path });
    dialogs->saveAnswers.push_back({ std::nullopt });
    seed("a", "甲", kNow - 1000);
    seed("b", "乙", kNow - 2000);
    seed("start", "新对话", kNow - 3000);
    open();
    await(shell->batchExportConversations({ "a", "b" }));
    EXPECT_EQ(toastText(), "已导出 2 个会话到：" + path);
    EXPECT_TRUE(QFileInfo::exists(path));
    // The toast of the first export has to go, or the empty text below could not show that
    // cancelling is silent.
    AppToast::dismissCurrent();
    await(shell->batchExportConversations({ "a" }));
    EXPECT_EQ(toastText(), "");

    // The shell got its hooks when it was built, so a new one is needed for the failing export to
    // take effect.
    delete shell;
    hooks.batchExport = [](QStringList) -> QCoro::Task<BatchExportResult> {
        throw std::runtime_error("磁盘已满");
        // Never reached, but it makes the lambda a coroutine. The exception is then carried by the
        // task and surfaces when it is awaited, not at the call itself.
        co_return BatchExportResult {};
    };
    open();
    await(shell->batchExportConversations({ "a" }));
    EXPECT_EQ(toastText(), "导出失败：磁盘已满");
    EXPECT_TRUE(AppToast::current()->isError());
}

// The header's "一键同步" and the batch bar's "导出所选" are busy from the press, and a double click
// runs them once, also when the first run was over before the second press came.
TEST_F(WindowsShellTest, OneTapSyncAndTheBatchExportRunOncePerDoubleClick)
{
    int syncs = 0;
    int exports = 0;
    hooks.oneTapSync = [&syncs]() -> QCoro::Task<ShellSyncOutcome> {
        ++syncs;
        // Keeps the run going for a moment, so that the button can be seen disabled and a second
        // press can arrive during the run.
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_return ShellSyncOutcome { std::nullopt, QStringLiteral("没有新内容") };
    };
    hooks.batchExport = [&exports](QStringList) -> QCoro::Task<BatchExportResult> {
        ++exports;
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_return BatchExportResult {};
    };
    seed("a", "甲", kNow - 1000);
    seed("start", "新对话", kNow - 3000);
    open();
    // In peer-to-peer mode the same header button opens the pairing pane and would not run the
    // hook.
    container->setState(syncModeProvider, SyncMode::cos);
    ASSERT_TRUE(waitUntil([&] { return shell->isCloudMode(); }));
    ConversationListContent* list = shell->conversationList();
    ASSERT_TRUE(waitUntil([&] { return listedIds().size() == 2; }));
    // The batch bar and its export button go with a selection, so one row has to be marked.
    list->toggleRow(0);
    struct Case {
        const char* what;
        QAbstractButton* button;
        int* runs;
    };
    const Case cases[] = {
        { "一键同步", shell->syncButton(), &syncs },
        { "导出所选", list->batchBar()->exportButton(), &exports },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool endsBetween : { true, false }) {
            SCOPED_TRACE(endsBetween ? "the run ended between the presses" : "the run still goes");
            // The counters keep growing over the rounds, so each round compares with its own
            // starting value.
            const int before = *c.runs;
            bool busy = false;
            // The callback runs between the two presses. It notes whether the first press disabled
            // the button and then, in the first variant, waits until the button is enabled again,
            // so that the second press meets a button that would accept it.
            realDoubleClick(c.button, {}, [&] {
                busy = !c.button->isEnabled();
                if (endsBetween)
                    waitUntil([&] { return c.button->isEnabled(); });
            });
            EXPECT_TRUE(busy);
            ASSERT_TRUE(waitUntil([&] { return c.button->isEnabled(); }));
            // Longer than the 10 ms a run takes, so a second run started by mistake would be
            // counted before the check.
            pumpEvents(50ms);
            EXPECT_EQ(*c.runs, before + 1);
        }
    }
}

TEST_F(WindowsShellTest, ThePeerToPeerHeaderButtonOpensThePairingPane)
{
    seed("start", "新对话", kNow);
    open();
    EXPECT_EQ(shell->syncButton()->toolTip(), "配对");
    EXPECT_EQ(shell->rail()->destinations().at(1).label, "配对");
    // No mode was set, and the container starts out peer-to-peer. Rail index 0 is the
    // conversations, 1 pairing or cloud sync, and 2 the settings.
    shell->syncButton()->click();
    EXPECT_EQ(shell->railIndex(), 1);
    EXPECT_EQ(shell->middleTitle()->text(), "配对");
    EXPECT_FALSE(shell->searchField()->isVisible());
    EXPECT_FALSE(shell->newButton()->isVisible());
    EXPECT_EQ(toastText(), "设备配对功能暂未开放，敬请期待");
    EXPECT_EQ(shell->selectedId(), "start"); // the chat pane does not change
    shell->setRailIndex(2);
    EXPECT_EQ(shell->middleTitle()->text(), "设置");
    // Ctrl+F brings the conversations back with the search field focused.
    QApplication::setActiveWindow(root.get());
    shell->rail()->setFocus();
    // The key goes to the rail, not to the search field, to show that the shortcut works while the
    // focus is elsewhere.
    QTest::keyClick(shell->rail(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(shell->railIndex(), 0);
    EXPECT_TRUE(shell->searchField()->isVisible());
    // A widget gets keyboard focus only in the active window, which is why the window is activated
    // above.
    EXPECT_TRUE(waitUntil([&] { return shell->searchField()->lineEdit()->hasFocus(); }));
}

TEST_F(WindowsShellTest, OneTapSyncInCloudModeReportsEachOutcomeAndNeverOverlaps)
{
    seed("start", "新对话", kNow);
    open();
    container->setState(syncModeProvider, SyncMode::cos);
    ASSERT_TRUE(waitUntil([&] { return shell->isCloudMode(); }));
    EXPECT_EQ(shell->syncButton()->toolTip(), "一键同步");
    EXPECT_EQ(shell->rail()->destinations().at(1).label, "云同步");

    shell->syncButton()->click();
    // With no hook the press gives only a notice and, unlike in peer-to-peer mode, leaves the rail
    // where it was.
    EXPECT_EQ(toastText(), "一键同步功能暂未开放，敬请期待");
    EXPECT_EQ(shell->railIndex(), 0);

    // One promise per run rather than a signal of QObject's own: those carry a private tag
    // that a queued coroutine connection hands over as a null reference.
    auto gate = std::make_shared<std::optional<QPromise<void>>>();
    auto runs = std::make_shared<int>(0);
    // The hook is fixed when the shell is built, so the outcome sits behind a shared pointer that
    // each case can refill without rebuilding the shell.
    auto next = std::make_shared<std::function<ShellSyncOutcome()>>();
    delete shell;
    hooks.oneTapSync = [gate, runs, next]() -> QCoro::Task<ShellSyncOutcome> {
        ++*runs;
        // Each run gets a fresh promise, as a finished one cannot be used again. The previous run
        // is over by then, because runs do not overlap.
        gate->emplace();
        (*gate)->start();
        QFuture<void> released = (*gate)->future();
        // Holds the run here until the test finishes the promise, which leaves time to look at the
        // busy state.
        co_await released;
        // Called after the release, so the case that throws fails in the middle of a run, as a
        // broken connection would.
        co_return (*next)();
    };
    open();
    ASSERT_TRUE(waitUntil([&] { return shell->isCloudMode(); }));
    struct Case {
        std::function<ShellSyncOutcome()> outcome;
        QString toast;
    };
    // A reason in the first field is shown alone as the toast. Without one, the second field is
    // appended to the "同步完成 · " text, and an exception's message follows "同步失败：".
    const Case cases[] = {
        { [] {
             return ShellSyncOutcome { std::nullopt, "新增 3 条消息" };
         },
            "同步完成 · 新增 3 条消息" },
        { [] {
             return ShellSyncOutcome { QString("同步已暂停（不同步），请到全局设置打开同步"), {} };
         },
            "同步已暂停（不同步），请到全局设置打开同步" },
        { []() -> ShellSyncOutcome { throw std::runtime_error("网络断开"); }, "同步失败：网络断开" },
    };
    int n = 0;
    for (const Case& c : cases) {
        *next = c.outcome;
        // The click runs the hook up to its wait before returning, so the busy state and the new
        // promise are there without pumping events.
        shell->syncButton()->click();
        EXPECT_TRUE(shell->isSyncing());
        EXPECT_FALSE(shell->syncButton()->isEnabled());
        shell->oneTapSync(); // ignored while one runs
        // One more run for each case, although a sync was asked for twice.
        EXPECT_EQ(*runs, ++n);
        (*gate)->finish();
        ASSERT_TRUE(waitUntil([&] { return !shell->isSyncing(); }));
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_TRUE(shell->syncButton()->isEnabled());
    }
}

TEST_F(WindowsShellTest, SearchTextSwapsTheListForResultsAndJumpsKeyTheChatPane)
{
    seed("a", "甲", kNow - 1000);
    seed("start", "新对话", kNow - 3000);
    QStringList panes;
    // Records each pane as it is built, in the form id@jump, so the list shows how often the chat
    // was rebuilt and for what.
    hooks.chatPane = [&panes](const QString& id, const QString& jump, QWidget* parent) {
        panes << id + "@" + jump;
        return new QWidget(parent);
    };
    std::function<void(const QString&, const QString&)> jumper;
    QStringList queries;
    hooks.searchResults = [&](const QString& query, auto onJump, QWidget* parent) {
        queries << query;
        // Kept so that the test can play the part of a click on a search result.
        jumper = onJump;
        return new QLabel(QStringLiteral("结果"), parent);
    };
    open();
    EXPECT_EQ(panes, QStringList { "start@" });
    // Spaces trim to an empty query, so the list stays and the results hook is not called.
    shell->searchField()->setText("   ");
    EXPECT_EQ(shell->middleBody(), shell->conversationList());
    // The query is trimmed and lowercased to "cache", while the field keeps what was typed, as the
    // check after the rail change shows.
    shell->searchField()->setText("  Cache ");
    EXPECT_EQ(shell->searchQuery(), "cache");
    EXPECT_EQ(queries, QStringList { "cache" });
    EXPECT_EQ(shell->middleMessage(), "结果");
    jumper("a", "m1");
    EXPECT_EQ(shell->chatPaneKey(), "a-m1");
    EXPECT_TRUE(await(store()->get("start")).has_value()); // a jump removes no blank conversation
    jumper("a", "m2");
    EXPECT_EQ(shell->chatPaneKey(), "a-m2");
    // Dropping the jump changes the key from "a-m2" to "a-" and so builds the pane once more,
    // giving four builds in total.
    jumper("a", "");
    EXPECT_EQ(shell->chatPaneKey(), "a-");
    EXPECT_EQ(panes, QStringList({ "start@", "a@m1", "a@m2", "a@" }));
    EXPECT_EQ(shell->middleMessage(), "结果"); // the results stay
    shell->setRailIndex(2);
    shell->setRailIndex(0);
    EXPECT_EQ(shell->searchField()->text(), "  Cache ");
    EXPECT_EQ(shell->middleMessage(), "结果");
    shell->searchField()->setText("");
    EXPECT_EQ(shell->middleBody(), shell->conversationList());
}

TEST_F(WindowsShellTest, NewConversationIsCreatedAndOpened)
{
    seed("start", "新对话", kNow - 3000);
    open();
    shell->newButton()->click();
    // Conversations made with the button get ids starting with "conv-", which neither "start" nor
    // the blank made at startup has, so the prefix shows that the new one is open.
    ASSERT_TRUE(waitUntil([&] { return shell->selectedId().startsWith("conv-"); }));
    EXPECT_TRUE(await(store()->get(shell->selectedId())).has_value());
    EXPECT_TRUE(await(store()->get("start")).has_value()); // creating does not remove the blank
    shell->importButton()->click();
    EXPECT_EQ(toastText(), "导入对话功能暂未开放，敬请期待");
}

TEST_F(WindowsShellTest, AListThatCannotLoadSaysSoAndTheRestKeepsWorking)
{
    // Overridden before the shell is built, so its first attempt to load the list already fails.
    container->overrideProvider(
        conversationStoreProvider, [](di::Ref) -> QCoro::Task<std::shared_ptr<ConversationStore>> {
            throw std::runtime_error("database is locked");
            co_return std::shared_ptr<ConversationStore> {};
        });
    // Built by hand because open() expects a selected conversation, and none can be loaded without
    // the store.
    shell = new WindowsShell(container.get(), hooks, page);
    shell->setGeometry(page->rect());
    shell->show();
    ASSERT_TRUE(waitUntil([&] { return shell->middleMessage().startsWith("加载失败: "); }));
    EXPECT_EQ(shell->middleMessage(), "加载失败: database is locked");
    shell->setRailIndex(2);
    EXPECT_EQ(shell->middleTitle()->text(), "设置");
}

TEST_F(WindowsShellTest, TheWiredShellShowsThePairingPanelInItsMiddlePane)
{
    seed("start", "新对话", kNow);
    // Replaces the hooks as a whole, and must come before open().
    hooks = makeShellHooks(container.get());
    open();
    shell->syncButton()->click();
    EXPECT_EQ(shell->middleTitle()->text(), "配对");
    PairingPanel* panel = nullptr;
    // The panel is looked up again at each poll because it may not exist yet right after the
    // click.
    ASSERT_TRUE(waitUntil([&] { return (panel = root->findChild<PairingPanel*>()) && panel->isVisible(); }));
    // Without the wired hooks the same click shows a "not available yet" toast.
    EXPECT_EQ(toastText(), QString());
    pumpEvents(100ms);
    grabToPng(root.get(), "shell_pairing_light");
    applyPalette(AppPalette::dark());
    pumpEvents(50ms);
    grabToPng(root.get(), "shell_pairing_dark");
}

} // namespace

namespace {

// Adds nothing to the fixture; it only puts the test below in a suite of its own.
class ShellWithChatTest : public WindowsShellTest { };

TEST_F(ShellWithChatTest, TheOpenConversationShowsItsChatScreen)
{
    for (int i = 0; i < 6; ++i)
        seed(QStringLiteral("conv-%1").arg(i), QStringLiteral("第 %1 个会话：周末的出行计划").arg(i),
            kNow - qint64(i) * 7 * 3600'000LL, i == 2);
    // One second after the fixed time, so it sorts above the other unpinned conversations. Its
    // title is not blank, so startup does not open it and the test switches to it explicitly.
    seed("chat", "勾股定理的证明", kNow + 1000);
    await(messages()->insertOrMerge(
        ChatMessage::create(QStringLiteral("请解释一下勾股定理，并给出一个整数解的例子。"), "chat",
            QStringLiteral("dev-test"), MessageRole::user)));
    // The reply mixes a heading, inline and display formulas, a list, inline code and a table, so
    // one screenshot covers these kinds of rendering.
    await(messages()->insertOrMerge(ChatMessage::create(
        QStringLiteral("## 勾股定理\n直角三角形两条直角边 $a$、$b$ 与斜边 $c$ 满足：\n$$a^2+b^2=c^2$$\n"
                       "- **证明**：可用面积拼接法\n- 常见的整数解，例如 `3, 4, 5`\n\n"
                       "| a | b | c |\n|---|---|---|\n| 3 | 4 | 5 |\n| 5 | 12 | 13 |"),
        "chat", QStringLiteral("dev-test"), MessageRole::assistant)));
    hooks = makeShellHooks(container.get());
    open();
    shell->switchConversation("chat");
    ASSERT_TRUE(waitUntil([&] { return root->findChild<ChatScreen*>() != nullptr; }));
    pumpEvents(200ms);
    grabToPng(root.get(), "shell_chat_light");
    applyPalette(AppPalette::dark());
    pumpEvents(50ms);
    grabToPng(root.get(), "shell_chat_dark");
}

TEST_F(WindowsShellTest, InCloudModeTheSyncDestinationIsTheCloudPanel)
{
    seed("start", "新对话", kNow);
    // Set before open(), so the shell is built in cloud mode here instead of being switched over
    // while running.
    container->setState(syncModeProvider, SyncMode::cos);
    hooks = makeShellHooks(container.get());
    open();
    shell->setRailIndex(1);
    CosSyncPanel* panel = nullptr;
    // Waits for the panel to exist and also to finish loading, so the checks and screenshots do
    // not catch it half filled.
    ASSERT_TRUE(waitUntil([&] { return (panel = root->findChild<CosSyncPanel*>()) && panel->isLoaded(); }));
    EXPECT_FALSE(panel->showAppBar()) << "the side pane shows it without its own title bar";
    EXPECT_TRUE(panel->isVisible());
    pumpEvents(50ms);
    grabToPng(root.get(), "shell_cloud_panel_light");
    applyPalette(AppPalette::dark());
    pumpEvents(50ms);
    grabToPng(root.get(), "shell_cloud_panel_dark");
}

} // namespace
