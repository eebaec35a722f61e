/*
 * Runs the path from the shell's new-conversation button to a selected group, with real dialogs
 * and stores but an empty widget as chat pane. The button opens a dialog, the group choice leads
 * to the member picker, and confirming there creates the conversation that the shell then selects.
 */
#include "features/chat/create/create_fixture.h"

#include "features/chat/ui/create/member_picker_dialog.h"
#include "shell/shell_hooks.h"
#include "shell/shell_wiring.h"
#include "shell/windows_shell.h"
#include "ui/icon_button.h"

namespace {

class ShellNewConversationTest : public CreateFixture {
protected:
    void SetUp() override
    {
        // Has to come first, because makeShellHooks() takes the container that the base fixture
        // sets up.
        CreateFixture::SetUp();
        hooks = makeShellHooks(container.get());
        // The chat pane is not what is tested here.
        hooks.chatPane = [](const QString&, const QString&, QWidget* parent) { return new QWidget(parent); };
    }

    ShellHooks hooks;
};

// "新建会话" on the rail asks first, then selects what it made.
TEST_F(ShellNewConversationTest, TheNewButtonCreatesAGroupAndSelectsIt)
{
    addConversation(QStringLiteral("a"), QStringLiteral("小北"), 1);
    addConversation(QStringLiteral("b"), QStringLiteral("小南"), 2);
    auto* shell = new WindowsShell(container.get(), hooks, root.get());
    shell->setGeometry(root->rect());
    shell->show();
    // The shell selects a conversation on its own after loading. Waiting for it gives the later
    // comparison a settled starting id.
    ASSERT_TRUE(waitUntil([&] { return !shell->selectedId().isEmpty(); }));
    const QString before = shell->selectedId();

    shell->newButton()->click();
    ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
    clickButton(QStringLiteral("AI 群聊"));
    auto* picker = openDialog<MemberPickerDialog>();
    ASSERT_NE(picker, nullptr);
    // Ticked b before a, and the stored member list is expected in that same order.
    picker->toggle(QStringLiteral("b"));
    picker->toggle(QStringLiteral("a"));
    clickButton(QStringLiteral("创建群聊"));
    // The selection may pass through an empty id on the way, so a change alone is not enough to
    // look up the new group.
    ASSERT_TRUE(waitUntil([&] { return shell->selectedId() != before && !shell->selectedId().isEmpty(); }));
    const std::optional<Conversation> group = stored(shell->selectedId());
    ASSERT_TRUE(group.has_value());
    EXPECT_TRUE(group->isGroup());
    EXPECT_EQ(group->memberIds(), (QStringList { QStringLiteral("b"), QStringLiteral("a") }));
}

} // namespace
