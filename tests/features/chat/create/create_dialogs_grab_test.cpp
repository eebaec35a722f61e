/*
 * Takes pictures of the two creation dialogs in the light and the dark palette. Each round runs
 * the real flow up to the member dialog, grabs both steps and then cancels, so the conversations
 * stored at the start serve both rounds unchanged.
 */
#include "features/chat/create/create_fixture.h"

#include "features/chat/ui/create/create_conversation_dialog.h"
#include "features/chat/ui/create/member_picker_dialog.h"

#include <QFileInfo>

namespace {

using CreateDialogsGrabTest = CreateFixture;

// Only the end of the flow matters here, so its result is dropped and a shared flag is set.
QCoro::Task<void> run(QWidget* context, di::ProviderContainer* container, std::shared_ptr<bool> done)
{
    auto asking = showCreateConversationDialog(context, container);
    co_await std::move(asking);
    *done = true;
}

// The choice and the member dialog in both palettes, for a look.
TEST_F(CreateDialogsGrabTest, GrabsTheChoiceAndTheMemberDialog)
{
    addConversation(QStringLiteral("a"), QStringLiteral("小北"), 1, 1, QStringLiteral("north"));
    // The code differs from the one above only in case, and the title shares its beginning.
    addConversation(QStringLiteral("b"), QStringLiteral("小北（工作号）"), 2, 1, QStringLiteral("NORTH"));
    addConversation(QStringLiteral("c"), QStringLiteral("翻译助手"), 3);
    addConversation(QStringLiteral("d"),
        QStringLiteral("一个名字特别长的会话标题，用来看看在窄小的对话框里会不会被省略号截断而不是换行"), 4,
        1, QStringLiteral("long"));
    addConversation(QStringLiteral("e"), QStringLiteral("数学老师"), 5);
    for (const bool dark : { false, true }) {
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        auto done = std::make_shared<bool>(false);
        run(root.get(), container.get(), done);
        ASSERT_NE(openDialog<ui::Dialog>(), nullptr);
        // Gives the dialog time to settle before it is grabbed.
        pumpEvents(std::chrono::milliseconds(20));
        // Proves only that a picture was written; how it looks is left to the eye.
        EXPECT_TRUE(
            QFileInfo::exists(grabToPng(root.get(), QStringLiteral("create_conversation_dialog") + suffix)));
        clickButton(QStringLiteral("AI 群聊"));
        auto* picker = openDialog<MemberPickerDialog>();
        ASSERT_NE(picker, nullptr);
        picker->toggle(QStringLiteral("a"));
        picker->toggle(QStringLiteral("c"));
        pumpEvents(std::chrono::milliseconds(20));
        EXPECT_TRUE(QFileInfo::exists(grabToPng(root.get(), QStringLiteral("group_member_picker") + suffix)));
        clickButton(QStringLiteral("取消"));
        // The flow must be over before the next round switches the palette and opens a dialog.
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        pumpEvents(std::chrono::milliseconds(20));
    }
}

} // namespace
