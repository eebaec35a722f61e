#include "features/chat/screen/chat_screen_fixture.h"

#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "features/chat/ui/selection/message_actions.h"
#include "providers/store_providers.h"
#include "ui/scroll_to_bottom_button.h"

namespace {

using Kind = MessageListModel::RowKind;

QString lastShown(ChatScreen* screen)
{
    const QList<ChatMessage> shown = screen->renderedWindow();
    return shown.isEmpty() ? QString() : shown.last().content();
}

// A long conversation is read a page at a time: the newest messages when it opens, the next
// older page when the list reaches its top.
TEST_F(ChatScreenTest, OnlyTheRenderWindowIsReadAndOlderPagesFollow)
{
    storeMany(200);
    open();
    MessageListModel* model = screen->listModel();
    EXPECT_EQ(model->total(), 200);
    EXPECT_EQ(model->visibleMessages().size(), 20);
    EXPECT_EQ(model->visibleMessages().first().id(), QStringLiteral("m0180"));
    EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toString(), QStringLiteral("加载更早的 180 条"));

    MessageListView* view = screen->listView();
    ASSERT_TRUE(waitUntil([&] { return view->scrollOffset() == view->maxScroll(); }));
    for (const int expected : { 40, 60 }) {
        SCOPED_TRACE(expected);
        const QString firstShown = screen->renderedWindow().first().id();
        // Where it stands once the list is scrolled to its top edge.
        const int topBefore = view->rowTop(model->rowOfMessage(firstShown));
        view->setScrollOffset(0);
        EXPECT_EQ(screen->renderCount(), expected);
        ASSERT_TRUE(waitUntil(
            [&] { return screen->windowSettled() && int(screen->renderedWindow().size()) == expected; }));
        EXPECT_EQ(model->visibleMessages().size(), expected);
        EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toString(),
            QStringLiteral("加载更早的 %1 条").arg(200 - expected));
        // The message that was at the top stays where it was read.
        pumpEvents(std::chrono::milliseconds(30));
        EXPECT_NEAR(view->rowTop(model->rowOfMessage(firstShown)) - view->scrollOffset(), topBefore, 1);
        // Selecting everything takes what is rendered.
        EXPECT_EQ(screen->renderedWindow().first().id(),
            QStringLiteral("m%1").arg(200 - expected, 4, 10, QLatin1Char('0')));
    }
}

