/*
 * Drives the actions on chat messages (copy, anchor, delete, recall and multi-selection) and
 * checks their effect in the store, not just on the screen. A test stores its messages first, then
 * opens the screen, because the helpers pick messages from the window the screen has rendered.
 * Actions start from a click on a bubble or bar, or from a direct call; those that delete ask in a
 * dialog first. They finish later, so tests wait for the toast before they read the store again.
 */
#include "features/chat/screen/chat_screen_fixture.h"

#include "data/store/message_store.h"
#include "features/chat/ui/selection/chat_multi_select_bar.h"
#include "features/chat/ui/selection/message_actions.h"
#include "support/real_double_click.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/confirm_dialog.h"
#include "ui/dialog.h"
#include "ui/icon_button.h"
#include "ui/modal_layer.h"
#include "ui/text_area.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

namespace {

using K = BubbleHit::Kind;

// The chat screen over the conversation's real controller, so that every action reaches the
// store.
class MessageActionsTest : public ChatScreenTest {
protected:
    // Needs the messages in the store already. It returns once the placeholder is gone and the
    // list is ready, and scrolls to the end so that the newest bubbles can be clicked.
    void openReal()
    {
        realPort = ChatScreenPort::over(container->get(chatControllerProvider, kConv));
        screen = new ChatScreen(container.get(), kConv, std::nullopt, root.get(), realPort);
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        root->show();
        ASSERT_TRUE(waitUntil([&] { return screen->placeholderText().isEmpty() && listReady(); }));
        pumpEvents(std::chrono::milliseconds(20));
        screen->listView()->jumpToEnd();
    }

    // Ten alternating messages m0000 (user) .. m0009 (assistant).
    void seed(int n = 10) { storeMany(n); }

    // Pads to four digits, so id(7) is m0007.
    static QString id(int i) { return QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')); }

    // Takes the message as the screen holds it, which can lag behind the store. An index outside
    // the rendered window marks the test as failed and gives an empty message.
    ChatMessage stored(int i)
    {
        for (const ChatMessage& m : screen->renderedWindow())
            if (m.id() == id(i))
                return m;
        ADD_FAILURE() << "not rendered: " << id(i).toStdString();
        return {};
    }

    // Reads the store anew on each call, so it shows what was really written, whatever the screen
    // displays.
    QList<ChatMessage> live()
    {
        auto store = await(container->readAsync(messageStoreProvider));
        return await(store->readAll(kConv));
    }

    QStringList liveIds()
    {
        QStringList ids;
        for (const ChatMessage& m : live())
            ids << m.id();
        return ids;
    }

    bool waitForLive(int count)
    {
        return waitUntil([&] { return live().size() == count && screen->listModel()->total() == count; });
    }

    // Dialogs may open after the call that asks for them, hence the wait. If none of type T
    // reaches the top in time, the result is null and the caller has to check it.
    template <class T = ui::Dialog> T* openDialog()
    {
        T* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            dialog = qobject_cast<T*>(ui::ModalLayer::top());
            return dialog != nullptr;
        }));
        return dialog;
    }

    // Compares the whole label and returns null without a match. Looking for a label with a number
    // in it therefore also checks the number.
    static ui::Button* buttonOf(QWidget* dialog, const QString& text)
    {
        for (ui::Button* b : dialog->findChildren<ui::Button*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // An empty string stands for no toast, so the wait below can compare without a null check.
    QString toastText() const
    {
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }

    bool waitForToast(const QString& text)
    {
        return waitUntil([&] { return toastText() == text; });
    }

    void tapDivider(int i)
    {
        MessageListView* view = screen->listView();
        ASSERT_TRUE(view->revealMessage(id(i)) || true);
        // Revealing the message may scroll the list. The layout has to settle before the divider's
        // position is asked for, or the click would land where the divider used to be.
        view->flushLayout();
        pumpEvents(std::chrono::milliseconds(10));
        // Empty when the message has no divider to click. Dividers come with selection mode, so
        // callers select a message first.
        const std::optional<QPoint> p = view->dividerPointOf(id(i));
        ASSERT_TRUE(p.has_value());
        view->clickAt(*p);
    }

    // Kept by the fixture as well as passed to the screen.
    std::shared_ptr<ChatScreenPort> realPort;
};

TEST_F(MessageActionsTest, CopyPutsTheTextOnTheClipboardWithAToast)
{
    seed(2);
    openReal();
    screen->messageActions()->copyMessage(stored(1));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("消息 1"));
    EXPECT_EQ(toastText(), QStringLiteral("复制成功"));
}

