/*
 * Drives a whole ChatScreen built by the fixture and checks what it shows and what it sends on.
 * Stored messages, folds, the key flag and the render limit are put in place before open(),
 * because the screen is judged by what it finds when it opens. After that a test acts on the
 * widgets or publishes a ChatState through the fixture's port, which stands in for the chat
 * controller and records sends, stops and notice clears. Pending files take another path: they
 * live in a provider of the shared container, keyed by conversation. Effects that arrive through
 * the event loop are awaited with waitUntil; those checked straight after a publish have to be
 * synchronous.
 */
#include "features/chat/screen/chat_screen_fixture.h"

#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "providers/store_providers.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/icon_button.h"
#include "ui/text_area.h"
#include "ui/warning_strip.h"

#include <QPlainTextEdit>
#include <QTest>

namespace {

using Kind = MessageListModel::RowKind;

// Goes through the editor's own key handling, so the Return key takes the route a user's would.
// The text is inserted at the cursor and adds to whatever the field holds. Sending runs
// asynchronously, so callers wait for its outcome instead of checking right after the call.
void typeAndEnter(ChatScreen* screen, const QString& text)
{
    QPlainTextEdit* edit = screen->composer()->field()->editor();
    edit->setFocus();
    edit->insertPlainText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// With nothing stored there is no row at all, not even the one for loading older messages, and
// nothing to scroll.
TEST_F(ChatScreenTest, EmptyConversationShowsTheInvitation)
{
    open();
    EXPECT_EQ(screen->listModel()->rowCount(), 0);
    EXPECT_EQ(screen->listView()->maxScroll(), 0);
    // Grabbing the viewport makes it paint with zero rows. Only the existence of the image is
    // checked, not what it shows.
    const QImage shot = screen->listView()->viewport()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

// The window opens with the newest 20 messages, so 25 stored ones leave 25 - 20 = 5 for the label
// of the first row.
TEST_F(ChatScreenTest, LoadsOlderMessagesFromTheFirstRow)
{
    storeMany(25);
    open();
    MessageListModel* model = screen->listModel();
    ASSERT_EQ(model->kindAt(0), Kind::loadMore);
    EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toString(), QStringLiteral("加载更早的 5 条"));
    // The list opened at its end.
    EXPECT_TRUE(
        waitUntil([&] { return screen->listView()->scrollOffset() == screen->listView()->maxScroll(); }));
    screen->listView()->setScrollOffset(0);
    pumpEvents(std::chrono::milliseconds(30));
    // Once all 25 messages are in, nothing older is left: the loading row must go, and the row
    // count equals the message count.
    EXPECT_TRUE(waitUntil([&] { return model->kindAt(0) == Kind::message && model->rowCount() == 25; }));
}

TEST_F(ChatScreenTest, LoadingOlderKeepsTheReadingPosition)
{
    storeMany(60);
    open();
    MessageListView* view = screen->listView();
    ASSERT_TRUE(waitUntil([&] { return view->scrollOffset() == view->maxScroll(); }));
    // Row 0 is the loading row, so the oldest message shown is at row 1.
    const QString firstShown = screen->listModel()->messageAt(1).id();
    // Row tops are measured from the start of the content. At scroll offset 0 that equals the
    // distance from the viewport's top, which makes this the position to compare with later.
    const int topBefore = view->rowTop(1);
    // Reaching the top edge loads 20 more.
    view->setScrollOffset(0);
    // The limit grows from 20 to 40 within the scroll call itself, while the messages follow
    // later. That is why this line does not wait and the next check does.
    ASSERT_EQ(screen->renderCount(), 40);
    // The older page is read from the store; a slow build takes longer than a fixed pause.
    ASSERT_TRUE(
        waitUntil([&] { return screen->windowSettled() && int(screen->renderedWindow().size()) == 40; }));
    pumpEvents(std::chrono::milliseconds(30));
    // The older page is inserted above, so the message no longer has row 1 and must be found again
    // by its id.
    const int row = screen->listModel()->rowOfMessage(firstShown);
    // Subtracting the offset turns the content position back into a viewport position. One pixel
    // of rounding is allowed.
    EXPECT_NEAR(view->rowTop(row) - view->scrollOffset(), topBefore, 1);
    EXPECT_GT(view->scrollOffset(), 0);
}

// The setting is held between 5 and 500: 3 becomes 5, 1000 becomes 500, and 50 passes unchanged.
// The count is a limit and not the number of messages present, so 8 stored messages are enough
// even for 500.
TEST_F(ChatScreenTest, RenderLimitSettingIsClamped)
{
    struct Case {
        qint64 setting;
        int expected;
    };
    for (const Case c : { Case { 3, 5 }, Case { 1000, 500 }, Case { 50, 50 } }) {
        // Every case gets a fresh fixture. GoogleTest has already called SetUp before the body and
        // calls TearDown once more after it, so both must stand being run twice in a row.
        SetUp();
        // Must be set before open(), like the messages, since the case is about the limit the
        // screen opens with.
        renderLimit = c.setting;
        storeMany(8);
        open();
        EXPECT_TRUE(waitUntil([&] { return screen->renderCount() == c.expected; })) << c.setting;
        TearDown();
    }
}

TEST_F(ChatScreenTest, EnterSendsTheTrimmedTextAndPendingFiles)
{
    open();
    // Published under the conversation's key, the same one the screen uses. These files must go
    // out with the text although nothing in the editor refers to them.
    container->get(draftAttachmentsProvider, kConv)
        ->publish({ DraftAttachment { QStringLiteral("/tmp/a.png"), QStringLiteral("a.png") } });
    bool sendingDuring = false;
    // The flag is sampled from inside the send because it is true only while the send runs. The
    // lambda captures by reference, so the test has to wait for the send before its locals go out
    // of scope.
    port->onSend = [&]() -> QCoro::Task<void> {
        sendingDuring = container->get(sendingInProgressProvider, kConv)->value();
        co_return;
    };
    typeAndEnter(screen, QStringLiteral("  你好  "));
    ASSERT_TRUE(waitUntil([&] { return port->sends.size() == 1; }));
    EXPECT_EQ(port->sends[0].text, QStringLiteral("你好"));
    EXPECT_EQ(port->sends[0].paths, QStringList { QStringLiteral("/tmp/a.png") });
    EXPECT_TRUE(sendingDuring);
    // The flag falls after the port's task has ended, which can be later than the moment the send
    // was recorded.
    EXPECT_TRUE(waitUntil([&] { return !container->get(sendingInProgressProvider, kConv)->value(); }));
    EXPECT_TRUE(screen->composer()->text().isEmpty());
    EXPECT_TRUE(container->get(draftAttachmentsProvider, kConv)->value().isEmpty());
}

// The failure is reported through the published state, not by an exception: the task itself ends
// normally.
TEST_F(ChatScreenTest, FailedSendPutsTextAndFilesBack)
{
    open();
    const DraftAttachment file { QStringLiteral("/tmp/b.txt"), QStringLiteral("b.txt") };
    container->get(draftAttachmentsProvider, kConv)->publish({ file });
    port->onSend = [&]() -> QCoro::Task<void> {
        // Starts from the current state so that only the error changes; a publish replaces the
        // state as a whole.
        ChatState failed = port->state();
        failed.error = QStringLiteral("网络错误");
        port->publish(failed);
        co_return;
    };
    typeAndEnter(screen, QStringLiteral("问题"));
    ASSERT_TRUE(waitUntil([&] { return screen->composer()->text() == QStringLiteral("问题"); }));
    EXPECT_EQ(container->get(draftAttachmentsProvider, kConv)->value(), QList<DraftAttachment> { file });
    EXPECT_EQ(screen->statusBanners()->errorText(), QStringLiteral("网络错误"));
}

// Here the send ends in an exception, with no error state published. Text and files must come back
// all the same, and the sending flag must not stay set, or the conversation would look busy for
// good.
TEST_F(ChatScreenTest, ThrowingSendLosesNothing)
{
    open();
    const DraftAttachment file { QStringLiteral("/tmp/c.txt"), QStringLiteral("c.txt") };
    container->get(draftAttachmentsProvider, kConv)->publish({ file });
    port->onSend = []() -> QCoro::Task<void> {
        throw std::runtime_error("boom");
        // Never reached, but needed: it makes the lambda a coroutine, so the exception is kept in
        // the returned task and surfaces where that is awaited, instead of leaving the call
        // directly.
        co_return;
    };
    typeAndEnter(screen, QStringLiteral("别丢"));
    ASSERT_TRUE(waitUntil([&] { return screen->composer()->text() == QStringLiteral("别丢"); }));
    EXPECT_EQ(container->get(draftAttachmentsProvider, kConv)->value(), QList<DraftAttachment> { file });
    EXPECT_FALSE(container->get(sendingInProgressProvider, kConv)->value());
}

// The key is checked when the user sends, before anything is cleared. The settings are requested
// once, the port sees no send, and the text stays for another try.
TEST_F(ChatScreenTest, WithoutAKeySendingOpensTheSettingsAndKeepsTheText)
{
    keyConfigured = false;
    open();
    EXPECT_TRUE(waitUntil([&] { return screen->apiKeyHint()->isVisible(); }));
    int opened = 0;
    QObject::connect(screen, &ChatScreen::globalSettingsRequested, [&] { ++opened; });
    typeAndEnter(screen, QStringLiteral("你好"));
    ASSERT_TRUE(waitUntil([&] { return opened == 1; }));
    EXPECT_TRUE(port->sends.empty());
    EXPECT_EQ(screen->composer()->text(), QStringLiteral("你好"));
}

// The emptiness check comes before the key check. The setup lacks a key just as in the test above,
// yet no settings request may follow.
TEST_F(ChatScreenTest, EmptyComposerSendsNothingAndChecksNoKey)
{
    keyConfigured = false;
    open();
    int opened = 0;
    QObject::connect(screen, &ChatScreen::globalSettingsRequested, [&] { ++opened; });
    screen->composer()->sendButton()->click();
    // Something that must not happen cannot be waited for, so the event loop gets a fixed time to
    // prove it wrong.
    pumpEvents(std::chrono::milliseconds(30));
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(port->sends.empty());
}

// Files alone are not enough in a group. The attempt ends with a toast, the files stay pending and
// the sending flag is down.
TEST_F(ChatScreenTest, AGroupSendWithoutTextKeepsTheFilesAndSaysWhy)
{
    // The member's conversation is stored first, then the group that names it by id. Both come
    // before open(), so the screen finds a group under its own id.
    auto conversations = await(container->readAsync(conversationStoreProvider));
    await(conversations->upsert(Conversation::create(QStringLiteral("m-a"), QStringLiteral("小北"))));
    await(conversations->upsert(
        Conversation::create(kConv, QStringLiteral("群聊"), true, { QStringLiteral("m-a") })));
    open();
    // Whether this is a group is known from the loaded conversations, so the send is tried only
    // after they have arrived.
    ASSERT_TRUE(waitUntil([&] { return container->read(conversationsProvider)->hasValue(); }));
    pumpEvents(std::chrono::milliseconds(20));
    const DraftAttachment file { QStringLiteral("/tmp/d.png"), QStringLiteral("d.png") };
    container->get(draftAttachmentsProvider, kConv)->publish({ file });

    // Blanks only: trimming leaves no text, while one file is pending.
    typeAndEnter(screen, QStringLiteral("   "));

    ASSERT_TRUE(waitUntil([&] { return AppToast::current() != nullptr; }));
    EXPECT_EQ(AppToast::current()->message(), QStringLiteral("群聊只发送文字，请输入消息内容"));
    EXPECT_TRUE(port->sends.empty());
    EXPECT_EQ(container->get(draftAttachmentsProvider, kConv)->value(), QList<DraftAttachment> { file });
    EXPECT_FALSE(container->get(sendingInProgressProvider, kConv)->value());
    for (const bool dark : { false, true }) {
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        pumpEvents(std::chrono::milliseconds(20));
        grabToPng(root.get(),
            dark ? QStringLiteral("chat_screen_group_files_only_dark")
                 : QStringLiteral("chat_screen_group_files_only_light"));
    }
}

TEST_F(ChatScreenTest, StreamingShowsTheProvisionalBubbleAndStop)
{
    storeMany(3);
    open();
    ChatState st;
    st.sending = true;
    st.thinkingPreview = QStringLiteral("思考中的内容");
    // An empty answer is not the same as none: the optional holds a value here, so the reply
    // counts as begun without any text yet.
    st.streamingAnswer = QString();
    port->publish(st);
    MessageListModel* model = screen->listModel();
    ASSERT_EQ(model->kindAt(model->rowCount() - 1), Kind::streaming);
    EXPECT_TRUE(screen->composer()->stopButton()->isVisible());
    EXPECT_FALSE(screen->composer()->sendButton()->isVisible());
    EXPECT_FALSE(screen->composer()->field()->isEnabled());
    EXPECT_TRUE(screen->statusBanners()->showsProgress());
    st.streamingAnswer = QStringLiteral("第一段");
    port->publish(st);
    // Brings the streaming layout up to date before its text is read; otherwise the check would
    // depend on when the view gets round to it.
    screen->listView()->flushLayout();
    EXPECT_EQ(screen->listView()->streamingLayout().answer(), QStringLiteral("第一段"));
    screen->composer()->stopButton()->click();
    // The click only reaches the port. The screen stays in its streaming look until a state
    // without a running reply is published.
    EXPECT_EQ(port->stops, 1);
    port->publish(ChatState {});
    // The provisional row is gone and the three stored messages remain; they fit the window, so
    // there is no loading row.
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_TRUE(screen->composer()->sendButton()->isVisible());
    EXPECT_TRUE(screen->composer()->field()->isEnabled());
}

// A click changes the controller's state, and the chip's check mark follows it. Both ends are
// checked, so a chip that merely toggles itself would fail.
TEST_F(ChatScreenTest, ChipsFlipTheSwitchesOfTheController)
{
    open();
    ui::Chip* thinking = screen->composer()->thinkingChip();
    thinking->click();
    EXPECT_TRUE(port->state().thinkingEnabled);
    EXPECT_TRUE(thinking->isChecked());
    EXPECT_FALSE(screen->composer()->searchChip()->isChecked());
    // A reply in progress does not block the chips.
    ChatState st = port->state();
    // Added to a copy of the current state, which keeps the thinking switch that was just turned
    // on.
    st.sending = true;
    port->publish(st);
    screen->composer()->searchChip()->click();
    EXPECT_TRUE(port->state().searchEnabled);
    EXPECT_TRUE(screen->composer()->searchChip()->isChecked());
}

TEST_F(ChatScreenTest, BannersShowErrorNoticeAndBudget)
{
    open();
    ChatState st;
    st.error = QStringLiteral("出错了");
    st.notice = QStringLiteral("已关闭联网搜索");
    BudgetReport report;
    report.budgetTokens = 64000;
    report.usedTokens = 1234;
    report.historyCount = 12;
    report.keptCount = 10;
    report.droppedCount = 2;
    st.lastBudget = report;
    port->publish(st);
    EXPECT_EQ(screen->statusBanners()->errorText(), QStringLiteral("出错了"));
    EXPECT_EQ(screen->statusBanners()->noticeText(), QStringLiteral("已关闭联网搜索"));
    EXPECT_TRUE(screen->budgetHint()->isVisible());
    // Compared with the report's own summary, so the wording can change without touching this
    // test.
    EXPECT_EQ(screen->budgetHint()->summary(), report.summary());
    // Dismissing goes through the port, which counts it, and takes away the notice alone: the
    // error has to survive.
    screen->statusBanners()->dismissNotice();
    EXPECT_EQ(port->noticeClears, 1);
    EXPECT_TRUE(screen->statusBanners()->noticeText().isEmpty());
    EXPECT_EQ(screen->statusBanners()->errorText(), QStringLiteral("出错了"));
}

TEST_F(ChatScreenTest, PendingFilesShowOnTheBadge)
{
    open();
    EXPECT_EQ(screen->composer()->attachmentsButton()->toolTip(), QStringLiteral("附件管理（待发送 0 个）"));
    // The badge counts entries, so two files without a display name still make 2. The published
    // list replaces the former one.
    container->get(draftAttachmentsProvider, kConv)
        ->publish(
            { DraftAttachment { QStringLiteral("/x"), {} }, DraftAttachment { QStringLiteral("/y"), {} } });
    EXPECT_EQ(screen->composer()->attachmentsButton()->badge(), 2);
    EXPECT_EQ(screen->composer()->attachmentsButton()->toolTip(), QStringLiteral("附件管理（待发送 2 个）"));
}

TEST_F(ChatScreenTest, JumpRendersEverythingFromTheTargetAndRevealsIt)
{
    storeMany(320);
    open(QStringLiteral("m0019"));
    // Ids run from m0000 to m0319, so everything from m0019 on is 320 - 19 = 301 messages, far
    // beyond the usual 20.
    EXPECT_EQ(screen->renderCount(), 301);
    MessageListView* view = screen->listView();
    const int row = screen->listModel()->rowOfMessage(QStringLiteral("m0019"));
    // A message that is not in the list has row -1, and the position computed from it would be
    // meaningless.
    ASSERT_GE(row, 0);
    // The target goes to 30 % of the viewport height, as far as the list can scroll; it opens at
    // its top, so it stays away from the end.
    const int wanted
        = std::clamp(view->rowTop(row) - int(view->viewport()->height() * 0.3), 0, view->maxScroll());
    EXPECT_TRUE(waitUntil([&] { return view->scrollOffset() == wanted; }));
    // Without this distance from the end, the check below would prove nothing: a list already at
    // its end stays there for other reasons.
    EXPECT_LT(view->scrollOffset(), view->maxScroll());
    // New messages do not pull a jumped-to screen to the end.
    const int offset = view->scrollOffset();
    store({ message(400, MessageRole::user, QStringLiteral("新的")) });
    EXPECT_TRUE(waitUntil([&] { return screen->listModel()->total() == 321; }));
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(view->scrollOffset(), offset);
}

// An unknown id falls back to the normal window of 20 messages.
TEST_F(ChatScreenTest, MissingJumpTargetChangesNothing)
{
    storeMany(30);
    open(QStringLiteral("nope"));
    EXPECT_EQ(screen->renderCount(), 20);
}

TEST_F(ChatScreenTest, FoldedMessagesHideBehindTheBanner)
{
    storeMany(30);
    // The end is exclusive: messages 0 to 5 are folded, which leaves 30 - 6 = 24. That is still
    // more than the 20 shown, so the loading row comes first and the fold banner second.
    foldMessages(0, 6);
    open();
    MessageListModel* model = screen->listModel();
    EXPECT_EQ(model->total(), 24);
    EXPECT_EQ(model->kindAt(0), Kind::loadMore);
    EXPECT_EQ(model->kindAt(1), Kind::foldBanner);
    EXPECT_FALSE(model->showFolded());
}

} // namespace
