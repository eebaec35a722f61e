/*
 * Drives the group member picker from outside: each test seeds conversations, starts the picker
 * coroutine and then works the dialog the way a user would. start() launches run(), and the two
 * share a Picking record through which the coroutine reports back once the dialog has closed.
 * Tests therefore wait on done before they read result. The cases cover which conversations are
 * offered, how rows with one memory code exclude each other, and what comes back when nothing can
 * be offered or a ticked conversation disappears.
 */
#include "features/chat/create/create_fixture.h"

#include "features/chat/ui/create/group_member_picker.h"
#include "features/chat/ui/create/member_picker_dialog.h"
#include "ui/check_box.h"

namespace {

using GroupMemberPickerTest = CreateFixture;

// done separates a picker that returned an empty list from one that is still open, which result
// alone cannot show.
struct Picking {
    QStringList result;
    bool done = false;
};

// The arguments are taken by value so that they live in the coroutine frame across the co_await.
// The shared out also outlives a test that gives up early.
QCoro::Task<void> run(
    QWidget* context, QStringList members, di::ProviderContainer* container, std::shared_ptr<Picking> out)
{
    auto picking = showGroupMemberPicker(context, members, container);
    out->result = co_await std::move(picking);
    // Set after result, so a test that sees done can read the finished list.
    out->done = true;
}

std::shared_ptr<Picking> start(QWidget* context, QStringList members, di::ProviderContainer* container)
{
    auto out = std::make_shared<Picking>();
    // The returned task is dropped on purpose: a QCoro task starts at once, runs to its first
    // suspension and is later resumed from the event loop without anyone holding it.
    run(context, members, container, out);
    return out;
}

// Keeps the order of the candidates, so a comparison checks sorting as well as membership.
QStringList offeredIds(const MemberPickerDialog* picker)
{
    QStringList ids;
    for (const MemberCandidate& c : picker->selection().candidates())
        ids << c.id;
    return ids;
}

TEST_F(GroupMemberPickerTest, OffersOnlyNewRolesAndReturnsTheTickedOnesInOrder)
{
    addConversation(QStringLiteral("member"), QStringLiteral("小北"), 1, 1, QStringLiteral("north"));
    // Trimmed and upper-cased, " NORTH " equals the code of "member", who is already in the group,
    // so this row must not be offered.
    addConversation(QStringLiteral("sameRole"), QStringLiteral("小北二号"), 2, 1, QStringLiteral(" NORTH "));
    addConversation(QStringLiteral("group"), QStringLiteral("AI 群聊 3/1"), 3, 1, std::nullopt, true, true);
    // A new conversation whose only message was deleted is still empty.
    addConversation(QStringLiteral("blank"), QStringLiteral("新对话 3/7"), 4, 1);
    ASSERT_TRUE(await(messages->deleteSingle(
        QStringLiteral("blank"), QStringLiteral("blank-m0"), QStringLiteral("dev-test"))));
    // Also carries a default title, but it still has its message: emptiness is judged by messages
    // and not by the title.
    addConversation(QStringLiteral("talked"), QStringLiteral("新对话"), 5, 1);
    // Has the code of "member" too, but the final false turns memory sync off. The code then does
    // not count, so the row is offered and carries no note.
    addConversation(
        QStringLiteral("syncOff"), QStringLiteral("翻译助手"), 6, 1, QStringLiteral("north"), false);
    addConversation(QStringLiteral("east"), QStringLiteral("小东"), 7, 1, QStringLiteral("east"));

    auto picking = start(root.get(), { QStringLiteral("member") }, container.get());
    auto* picker = openDialog<MemberPickerDialog>();
    ASSERT_NE(picker, nullptr);
    // Newest first: the seeds numbered 7, 6 and 5 are left after the existing member, its double,
    // the group and the blank one drop out.
    EXPECT_EQ(offeredIds(picker),
        (QStringList { QStringLiteral("east"), QStringLiteral("syncOff"), QStringLiteral("talked") }));
    EXPECT_EQ(picker->noteFor(QStringLiteral("east")), QStringLiteral("共享编码（角色编码）：EAST"));
    EXPECT_TRUE(picker->noteFor(QStringLiteral("syncOff")).isEmpty());
    // Ticked against the list order, where "east" comes first, so that the result below proves
    // that ticking order wins.
    picker->checkBoxFor(QStringLiteral("talked"))->click();
    picker->checkBoxFor(QStringLiteral("east"))->click();
    clickButton(QStringLiteral("添加"));
    ASSERT_TRUE(waitUntil([&] { return picking->done; }));
    EXPECT_EQ(picking->result, (QStringList { QStringLiteral("talked"), QStringLiteral("east") }));
    // The picker writes nothing itself.
    EXPECT_EQ(stored(QStringLiteral("member"))->memberIds(), QStringList {});
}

TEST_F(GroupMemberPickerTest, RowsOfOneCodeShutEachOtherOut)
{
    // "ab " and "AB" both normalise to AB, which makes the two rows one role.
    addConversation(QStringLiteral("one"), QStringLiteral("甲"), 1, 1, QStringLiteral("ab "));
    addConversation(QStringLiteral("two"), QStringLiteral("乙"), 2, 1, QStringLiteral("AB"));
    auto picking = start(root.get(), {}, container.get());
    auto* picker = openDialog<MemberPickerDialog>();
    ASSERT_NE(picker, nullptr);
    picker->checkBoxFor(QStringLiteral("one"))->click();
    EXPECT_EQ(picker->noteFor(QStringLiteral("two")), QStringLiteral("与已选会话是同一角色（同记忆库编码）"));
    EXPECT_FALSE(picker->checkBoxFor(QStringLiteral("two"))->isEnabled());
    EXPECT_TRUE(picker->checkBoxFor(QStringLiteral("one"))->isEnabled());
    // Unticking "one" releases the code: "two" becomes clickable again and its note returns from
    // the conflict text to the plain code.
    picker->checkBoxFor(QStringLiteral("one"))->click();
    EXPECT_TRUE(picker->checkBoxFor(QStringLiteral("two"))->isEnabled());
    EXPECT_EQ(picker->noteFor(QStringLiteral("two")), QStringLiteral("共享编码（角色编码）：AB"));
    clickButton(QStringLiteral("取消"));
    ASSERT_TRUE(waitUntil([&] { return picking->done; }));
    EXPECT_TRUE(picking->result.isEmpty());
}

TEST_F(GroupMemberPickerTest, NothingToOfferTellsSo)
{
    addConversation(QStringLiteral("member"), QStringLiteral("小北"), 1);
    addConversation(QStringLiteral("blank"), QStringLiteral("新对话"), 2, 0);
    auto picking = start(root.get(), { QStringLiteral("member") }, container.get());
    // No button is clicked here. With the sole other conversation empty, the picker has to finish
    // by itself and leave a toast.
    ASSERT_TRUE(waitUntil([&] { return picking->done; }));
    EXPECT_TRUE(picking->result.isEmpty());
    EXPECT_EQ(toastText(), QStringLiteral("没有可添加的会话"));
}

TEST_F(GroupMemberPickerTest, ConversationDeletedWhileOpenIsNotAdded)
{
    addConversation(QStringLiteral("a"), QStringLiteral("甲"), 1);
    addConversation(QStringLiteral("b"), QStringLiteral("乙"), 2);
    auto picking = start(root.get(), {}, container.get());
    auto* picker = openDialog<MemberPickerDialog>();
    ASSERT_NE(picker, nullptr);
    picker->toggle(QStringLiteral("a"));
    picker->toggle(QStringLiteral("b"));
    // Deleted after both rows were ticked, so the stale id has to be dropped between the
    // confirmation and the result.
    await(conversations->deleteConversation(QStringLiteral("b")));
    clickButton(QStringLiteral("添加"));
    ASSERT_TRUE(waitUntil([&] { return picking->done; }));
    EXPECT_EQ(picking->result, QStringList { QStringLiteral("a") });
}

} // namespace
