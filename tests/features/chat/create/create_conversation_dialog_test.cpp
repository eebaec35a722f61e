/*
 * Plays the whole flow for creating a conversation, from the first choice to the stored rows.
 * `start` launches the flow as a coroutine, the test answers its dialogs by clicking buttons,
 * waits for `done`, and then reads the result and the store. The order is fixed: a dialog must
 * have been seen open before a button is clicked, and the result means nothing until `done` is
 * set. Conversations, clock and default model come from `CreateFixture`.
 */
#include "features/chat/create/create_fixture.h"

#include "ai/model_catalog.h"
#include "features/chat/ui/create/create_conversation_dialog.h"
#include "features/chat/ui/create/member_picker_dialog.h"
#include "ui/check_box.h"

namespace {

using CreateConversationDialogTest = CreateFixture;

// Runs the flow in the background; the test answers its dialogs.
struct Running {
    // Empty both while the flow runs and after it was cancelled, so a test has to look at `done`
    // first to tell the two apart.
    std::optional<QString> result;
    bool done = false;
};

// `out` is taken by value, so the coroutine frame holds a share of it and can still write the
// result if the test has returned early from a failed assertion.
QCoro::Task<void> run(QWidget* context, di::ProviderContainer* container, std::shared_ptr<Running> out)
{
    auto asking = showCreateConversationDialog(context, container);
    out->result = co_await std::move(asking);
    // Set last, after the result, since the tests wait on this flag and then read the other field.
    out->done = true;
}

std::shared_ptr<Running> start(QWidget* context, di::ProviderContainer* container)
{
    auto out = std::make_shared<Running>();
    // The task is not awaited: waiting here would block the test that has to answer the dialogs.
    // The end is reported through `out` alone.
    run(context, container, out);
    return out;
}

TEST_F(CreateConversationDialogTest, SingleConversationIsStoredWithoutSettings)
{
    auto running = start(root.get(), container.get());
    auto* dialog = openDialog<ui::Dialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("新建会话"));
    clickButton(QStringLiteral("单会话"));
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    ASSERT_TRUE(running->result.has_value());

    const std::optional<Conversation> created = stored(*running->result);
    ASSERT_TRUE(created.has_value());
    // The date in the title comes from the fixture's clock, which stands on the seventh of March.
    EXPECT_EQ(created->title(), QStringLiteral("新对话 3/7"));
    EXPECT_FALSE(created->isGroup());
    EXPECT_TRUE(created->memberIds().isEmpty());
    // A plain conversation must not leave a settings row behind; a group does get one, as the
    // group test below checks.
    EXPECT_TRUE(await(conversations->readAllSettings()).isEmpty());
}

TEST_F(CreateConversationDialogTest, CancelCreatesNothing)
{
    auto running = start(root.get(), container.get());
    ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
    clickButton(QStringLiteral("取消"));
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_FALSE(running->result.has_value());
    // Looks at the store as well as the result, since a conversation could be written and its id
    // still not returned.
    EXPECT_TRUE(await(conversations->watchAllStreamSource()).isEmpty());
}

TEST_F(CreateConversationDialogTest, GroupTakesTheTickedMembersInTickingOrderAndTheModelWindow)
{
    addConversation(QStringLiteral("a"), QStringLiteral("小北"), 1);
    addConversation(QStringLiteral("b"), QStringLiteral("小南"), 2);
    addConversation(QStringLiteral("c"), QStringLiteral("翻译助手"), 3);
    auto running = start(root.get(), container.get());
    ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
    clickButton(QStringLiteral("AI 群聊"));
    auto* picker = openDialog<MemberPickerDialog>();
    ASSERT_NE(picker, nullptr);
    // Most recently updated first.
    QStringList offered;
    // The fixture's third argument sets the update time, so c with 3 comes first and a with 1
    // last.
    for (const MemberCandidate& c : picker->selection().candidates())
        offered << c.id;
    EXPECT_EQ(offered, (QStringList { QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a") }));
    // Ticking a before c goes against the offered order c, b, a. Only so does the expected member
    // list a, c show that the order of ticking is kept.
    picker->checkBoxFor(QStringLiteral("a"))->click();
    picker->checkBoxFor(QStringLiteral("c"))->click();
    clickButton(QStringLiteral("创建群聊"));
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    ASSERT_TRUE(running->result.has_value());

    const std::optional<Conversation> group = stored(*running->result);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->title(), QStringLiteral("AI 群聊 3/7"));
    EXPECT_TRUE(group->isGroup());
    EXPECT_EQ(group->memberIds(), (QStringList { QStringLiteral("a"), QStringLiteral("c") }));
    const QList<ConversationSettings> rows = await(conversations->readAllSettings());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].conversationId(), *running->result);
    // The limit is taken from the catalog entry of the fixture's default model, so the test does
    // not break when that entry's number changes.
    EXPECT_EQ(rows[0].contextLimit(), ModelCatalog::find(QStringLiteral("deepseek-chat"))->contextWindow);
    ASSERT_TRUE(rows[0].updatedAt().has_value());
    // An exact comparison works because the manual clock does not move between the write and this
    // check.
    EXPECT_EQ(*rows[0].updatedAt(), Clock::instance().nowUtc());
}