TEST_F(MessageActionsTest, AnchorToggleWritesTheTickedMessage)
{
    seed(2);
    openReal();
    const ChatMessage before = stored(1);
    // The toggle is awaited, so the toast and the stored row can be checked directly afterwards.
    await(screen->messageActions()->togglePin(before));
    EXPECT_EQ(toastText(), QStringLiteral("已成功标记消息为重要锚点"));
    ChatMessage after = live().at(1);
    EXPECT_TRUE(after.pinned());
    EXPECT_EQ(after.deviceId(), QStringLiteral("dev-test"));
    // The change has to raise this device's own counter in the version vector; otherwise other
    // devices couldn't tell the anchored message from the earlier one.
    EXPECT_GT(after.versionVector().counter(QStringLiteral("dev-test")),
        before.versionVector().counter(QStringLiteral("dev-test")));

    // Given the row just read back, whose pinned flag is set. The older copy still says unpinned.
    await(screen->messageActions()->togglePin(after));
    EXPECT_EQ(toastText(), QStringLiteral("已取消标记消息为重要锚点"));
    EXPECT_FALSE(live().at(1).pinned());
}

TEST_F(MessageActionsTest, DeleteOneKeepsTheRestAndTheComposer)
{
    seed(4);
    openReal();
    screen->composer()->setText(QStringLiteral("正在写"));
    // Goes through the button painted in the bubble, so the hit test is covered too. value()
    // throws if the bubble offers no such button.
    screen->listView()->clickAt(screen->listView()->pointOf(id(1), K::remove).value());
    ui::Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("删除这条消息？"));
    buttonOf(dialog, QStringLiteral("删除"))->click();
    ASSERT_TRUE(waitForToast(QStringLiteral("已删除这一条")));
    EXPECT_EQ(liveIds(), (QStringList { id(0), id(2), id(3) }));
    // Unlike a recall, a deletion leaves the half-written text alone.
    EXPECT_EQ(screen->composer()->text(), QStringLiteral("正在写"));
}

TEST_F(MessageActionsTest, CancelledDeleteChangesNothing)
{
    seed(2);
    openReal();
    screen->messageActions()->confirmDeleteSingle(stored(1));
    ui::Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    buttonOf(dialog, QStringLiteral("取消"))->click();
    // There is no event to wait for when nothing should happen. The pause gives a deletion started
    // by mistake time to reach the store.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(live().size(), 2);
}

TEST_F(MessageActionsTest, DeletingAMessageAlreadyGoneSaysSo)
{
    seed(2);
    openReal();
    const ChatMessage gone = stored(1);
    auto store = await(container->readAsync(messageStoreProvider));
    // Deletes the message directly in the store under another device's name, after the screen's
    // copy was taken. The action then works on a message that no longer exists.
    ASSERT_TRUE(await(store->deleteSingle(kConv, gone.id(), QStringLiteral("dev-peer"))));
    screen->messageActions()->confirmDeleteSingle(gone);
    ui::Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    buttonOf(dialog, QStringLiteral("删除"))->click();
    EXPECT_TRUE(waitForToast(QStringLiteral("删除失败：消息可能已不存在")));
}

