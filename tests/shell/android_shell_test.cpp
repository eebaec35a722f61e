/*
 * Drives the narrow shell on a desktop build: which conversation opens at start, how the drawer,
 * app bar and sheets react, and what the two sync modes offer. The fixture swaps the router's
 * static platform test and installs a manual clock; each test then seeds conversations, sets hooks
 * and calls open(), in that order, because the shell receives its container and hooks at
 * construction. Selection, deletion and syncing finish through the event loop, so their results
 * are awaited with waitUntil, while the drawer's closing is checked right after the call.
 */
#include "base/clock.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "settings/sync_mode.h"
#include "shell/android_shell.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/routes/app_router.h"
#include "shell/shell_fixture.h"
#include "shell/shell_wiring.h"
#include "shell/windows_shell.h"
#include "theme/app_palette.h"
#include "ui/animations.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/sheet_header.h"
#include "ui/text_field.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QTest>
#include <QTimeZone>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A fixed instant that the seeded times are offsets from, so the order of conversations doesn't
// depend on the day the tests run.
const qint64 kNow
    = QDateTime(QDate(2026, 3, 7), QTime(10, 30), QTimeZone("Asia/Shanghai")).toMSecsSinceEpoch();

// Holds the clock and the shell under test. The shell is a raw pointer to a child of the page;
// tests that need a second one delete the first and call open() again, which replaces the pointer.
class AndroidShellTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Replaces the clock after the base set-up and before a shell exists, so that nothing in
        // the shell reads the real time first.
        clock = std::make_shared<ManualClock>(kNow);
        Clock::setInstance(clock);
        // This build is a desktop one: the narrow shell is reached by replacing the router's test.
        AppRouter::setPlatformTest([] { return false; });
    }

    void TearDown() override
    {
        // An empty function brings back the built-in test. The setting is static, so without this
        // the narrow shell would leak into later tests in the same process.
        AppRouter::setPlatformTest({});
        ShellTest::TearDown();
    }

    // The shell as the router builds it where the platform test fails.
    AndroidShell* open(bool waitForSelection = true)
    {
        // The router picks the narrow shell; the test's own is built over the test's container.
        AppRouter router;
        // Built without a parent, so the unique_ptr is the only owner. It serves only to check the
        // router's choice and is destroyed before the real shell is created.
        std::unique_ptr<QWidget> built(router.buildPage(nullptr, nullptr, ShellHooks {}));
        EXPECT_NE(qobject_cast<AndroidShell*>(built.get()), nullptr);
        built.reset();
        shell = new AndroidShell(container.get(), hooks, page);
        shell->setGeometry(page->rect());
        shell->show();
        // Pass false when no conversation is going to be selected; the wait would then run out and
        // fail the test.
        if (waitForSelection) {
            EXPECT_TRUE(waitUntil([&] { return !shell->selectedId().isEmpty(); }));
        }
        return shell;
    }

    QStringList listedIds() const
    {
        QStringList ids;
        for (const ConversationItem& item : shell->conversationList()->items())
            ids << item.id;
        return ids;
    }

    // Gives an empty string when no toast is up, so comparing with "" checks that none is showing.
    QString toastText() const
    {
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }

    std::shared_ptr<ManualClock> clock;
    AndroidShell* shell = nullptr;
};

// Uses no fixture, so it starts from the built-in platform test and has to restore it itself. The
// parent widget owns the three pages and deletes them at the end.
TEST(AndroidShellRouter, TheRoutersPlatformTestChoosesTheShell)
{
    QWidget parent;
    AppRouter router;
    EXPECT_TRUE(AppRouter::platformTestHolds());
    EXPECT_NE(qobject_cast<WindowsShell*>(router.buildPage(&parent, nullptr, ShellHooks {})), nullptr);
    AppRouter::setPlatformTest([] { return false; });
    EXPECT_FALSE(AppRouter::platformTestHolds());
    EXPECT_NE(qobject_cast<AndroidShell*>(router.buildPage(&parent, nullptr, ShellHooks {})), nullptr);
    AppRouter::setPlatformTest({});
    EXPECT_NE(qobject_cast<WindowsShell*>(router.buildPage(&parent, nullptr, ShellHooks {})), nullptr);
}