TEST_F(CreateConversationDialogTest, UnknownDefaultModelGivesTheLargeWindow)
{
    // Must be set before the flow starts, because the fixture's provider hands out whatever the
    // field holds when it is run.
    defaultModel = QStringLiteral("my-own-model");
    addConversation(QStringLiteral("a"), QStringLiteral("小北"), 1);
    addConversation(QStringLiteral("b"), QStringLiteral("小南"), 2);
    auto running = start(root.get(), container.get());
    ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
    clickButton(QStringLiteral("AI 群聊"));
    auto* picker = openDialog<MemberPickerDialog>();
    ASSERT_NE(picker, nullptr);
    // One tick is enough to create a group. The minimum of two applies to the conversations on
    // offer, not to those chosen.
    picker->toggle(QStringLiteral("b"));
    clickButton(QStringLiteral("创建群聊"));
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    ASSERT_TRUE(running->result.has_value());
    EXPECT_EQ(await(conversations->getSettings(*running->result)).contextLimit(), 256000);
}

TEST_F(CreateConversationDialogTest, NothingTickedOrCancelledCreatesNothing)
{
    addConversation(QStringLiteral("a"), QStringLiteral("小北"), 1);
    addConversation(QStringLiteral("b"), QStringLiteral("小南"), 2);
    // Both ways out run against the same store, which works because neither may add anything; the
    // count of 2 at the end covers both rounds.
    for (const QString& button : { QStringLiteral("创建群聊"), QStringLiteral("取消") }) {
        auto running = start(root.get(), container.get());
        ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
        clickButton(QStringLiteral("AI 群聊"));
        auto* picker = openDialog<MemberPickerDialog>();
        ASSERT_NE(picker, nullptr);
        // Cancelling is tried with a member ticked, so that the empty result is due to the button
        // and not to an empty selection.
        if (button == QStringLiteral("取消"))
            picker->toggle(QStringLiteral("a"));
        // Removes the toast of the previous round; otherwise the cancel round would read the
        // message left by the confirm round.
        AppToast::dismissCurrent();
        clickButton(button);
        ASSERT_TRUE(waitUntil([&] { return running->done; }));
        EXPECT_FALSE(running->result.has_value()) << button.toStdString();
        // Confirming with nobody ticked says why nothing appeared; cancelling says nothing.
        EXPECT_EQ(toastText(),
            button == QStringLiteral("创建群聊") ? QStringLiteral("未勾选成员，群聊未创建") : QString())
            << button.toStdString();
        if (button == QStringLiteral("创建群聊")) {
            grabToPng(root.get(), QStringLiteral("group_nobody_ticked_light"));
            applyPalette(AppPalette::dark());
            grabToPng(root.get(), QStringLiteral("group_nobody_ticked_dark"));
            // Back to light, so the cancel round runs under the palette the fixture set up.
            applyPalette(AppPalette::light());
        }
        // Lets pending events of the closed dialogs run before the next round opens its own.
        pumpEvents(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(await(conversations->watchAllStreamSource()).size(), 2);
}

TEST_F(CreateConversationDialogTest, FewerThanTwoCandidatesTellsWhyAndCreatesNothing)
{
    addConversation(QStringLiteral("a"), QStringLiteral("小北"), 1);
    // Neither an empty new conversation nor a group counts.
    addConversation(QStringLiteral("n"), QStringLiteral("新对话 3/7"), 2, 0);
    // A group with a live message, so being a group is the only thing that rules it out. The
    // arguments before the last one are there just to reach it: sync has no effect without a code.
    addConversation(QStringLiteral("g"), QStringLiteral("AI 群聊 3/1"), 3, 1, std::nullopt, true, true);
    auto running = start(root.get(), container.get());
    ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
    clickButton(QStringLiteral("AI 群聊"));
    // No member dialog is answered here: the flow has to end by itself right after the choice.
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_FALSE(running->result.has_value());
    EXPECT_EQ(toastText(), QStringLiteral("至少需要两个已有会话才能组建群聊（先和每个人聊几句）"));
    EXPECT_EQ(await(conversations->watchAllStreamSource()).size(), 3);
}

TEST_F(CreateConversationDialogTest, MemberDeletedWhileTheDialogIsOpenDoesNotJoin)
{
    addConversation(QStringLiteral("a"), QStringLiteral("小北"), 1);
    addConversation(QStringLiteral("b"), QStringLiteral("小南"), 2);
    auto running = start(root.get(), container.get());
    ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
    clickButton(QStringLiteral("AI 群聊"));
    auto* picker = openDialog<MemberPickerDialog>();
    ASSERT_NE(picker, nullptr);
    picker->toggle(QStringLiteral("a"));
    picker->toggle(QStringLiteral("b"));
    // Deleted after it was ticked, so the picker's selection still names it. The flow therefore
    // has to compare the ticks with the store when it creates the group, and carries on with the
    // one member left.
    await(conversations->deleteConversation(QStringLiteral("a")));
    clickButton(QStringLiteral("创建群聊"));
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    ASSERT_TRUE(running->result.has_value());
    EXPECT_EQ(stored(*running->result)->memberIds(), QStringList { QStringLiteral("b") });
}

} // namespace