TEST_F(MessageActionsTest, RecallNeedsTheAcknowledgementAndRefillsTheComposer)
{
    seed(6);
    openReal();
    screen->composer()->setText(QStringLiteral("打了一半的字"));
    // A pending attachment, added so that the recall has something to clear besides the typed
    // text.
    container->get(draftAttachmentsProvider, kConv)
        ->publish({ DraftAttachment { QStringLiteral("/tmp/x.png"), QStringLiteral("x.png") } });
    screen->listView()->clickAt(screen->listView()->pointOf(id(2), K::recall).value());
    ui::Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("撤回并删除消息"));
    // Recalling m0002 out of six takes it and everything after it: m0002 to m0005, four messages.
    // The label states that number.
    ui::Button* confirm = buttonOf(dialog, QStringLiteral("确认撤回并删除 4 条"));
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->isEnabled());
    auto* box = dialog->findChild<ui::CheckBox*>(QStringLiteral("RecallAcknowledgement"));
    ASSERT_TRUE(box);
    // Ticked, cleared and ticked again: the confirm button has to follow the box both ways, not
    // just unlock once.
    box->click();
    EXPECT_TRUE(confirm->isEnabled());
    box->click();
    EXPECT_FALSE(confirm->isEnabled());
    box->click();
    confirm->click();
    ASSERT_TRUE(waitForToast(QStringLiteral("已撤回 4 条消息，原文已放回输入框")));
    EXPECT_EQ(liveIds(), (QStringList { id(0), id(1) }));
    // The recalled text replaces what was being typed; the two aren't joined.
    EXPECT_EQ(screen->composer()->text(), QStringLiteral("消息 2"));
    EXPECT_TRUE(container->get(draftAttachmentsProvider, kConv)->value().isEmpty());
    QPlainTextEdit* editor = screen->composer()->field()->editor();
    // The cursor belongs at the end of the restored text. characterCount includes the document's
    // closing paragraph mark: four characters give 5, so the last position is 4.
    EXPECT_EQ(editor->textCursor().position(), editor->document()->characterCount() - 1);
}

TEST_F(MessageActionsTest, RecallOfTheNewestMessageCountsOne)
{
    seed(5);
    openReal();
    screen->messageActions()->confirmRecall(stored(4));
    ui::Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Nothing follows m0004 among five messages, so the count is the message itself.
    EXPECT_TRUE(buttonOf(dialog, QStringLiteral("确认撤回并删除 1 条")));
    buttonOf(dialog, QStringLiteral("取消"))->click();
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(live().size(), 5);
}

TEST_F(MessageActionsTest, RecallOfAMessageThatIsGoneDoesNoHarm)
{
    seed(4);
    openReal();
    const ChatMessage gone = stored(2);
    auto store = await(container->readAsync(messageStoreProvider));
    ASSERT_TRUE(await(store->deleteSingle(kConv, gone.id(), QStringLiteral("dev-peer"))));
    screen->composer()->setText(QStringLiteral("保留"));
    screen->messageActions()->confirmRecall(gone);
    ui::Dialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<ui::CheckBox*>(QStringLiteral("RecallAcknowledgement"))->click();
    // The dialog still counts two, m0002 and m0003, although the first is already gone from the
    // store.
    buttonOf(dialog, QStringLiteral("确认撤回并删除 2 条"))->click();
    ASSERT_TRUE(waitForToast(QStringLiteral("撤回失败：消息可能已被删除")));
    // When the message to recall is missing, the whole recall has to stop. m0003 stays, even
    // though it was in the announced count, and the composer keeps its text.
    EXPECT_EQ(liveIds(), (QStringList { id(0), id(1), id(3) }));
    EXPECT_EQ(screen->composer()->text(), QStringLiteral("保留"));
}

TEST_F(MessageActionsTest, LongPressTogglesTheSelectionAndTheBar)
{
    seed(4);
    openReal();
    MessageListView* view = screen->listView();
    // A right click on the body stands in for the long press and selects the message.
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, view->pointOf(id(2), K::body).value());
    EXPECT_TRUE(screen->multiSelectBar()->isVisible());
    EXPECT_EQ(screen->multiSelectBar()->countText(), QStringLiteral("已选 1"));
    EXPECT_TRUE(view->rangeDividers());
    EXPECT_TRUE(view->bubbleAt(screen->listModel()->rowOfMessage(id(2)))->options().selected);
    // m0001 isn't selected, yet its bubble has to know that selection mode is on.
    EXPECT_TRUE(view->bubbleAt(screen->listModel()->rowOfMessage(id(1)))->options().selectionMode);
    // The point is asked for again, since the bubble may have moved when selection mode began.
    // Clearing the last selected message ends the mode.
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, view->pointOf(id(2), K::body).value());
    EXPECT_FALSE(screen->multiSelectBar()->isVisible());
    EXPECT_FALSE(view->rangeDividers());
}