TEST_F(AndroidShellTest, StartupOpensTheFirstBlankAndTheAppBarShowsItsTitle)
{
    // The newest conversation is "a", yet "b" has to open: a blank one is preferred to a more
    // recent one that isn't blank.
    seed("a", "旧会话", kNow - 1000);
    seed("b", "新对话 3月7日", kNow - 2000);
    seed("c", "有附件", kNow - 3000);
    open();
    EXPECT_EQ(shell->selectedId(), "b");
    EXPECT_EQ(shell->appBarTitle()->text(), "新对话 3月7日");
    EXPECT_EQ(container->read(currentConversationIdProvider), "b");
    EXPECT_EQ(shell->chatPaneKey(), "b-");
    EXPECT_FALSE(shell->isDrawerOpen());

    // Pending attachments come first.
    delete shell;
    // The draft is published before the second shell is built because the choice is made at
    // startup. "c" is the oldest of the three and now wins over the blank "b".
    container->get(draftAttachmentsProvider, "c")->publish({ DraftAttachment { "/tmp/x.png", "x.png" } });
    open();
    EXPECT_EQ(shell->selectedId(), "c");
    EXPECT_EQ(shell->appBarTitle()->text(), "有附件");
}

TEST_F(AndroidShellTest, WithoutABlankConversationTheCreateDialogOpensAndCancelLeavesNoneSelected)
{
    seed("a", "旧会话", kNow - 1000);
    int asked = 0;
    // Answers as a cancelled dialog does, with no id. The counter shows that the shell asked, and
    // asked once.
    hooks.createConversation = [&asked](QWidget*) -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_return std::nullopt;
    };
    // Nothing gets selected here, so open() must not wait for it.
    open(false);
    ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
    // The hook has been entered at this point, but the shell may still have to act on its answer.
    // The pause gives a wrong selection or a silent creation time to show up.
    pumpEvents(30ms);
    EXPECT_EQ(shell->selectedId(), "");
    EXPECT_EQ(stored().size(), 1); // nothing created silently
    EXPECT_EQ(shell->appBarTitle()->text(), "Morrowick");
    auto* placeholder = qobject_cast<QLabel*>(shell->chatPane());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "请选择或新建一个会话");
    grabToPng(root.get(), "narrow_shell_none_light");
}

TEST_F(AndroidShellTest, ChoosingAConversationClosesTheDrawerAtOnce)
{
    seed("other", "读书笔记：《百年孤独》", kNow - 5000);
    seed("start", "新对话", kNow);
    open();
    ASSERT_EQ(shell->selectedId(), "start");
    shell->menuButton()->click();
    ASSERT_TRUE(shell->isDrawerOpen());
    EXPECT_EQ(shell->searchField()->lineEdit()->placeholderText(), "搜索会话…");
    // The list fills asynchronously. Without the wait, indexOf below could return -1 and the tap
    // would miss its row.
    ASSERT_TRUE(waitUntil([&] { return listedIds().size() == 2; }));
    grabToPng(root.get(), "narrow_shell_drawer_light");
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), "narrow_shell_drawer_dark");
    applyPalette(AppPalette::light());

    // The untouched blank conversation is still being removed when the drawer goes.
    shell->conversationList()->tapRow(int(listedIds().indexOf("other")));
    // Checked without pumping events first: the drawer must be gone before the new selection
    // arrives.
    EXPECT_FALSE(shell->isDrawerOpen());
    ASSERT_TRUE(waitUntil([&] { return shell->selectedId() == "other"; }));
    EXPECT_EQ(shell->appBarTitle()->text(), "读书笔记：《百年孤独》");
    // Only "other" remains, since leaving the untouched blank conversation removes it from the
    // list.
    ASSERT_TRUE(waitUntil([&] { return listedIds() == QStringList { "other" }; }));

    // "会话" only closes the drawer; Escape and a click beside it do too.
    shell->openDrawer();
    shell->conversationsButton()->click();
    EXPECT_FALSE(shell->isDrawerOpen());
    shell->openDrawer();
    QTest::keyClick(shell->searchField()->lineEdit(), Qt::Key_Escape);
    EXPECT_FALSE(shell->isDrawerOpen());
    shell->openDrawer();
    QWidget* scrim = shell->findChild<QWidget*>("DrawerScrim");
    ASSERT_NE(scrim, nullptr);
    // The point lies to the right of the drawer, on the part of the scrim it leaves uncovered.
    // Press and release are both sent to make a full click.
    mouse(scrim, QEvent::MouseButtonPress, { 1200, 300 });
    mouse(scrim, QEvent::MouseButtonRelease, { 1200, 300 });
    EXPECT_FALSE(shell->isDrawerOpen());
}

