#include "shell_fixture.h"

#include "shell/shell_controller.h"
#include "ui/app_toast.h"

#include <QVBoxLayout>

namespace {

// The controller alone, its view recording what it was told: what both shells rely on.
class ShellControllerTest : public ShellTest {
protected:
    ShellController* makeController(bool announceDeletes)
    {
        auto* chatHost = new QWidget(page);
        new QVBoxLayout(chatHost);
        ShellController::View view;
        view.showLoading = [this] { events << QStringLiteral("loading"); };
        view.showError = [this](const QString& error) { events << QStringLiteral("error ") + error; };
        view.showRows = [this](const QList<ConversationItem>& rows) {
            QStringList ids;
            for (const ConversationItem& row : rows)
                ids << row.id;
            events << QStringLiteral("rows ") + ids.join(QLatin1Char(','));
        };
        view.selectionChanged = [this] { events << QStringLiteral("selected ") + controller->selectedId(); };
        view.nothingToOpen = [this] { events << QStringLiteral("nothing to open"); };
        view.created = [this] { events << QStringLiteral("created"); };
        view.syncBusy
            = [this](bool running) { events << (running ? QStringLiteral("busy") : QStringLiteral("idle")); };
        view.announceDeletes = announceDeletes;
        controller = new ShellController(page, container.get(), hooks, chatHost, std::move(view));
        controller->rebuildChatPane();
        controller->start();
        return controller;
    }

    QString toastText() const
    {
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }

    ShellController* controller = nullptr;
    QStringList events;
};

TEST_F(ShellControllerTest, WithNothingStoredStartUpSaysThereIsNothingToOpen)
{
    makeController(false);
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("nothing to open")); }));
    EXPECT_EQ(events.value(0), "loading");
    EXPECT_EQ(events.value(1), "rows ");
    EXPECT_TRUE(controller->selectedId().isEmpty());
    EXPECT_EQ(controller->chatPaneKey(), "");
}

TEST_F(ShellControllerTest, StartUpOpensTheBlankConversationAndASearchHitReopensThePaneAtItsMessage)
{
    seed(QStringLiteral("a"), QStringLiteral("旧会话"), 1'700'000'000'000);
    seed(QStringLiteral("b"), QStringLiteral("新对话"), 1'600'000'000'000);
    makeController(false);
    ASSERT_TRUE(waitUntil([&] { return controller->selectedId() == QStringLiteral("b"); }));
    EXPECT_TRUE(events.contains(QStringLiteral("rows a,b")));
    EXPECT_TRUE(events.contains(QStringLiteral("selected b")));
    EXPECT_FALSE(events.contains(QStringLiteral("nothing to open")));
    EXPECT_EQ(controller->chatPaneKey(), "b-");
    controller->jumpToMessage(QStringLiteral("a"), QStringLiteral("m1"));
    EXPECT_EQ(controller->chatPaneKey(), "a-m1");
}

class ShellControllerDeleteTest : public ShellControllerTest, public ::testing::WithParamInterface<bool> { };

TEST_P(ShellControllerDeleteTest, DeletingClosesTheOpenConversationAndSpeaksOnlyWhenTheShellAsks)
{
    const bool announce = GetParam();
    seed(QStringLiteral("a"), QStringLiteral("新对话"), 1'700'000'000'000);
    seed(QStringLiteral("b"), QStringLiteral("第二个"), 1'600'000'000'000);
    makeController(announce);
    ASSERT_TRUE(waitUntil([&] { return controller->selectedId() == QStringLiteral("a"); }));
    await(controller->batchDeleteConversations({ QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_TRUE(controller->selectedId().isEmpty());
    EXPECT_EQ(controller->chatPaneKey(), "");
    EXPECT_EQ(toastText(), announce ? QStringLiteral("已删除 2 个会话") : QString());
    EXPECT_TRUE(stored().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothShells, ShellControllerDeleteTest, ::testing::Values(false, true));

} // namespace