// The jump buttons lie over the message list, follow its scrolling and stand clear of the
// multi-select bar while messages are selected.
TEST_F(ChatScreenTest, TheJumpButtonsFollowTheListAndRiseWhileSelecting)
{
    storeMany(40);
    open();
    MessageListView* view = screen->listView();
    ASSERT_TRUE(
        waitUntil([&] { return view->maxScroll() > 600 && view->scrollOffset() == view->maxScroll(); }));
    auto* jump = screen->findChild<ui::ScrollToBottomButton*>();
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->controller(), view->verticalScrollBar());
    EXPECT_FALSE(jump->showsTop());
    EXPECT_FALSE(jump->showsBottom());
    // It covers the list's area.
    EXPECT_EQ(jump->mapTo(screen, QPoint()), view->mapTo(screen, QPoint()));
    EXPECT_EQ(jump->size(), view->size());

    view->setScrollOffset(view->maxScroll() - 100);
    view->setScrollOffset(view->maxScroll() - 300);
    EXPECT_TRUE(jump->showsTop());
    view->setScrollOffset(view->maxScroll() - 250);
    EXPECT_TRUE(jump->showsBottom());
    const int bottomGap = jump->height() - jump->bottomButtonRect().bottom();
    pumpEvents(std::chrono::milliseconds(250));
    grabToPng(root.get(), QStringLiteral("chat_jump_buttons_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("chat_jump_buttons_dark"));
    applyPalette(AppPalette::light());

    screen->messageActions()->toggleSelection(screen->renderedWindow().last());
    EXPECT_EQ(jump->bottomPadding(), 60);
    EXPECT_EQ(jump->height() - jump->bottomButtonRect().bottom() - bottomGap, 60 - 16);
    screen->messageActions()->clearSelection();
    EXPECT_EQ(jump->bottomPadding(), 16);
}

TEST_F(ChatScreenTest, TheWindowFollowsNewEditedAndDeletedMessages)
{
    storeMany(60);
    open();
    MessageListModel* model = screen->listModel();

    // A new message: at the end, the total grows, the window keeps its size.
    store({ message(100, MessageRole::assistant, QStringLiteral("新回复")) });
    ASSERT_TRUE(waitUntil([&] { return lastShown(screen) == QStringLiteral("新回复"); }));
    EXPECT_EQ(model->total(), 61);
    EXPECT_EQ(screen->renderedWindow().size(), 20);

    auto edited = [&](int i, const QString& text) {
        const ChatMessage m = message(
            i, i % 2 ? MessageRole::assistant : MessageRole::user, QStringLiteral("消息 %1").arg(i));
        return m.copyWith(
            { .content = text, .versionVector = m.versionVector().tick(QStringLiteral("dev-test")) });
    };
    // An edit (here arriving by sync) inside the window shows in place.
    store({ edited(55, QStringLiteral("改过的第 55 条")) });
    ASSERT_TRUE(waitUntil([&] {
        const int row = model->rowOfMessage(QStringLiteral("m0055"));
        return row >= 0 && model->messageAt(row).content() == QStringLiteral("改过的第 55 条");
    }));

    // An edit outside the window changes nothing that is shown, and the older page brings it.
    const QList<ChatMessage> before = screen->renderedWindow();
    store({ edited(3, QStringLiteral("很早以前改过的")) });
    pumpEvents(std::chrono::milliseconds(250));
    EXPECT_EQ(model->total(), 61);
    ASSERT_EQ(screen->renderedWindow().size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(screen->renderedWindow().at(i).content(), before.at(i).content());

    // A deletion inside the window lets the next older message in.
    auto messages = await(container->readAsync(messageStoreProvider));
    await(messages->deleteSingle(kConv, QStringLiteral("m0059"), QStringLiteral("dev-test")));
    ASSERT_TRUE(waitUntil([&] { return model->total() == 60; }));
    EXPECT_EQ(model->rowOfMessage(QStringLiteral("m0059")), -1);
    EXPECT_EQ(screen->renderedWindow().first().id(), QStringLiteral("m0040"));
    EXPECT_EQ(screen->renderedWindow().size(), 20);

    // Loading everything reaches the early edit.
    for (int i = 0; i < 3; ++i) {
        screen->listView()->setScrollOffset(0);
        ASSERT_TRUE(waitUntil([&] { return screen->windowSettled(); }));
        pumpEvents(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(screen->renderedWindow().size(), 60);
    EXPECT_EQ(screen->renderedWindow().at(3).content(), QStringLiteral("很早以前改过的"));
}

TEST_F(ChatScreenTest, ShowingFoldedMessagesReadsThemIn)
{
    storeMany(30);
    const QStringList folded = foldMessages(20, 26);
    open();
    MessageListModel* model = screen->listModel();
    EXPECT_EQ(model->total(), 24);
    EXPECT_EQ(screen->renderedWindow().size(), 20);
    for (const ChatMessage& m : screen->renderedWindow())
        EXPECT_FALSE(folded.contains(m.id())) << m.id().toStdString();
    EXPECT_EQ(screen->renderedWindow().first().id(), QStringLiteral("m0004"));

    ASSERT_EQ(model->kindAt(1), Kind::foldBanner);
    Q_EMIT screen->listView()->foldToggleRequested();
    ASSERT_TRUE(waitUntil([&] { return screen->windowSettled() && model->total() == 30; }));
    EXPECT_EQ(screen->renderedWindow().first().id(), QStringLiteral("m0010"));
    EXPECT_EQ(model->rowOfMessage(QStringLiteral("m0022")) >= 0, true);
}

// In a group, the member whose turn it is heads the provisional bubble with the avatar colour
// and the name of its stored bubbles.
TEST_F(ChatScreenTest, TheAnsweringMemberHeadsTheProvisionalBubble)
{
    auto conversations = await(container->readAsync(conversationStoreProvider));
    const QStringList members { QStringLiteral("m-a"), QStringLiteral("m-b") };
    await(conversations->upsert(Conversation::create(members.at(0), QStringLiteral("小北"))));
    await(conversations->upsert(Conversation::create(members.at(1), QString())));
    await(conversations->upsert(Conversation::create(kConv, QStringLiteral("群聊"), true, members)));
    storeMany(2);
    open();
    MessageListView* view = screen->listView();

    struct Case {
        const char* name;
        std::optional<ChatState::Speaker> speaker;
        bool header;
        QString label;
        int colour;
    };
    const Case cases[] = {
        // The member conversation's title wins over the spoken name, as on stored bubbles.
        { "titled member", ChatState::Speaker { members.at(0), QStringLiteral("北北") }, true,
            QStringLiteral("小北"), 1 },
        { "untitled member", ChatState::Speaker { members.at(1), QStringLiteral("老王") }, true,
            QStringLiteral("老王"), 2 },
        { "not a member any more", ChatState::Speaker { QStringLiteral("gone"), QStringLiteral("阿土") },
            true, QStringLiteral("阿土"), 0 },
        { "no speaker", std::nullopt, false, QString(), 0 },
    };
    qreal plainHeight = 0;
    {
        ChatState st;
        st.sending = true;
        st.thinkingPreview = QStringLiteral("正在思考…");
        port->publish(st);
        view->flushLayout();
        plainHeight = view->streamingLayout().bubbleRect().height();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatState st;
        st.sending = true;
        st.thinkingPreview = (c.speaker ? c.speaker->name : QString()) + QStringLiteral(" 正在思考…");
        st.streamingSpeaker = c.speaker;
        port->publish(st);
        view->flushLayout();
        const StreamingLayout& layout = view->streamingLayout();
        ASSERT_EQ(layout.header().has_value(), c.header);
        EXPECT_EQ(layout.headerRect().isEmpty(), !c.header);
        if (!c.header) {
            EXPECT_EQ(layout.bubbleRect().height(), plainHeight);
            continue;
        }
        EXPECT_EQ(layout.header()->label, c.label);
        EXPECT_EQ(layout.header()->colorIndex, c.colour);
        EXPECT_EQ(layout.header()->identityKind, QStringLiteral("group:") + c.speaker->id);
        // The header sits above the reasoning line, inside the bubble.
        EXPECT_GT(layout.bubbleRect().height(), plainHeight);
        EXPECT_TRUE(layout.bubbleRect().contains(layout.headerRect()));
    }
    // The reply is stored: the provisional bubble and its header go.
    port->publish(ChatState {});
    view->flushLayout();
    EXPECT_FALSE(screen->listModel()->streaming().has_value());
}

// A single chat's provisional bubble stays without a header, whatever the state says.
TEST_F(ChatScreenTest, ASingleChatStreamsWithoutAHeader)
{
    storeMany(2);
    open();
    ChatState st;
    st.sending = true;
    st.streamingAnswer = QStringLiteral("你好");
    st.streamingSpeaker = ChatState::Speaker { QStringLiteral("x"), QStringLiteral("某人") };
    port->publish(st);
    screen->listView()->flushLayout();
    EXPECT_FALSE(screen->listView()->streamingLayout().header().has_value());
}

} // namespace