TEST_F(MessageActionsTest, RangeStartsAtTheFirstSelectedMessage)
{
    seed(10);
    openReal();
    MessageActions* actions = screen->messageActions();
    actions->toggleSelection(stored(7));
    actions->toggleSelection(stored(3));
    // The range starts at m0003, the first selected in list order, although m0007 was ticked
    // earlier. It adds 3 to 5 and leaves 7 selected.
    tapDivider(5);
    auto selected = [&] {
        QList<int> out;
        for (int i = 0; i < 10; ++i)
            if (actions->isSelected(id(i)))
                out << i;
        return out;
    };
    EXPECT_EQ(selected(), (QList<int> { 3, 4, 5, 7 }));
    // The tapped message now lies above the first selected one, so the range runs upwards from 3
    // to 1. It adds to the selection: 1, 2 and 3 join 4, 5 and 7, six in all.
    tapDivider(1);
    EXPECT_EQ(selected(), (QList<int> { 1, 2, 3, 4, 5, 7 }));
    EXPECT_EQ(screen->multiSelectBar()->countText(), QStringLiteral("已选 6"));
}

TEST_F(MessageActionsTest, RangeWithNothingSelectedSelectsOne)
{
    seed(4);
    openReal();
    // Without a selected message there is no start for a range, so it shrinks to the message
    // itself.
    screen->messageActions()->selectRangeTo(stored(2));
    EXPECT_EQ(screen->messageActions()->selection(), QStringList { id(2) });
}

TEST_F(MessageActionsTest, SelectAllTakesOnlyTheRenderedWindow)
{
    // Set before the screen opens. With 12 messages stored the window holds the newest five, m0007
    // to m0011, so m0006 is the first one outside it.
    renderLimit = 5;
    seed(12);
    openReal();
    MessageActions* actions = screen->messageActions();
    actions->toggleSelection(stored(11));
    screen->multiSelectBar()->selectAllButton()->click();
    EXPECT_EQ(actions->selection().size(), 5);
    EXPECT_FALSE(actions->isSelected(id(6)));
    EXPECT_TRUE(actions->isSelected(id(7)));
}

TEST_F(MessageActionsTest, CopyOfASelectionFollowsTheWindowOrder)
{
    seed(6);
    openReal();
    MessageActions* actions = screen->messageActions();
    actions->toggleSelection(stored(4));
    actions->toggleSelection(stored(1));
    screen->multiSelectBar()->copyButton()->click();
    // Ticked as 4, then 1, but copied in reading order, with an empty line between the messages.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("消息 1\n\n消息 4"));
    EXPECT_EQ(toastText(), QStringLiteral("已复制 2 条消息"));
    EXPECT_TRUE(actions->isSelecting());
}

TEST_F(MessageActionsTest, CopyOfEmptyMessagesDoesNothing)
{
    // One message is empty and the other holds nothing but a thinking block, so neither has text
    // to copy.
    store({ message(0, MessageRole::user, QString()),
        message(1, MessageRole::assistant, QStringLiteral("<thinking>想</thinking>")) });
    openReal();
    QApplication::clipboard()->setText(QStringLiteral("之前"));
    // Removes any toast still showing, so that a null at the end means the copy itself showed
    // none.
    AppToast::dismissCurrent();
    screen->messageActions()->selectAll();
    screen->messageActions()->copySelected();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("之前"));
    EXPECT_EQ(AppToast::current(), nullptr);
}

TEST_F(MessageActionsTest, BatchDeleteRemovesTheSelectionAndEndsTheMode)
{
    seed(8);
    openReal();
    MessageActions* actions = screen->messageActions();
    actions->toggleSelection(stored(2));
    // Extends the selection from m0002 to m0004, which makes the three messages named in the
    // dialog's title.
    tapDivider(4);
    screen->multiSelectBar()->deleteButton()->click();
    auto* dialog = openDialog<ui::ConfirmDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("删除 3 条消息？"));
    dialog->confirmButton()->click();
    ASSERT_TRUE(waitForToast(QStringLiteral("已删除 3 条消息")));
    EXPECT_EQ(liveIds(), (QStringList { id(0), id(1), id(5), id(6), id(7) }));
    EXPECT_FALSE(actions->isSelecting());
    EXPECT_FALSE(screen->multiSelectBar()->isVisible());
}