TEST_F(AndroidShellTest, TheDrawerSlidesInAndAClosingMidwayLeavesItReadyForTheNextOpening)
{
    seed("start", "新对话", kNow);
    open();
    // Needed for an animation to exist at all here; it's switched off again below so that the
    // second opening is instant.
    ui::Animations::setEnabled(true);
    shell->openDrawer();
    QWidget* drawer = shell->drawer();
    // Restricted to direct children so that an animation belonging to some control inside the
    // drawer isn't picked up.
    auto* slide = drawer->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(drawer->x(), -drawer->width());
    // Moves the animation to its midpoint by hand instead of waiting, so the result doesn't depend
    // on timing. The drawer is then strictly between hidden (-width) and open (0).
    slide->setCurrentTime(slide->duration() / 2);
    EXPECT_GT(drawer->x(), -drawer->width());
    EXPECT_LT(drawer->x(), 0);

    // Closed half-way: gone at once, and the next opening (instant now) sits at the edge.
    shell->closeDrawer();
    EXPECT_FALSE(shell->isDrawerOpen());
    ui::Animations::setEnabled(false);
    shell->openDrawer();
    EXPECT_EQ(drawer->x(), 0);
    // A slide still running from the interrupted opening would move the drawer away from the edge
    // again.
    for (auto* left : drawer->findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_NE(left->state(), QAbstractAnimation::Running);
}

TEST_F(AndroidShellTest, TheTitleFollowsARenameOfTheOpenConversation)
{
    seed("start", "新对话", kNow);
    open();
    // Copies the stored conversation and changes the title only, so the id stays the same and the
    // upsert replaces the entry.
    const Conversation renamed
        = await(store()->get("start"))->copyWith({ .title = QStringLiteral("周末计划") });
    await(store()->upsert(renamed));
    // The store was written directly, so the provider is told to reload; the title is then
    // expected to follow without the conversation being selected again.
    container->invalidate(conversationsProvider);
    EXPECT_TRUE(waitUntil([&] { return shell->appBarTitle()->text() == "周末计划"; }));
}

TEST_F(AndroidShellTest, DrawerEntriesCloseTheDrawerAndRunTheirActions)
{
    seed("start", "新对话", kNow);
    int imports = 0;
    int settings = 0;
    hooks.showImport = [&imports](QWidget*) { ++imports; };
    hooks.showGlobalSettings = [&settings](QWidget*) { ++settings; };
    open();
    EXPECT_EQ(shell->importTile()->titleLabel()->text(), "导入对话");
    EXPECT_EQ(shell->settingsTile()->titleLabel()->text(), "全局设置");
    shell->openDrawer();
    // Emits the tile's signal directly, which tests the shell's reaction and not the tile's own
    // mouse handling.
    shell->importTile()->clicked();
    EXPECT_FALSE(shell->isDrawerOpen());
    EXPECT_EQ(imports, 1);
    shell->openDrawer();
    shell->settingsTile()->clicked();
    EXPECT_FALSE(shell->isDrawerOpen());
    EXPECT_EQ(settings, 1);

    // Pairing: until the pairing screen is wired, the same stand-in as the desktop shell.
    EXPECT_EQ(shell->syncButton()->toolTip(), "配对");
    EXPECT_EQ(shell->pairingButton()->text(), "配对");
    shell->openDrawer();
    shell->pairingButton()->click();
    EXPECT_FALSE(shell->isDrawerOpen());
    EXPECT_EQ(toastText(), "设备配对功能暂未开放，敬请期待");
    // With a pairing screen, both the app bar and the drawer open it in a sheet at 80 %.
    delete shell;
    // Set while no shell exists; the next open() passes the changed hooks to the new one.
    hooks.pairingPanel = [](QWidget* parent) {
        auto* panel = new QLabel(QStringLiteral("配对面板"), parent);
        panel->setObjectName("PairingPanelStandIn");
        return panel;
    };
    open();
    shell->syncButton()->click();
    auto* sheet = qobject_cast<ui::BottomSheet*>(ui::ModalLayer::top());
    ASSERT_NE(sheet, nullptr);
    EXPECT_DOUBLE_EQ(sheet->options().initial, 0.8);
    EXPECT_NE(sheet->content()->findChild<QLabel*>("PairingPanelStandIn"), nullptr);
    // Closes the sheet and lets the event loop run, so it isn't left on the modal stack when the
    // test ends.
    sheet->close();
    pumpEvents(20ms);
}

TEST_F(AndroidShellTest, CloudModeOffersOneTapSyncAndTheCloudScreen)
{
    seed("start", "新对话", kNow);
    open();
    // The mode changes while the shell is running; the tooltip and the drawer button must switch
    // without a rebuild.
    container->setState(syncModeProvider, SyncMode::cos);
    ASSERT_TRUE(waitUntil([&] { return shell->isCloudMode(); }));
    EXPECT_EQ(shell->syncButton()->toolTip(), "一键同步");
    EXPECT_EQ(shell->pairingButton()->text(), "云同步");
    shell->syncButton()->click();
    EXPECT_EQ(toastText(), "一键同步功能暂未开放，敬请期待");

    // A promise rather than a signal of QObject's own: those carry a private tag that a queued
    // coroutine connection hands over as a null reference.
    auto gate = std::make_shared<QPromise<void>>();
    // The promise holds the sync open until finish() is called, which makes the busy state
    // observable for as long as the test needs it.
    gate->start();
    delete shell;
    hooks.oneTapSync = [gate]() -> QCoro::Task<ShellSyncOutcome> {
        // Kept in a named variable so that the future outlives the suspension. The captured shared
        // pointer keeps the promise alive as well.
        QFuture<void> released = gate->future();
        co_await released;
        co_return ShellSyncOutcome { std::nullopt, QStringLiteral("新增 2 条") };
    };
    hooks.cloudPanel = [](QWidget* parent) { return new QLabel(QStringLiteral("云同步面板"), parent); };
    open();
    ASSERT_TRUE(waitUntil([&] { return shell->isCloudMode(); }));
    shell->syncButton()->click();
    // The busy state must be set within the click itself. Checking it before any event runs shows
    // that there's no gap in which a second press could start another sync.
    EXPECT_TRUE(shell->isSyncing());
    EXPECT_FALSE(shell->syncButton()->isEnabled());
    gate->finish();
    ASSERT_TRUE(waitUntil([&] { return !shell->isSyncing(); }));
    // The hook's summary is appended to the shell's own text: "新增 2 条" becomes "同步完成 · 新增 2 条".
    EXPECT_EQ(toastText(), "同步完成 · 新增 2 条");
    EXPECT_TRUE(shell->syncButton()->isEnabled());

    shell->openDrawer();
    shell->pairingButton()->click();
    EXPECT_FALSE(shell->isDrawerOpen());
    auto* sheet = qobject_cast<ui::BottomSheet*>(ui::ModalLayer::top());
    ASSERT_NE(sheet, nullptr);
    EXPECT_DOUBLE_EQ(sheet->options().initial, 0.8);
    // Its own bar with a close control.
    EXPECT_NE(sheet->content()->findChild<ui::SheetHeader*>(), nullptr);
}

TEST_F(AndroidShellTest, DeletingTheOpenConversationShowsThePlaceholderWithoutAToast)
{
    seed("other", "其他", kNow - 1000);
    seed("start", "新对话", kNow);
    open();
    // Waits for the deletion to end, so the selection and title can be checked at once.
    await(shell->batchDeleteConversations({ "start" }));
    EXPECT_EQ(shell->selectedId(), "");
    EXPECT_EQ(shell->appBarTitle()->text(), "Morrowick");
    EXPECT_EQ(toastText(), "");
}

TEST_F(AndroidShellTest, AChatInTheNarrowShell)
{
    // Dated one second after the blank conversation, yet the blank one is still what opens; the
    // test therefore switches to "chat" explicitly.
    seed("chat", "勾股定理的证明", kNow + 1000);
    seed("start", "新对话", kNow);
    await(messages()->insertOrMerge(ChatMessage::create(
        QStringLiteral("请解释一下勾股定理。"), "chat", QStringLiteral("dev-test"), MessageRole::user)));
    await(messages()->insertOrMerge(
        ChatMessage::create(QStringLiteral("直角三角形两条直角边 $a$、$b$ 与斜边 $c$ 满足 $a^2+b^2=c^2$。"),
            "chat", QStringLiteral("dev-test"), MessageRole::assistant)));
    // Replaces the fixture's hooks with the application's own wiring, which is what puts a
    // ChatScreen into the pane.
    hooks = makeShellHooks(container.get());
    open();
    shell->switchConversation("chat");
    ASSERT_TRUE(waitUntil([&] { return root->findChild<ChatScreen*>() != nullptr; }));
    // The screen exists by now, but its messages may not be laid out; the picture is taken after
    // they've had time to settle.
    pumpEvents(200ms);
    grabToPng(root.get(), "narrow_shell_chat_light");
    shell->openDrawer();
    pumpEvents(50ms);
    grabToPng(root.get(), "narrow_shell_chat_drawer_light");
    applyPalette(AppPalette::dark());
    pumpEvents(50ms);
    grabToPng(root.get(), "narrow_shell_chat_drawer_dark");
}

} // namespace