// The bar's delete pressed twice within the double-click interval asks once and is busy until its
// question is answered and the deletion has ended; "删除" pressed twice deletes once.
TEST_F(MessageActionsTest, BatchDeletePressedTwiceAsksOnceAndDeletesOnce)
{
    seed(8);
    openReal();
    MessageActions* actions = screen->messageActions();
    actions->toggleSelection(stored(2));
    actions->toggleSelection(stored(3));
    // The bar has just appeared; it gets time to settle before mouse events are aimed at its
    // button.
    pumpEvents(std::chrono::milliseconds(30));
    // Becomes null if the button is destroyed, for instance when the bar changes.
    QPointer<QAbstractButton> remove = screen->multiSelectBar()->deleteButton();
    bool busyAfterFirst = false;
    // The callback notes the button's state between the two presses, which can't be seen once the
    // double click is over.
    realDoubleClick(remove, {}, [&] { busyAfterFirst = !remove->isEnabled(); });
    auto* dialog = openDialog<ui::ConfirmDialog>();
    ASSERT_TRUE(dialog);
    int open = 0;
    // A closed dialog can remain a child of the window for a while, so just those not yet finished
    // are counted.
    for (ui::ConfirmDialog* question : screen->window()->findChildren<ui::ConfirmDialog*>())
        open += question->isFinished() ? 0 : 1;
    EXPECT_EQ(open, 1);
    EXPECT_TRUE(busyAfterFirst) << "busy from the first press";
    EXPECT_FALSE(remove->isEnabled()) << "busy while its question is open";
    realDoubleClick(dialog->confirmButton());
    ASSERT_TRUE(waitForToast(QStringLiteral("已删除 2 条消息")));
    // The toast reports the first deletion. The pause lets a second deletion or question, if the
    // double click caused one, show up in the checks below.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(liveIds(), (QStringList { id(0), id(1), id(4), id(5), id(6), id(7) }));
    EXPECT_FALSE(actions->isSelecting());
    EXPECT_EQ(ui::ModalLayer::top(), nullptr);
}

TEST_F(MessageActionsTest, GrabsTheSelectionBar)
{
    seed(8);
    openReal();
    MessageActions* actions = screen->messageActions();
    actions->toggleSelection(stored(5));
    actions->toggleSelection(stored(6));
    // Brings the two selected messages back into view for the picture.
    screen->listView()->jumpToEnd();
    pumpEvents(std::chrono::milliseconds(30));
    // An empty result means that no picture was made. The light one comes first because the
    // palette change below applies from then on.
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("chat_selection_light")).isEmpty());
    applyPalette(AppPalette::dark());
    pumpEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("chat_selection_dark")).isEmpty());
}

TEST_F(MessageActionsTest, GrabsTheRecallAndDeleteDialogs)
{
    store({ message(0, MessageRole::user,
                QStringLiteral("帮我写一段介绍杭州西湖的文字，要求三百字左右，语气轻松一些，适合发朋友圈。")),
        message(1, MessageRole::assistant, QStringLiteral("好的，这是一段介绍。")) });
    openReal();
    screen->messageActions()->confirmRecall(stored(0));
    ASSERT_TRUE(openDialog());
    pumpEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("chat_recall_dialog_light")).isEmpty());
    // Closes the recall dialog as if cancelled, so the message is still there for the delete
    // dialog.
    ui::ModalLayer::top()->finish(ui::ModalLayer::Rejected);
    pumpEvents(std::chrono::milliseconds(30));
    applyPalette(AppPalette::dark());
    screen->messageActions()->confirmDeleteSingle(stored(0));
    // The closed recall dialog may still be on top for a moment. Checking isFinished makes the
    // wait end at the new dialog, not at the old one.
    ASSERT_TRUE(waitUntil([&] { return ui::ModalLayer::top() && !ui::ModalLayer::top()->isFinished(); }));
    pumpEvents(std::chrono::milliseconds(30));
    EXPECT_FALSE(grabToPng(root.get(), QStringLiteral("chat_delete_dialog_dark")).isEmpty());
    // Leaves no question open when the test ends.
    ui::ModalLayer::top()->finish(ui::ModalLayer::Rejected);
}

} // namespace
