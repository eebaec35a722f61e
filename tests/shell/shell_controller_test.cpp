/*
 * Drives the shell controller with a view made of callbacks that append to `events`, so a test can
 * read what it was told and in which order. Tests seed the fixture's database, let makeController
 * start the controller and wait for an event or a selected id. Deletes are then checked in the
 * store and in the toast, and for the batch test also in the deletion log and its copy in the
 * preferences.
 */
#include "shell_fixture.h"

#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "shell/shell_controller.h"
#include "ui/app_toast.h"

#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// The controller alone, its view recording what it was told: what both shells rely on.
class ShellControllerTest : public ShellTest {
protected:
    // selectionChanged reads the `controller` member, which is set only once the constructor has
    // returned, so start() is called after the assignment. The view is moved into the controller
    // and has to be complete by then.
    ShellController* makeController(bool announceDeletes)
    {
        auto* chatHost = new QWidget(page);
        new QVBoxLayout(chatHost);
        ShellController::View view;
        view.showLoading = [this] { events << QStringLiteral("loading"); };
        view.showError = [this](const QString& error) { events << QStringLiteral("error ") + error; };
        // Keeps the ids in the order the view gets them: rows a and b give "rows a,b", and an
        // empty list gives "rows " with nothing after the blank.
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

    // Empty when no toast is up, so a test can compare with an empty string to expect silence.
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
    // value() gives an empty string past the end of the list, so an event that didn't come fails
    // the comparison instead of reading out of range.
    EXPECT_EQ(events.value(0), "loading");
    EXPECT_EQ(events.value(1), "rows ");
    EXPECT_TRUE(controller->selectedId().isEmpty());
    EXPECT_EQ(controller->chatPaneKey(), "");
}

TEST_F(ShellControllerTest, StartUpOpensTheBlankConversationAndASearchHitReopensThePaneAtItsMessage)
{
    seed(QStringLiteral("a"), QStringLiteral("旧会话"), 1'700'000'000'000);
    // The blank conversation is the older one and is listed second, so its selection can't come
    // from being the newest or the first row.
    seed(QStringLiteral("b"), QStringLiteral("新对话"), 1'600'000'000'000);
    makeController(false);
    ASSERT_TRUE(waitUntil([&] { return controller->selectedId() == QStringLiteral("b"); }));
    EXPECT_TRUE(events.contains(QStringLiteral("rows a,b")));
    EXPECT_TRUE(events.contains(QStringLiteral("selected b")));
    EXPECT_FALSE(events.contains(QStringLiteral("nothing to open")));
    // The key is the conversation's id, a hyphen and the message to open at: "b-" without a
    // message, "a-m1" after the jump.
    EXPECT_EQ(controller->chatPaneKey(), "b-");
    controller->jumpToMessage(QStringLiteral("a"), QStringLiteral("m1"));
    EXPECT_EQ(controller->chatPaneKey(), "a-m1");
}

// The list's batch delete is one call to the store, whatever its size: one announcement, one
// save of the deletion log and one write of it into the preferences. A conversation the database
// refuses to delete stays listed and the failure is told; the others go, their tombstones saved.
TEST_F(ShellControllerTest, ABatchDeleteSavesTheLogOnceAndARefusedConversationLeavesTheOthersGone)
{
    struct Case {
        const char* refused;
        QStringList left;
        const char* toast;
    };
    const Case cases[] = {
        { "", {}, "已删除 3 个会话" },
        { "b", { QStringLiteral("b") }, "删除失败：" },
    };
    const auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    await(deletionLog.attach(prefs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        // Drops the records of the case before, which would otherwise be counted among this one's.
        // It comes before the spies are made, so that its own effects aren't counted.
        await(deletionLog.clearLocal());
        for (const char* id : { "a", "b", "c" })
            seed(QString::fromLatin1(id), QStringLiteral("会话"), 1'700'000'000'000);
        // The database itself does the refusing. RAISE(ABORT) undoes the one DELETE that met the
        // trigger and leaves earlier statements standing, and its message is what the toast is
        // searched for below. The id is put into the text because SQLite takes no bound parameters
        // inside a trigger.
        await(db->execute(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON conversations "
                                         "WHEN old.id = '%1' BEGIN SELECT RAISE(ABORT, '拒绝'); END")
                              .arg(QString::fromLatin1(c.refused))));
        if (!controller)
            makeController(true);
        const std::shared_ptr<ConversationStore> conversations = store();
        // The spies are made after the seeding and right before the call, so their counts cover
        // the batch delete alone.
        QSignalSpy announced(conversations.get(), &ConversationStore::changed);
        QSignalSpy logged(&deletionLog, &KillerFileStore::changes);
        QSignalSpy written(prefs.get(), &SharedPreferences::changed);

        await(controller->batchDeleteConversations({ "a", "b", "c" }));

        QStringList left;
        for (const Conversation& conversation : stored())
            left << conversation.id();
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(toastText().startsWith(QString::fromUtf8(c.toast))) << toastText().toStdString();
        if (!c.left.isEmpty()) {
            EXPECT_TRUE(toastText().contains(QStringLiteral("拒绝"))) << toastText().toStdString();
        }
        EXPECT_EQ(announced.count(), 1);
        EXPECT_EQ(logged.count(), 1);
        // An ASSERT, since the next line reads the first recorded signal. Its first argument is
        // the key that was written.
        ASSERT_EQ(written.count(), 1);
        EXPECT_EQ(written.first().first().toString(), QString::fromLatin1(KillerFile::kPreferenceKey));
        // Parsed back out of the preferences, so the check is on what was saved and not on what
        // the log holds in memory.
        const KillerFile saved = KillerFile::parse(
            prefs->getString(QString::fromLatin1(KillerFile::kPreferenceKey)).value_or(QString()));
        QStringList recorded;
        for (const KillerRecord& record : saved.records())
            recorded << record.conversationId();
        // The ids that did go, in the order they were passed. With b refused, the log must hold a
        // and c; a record for b would mark a conversation as deleted that is still stored.
        QStringList gone = { "a", "b", "c" };
        for (const QString& id : c.left)
            gone.removeAll(id);
        EXPECT_EQ(recorded, gone);
        // The trigger goes first, or the clean-up below would be refused as well, and the next
        // case couldn't create one of the same name.
        await(db->execute(QStringLiteral("DROP TRIGGER refuse")));
        for (const QString& id : c.left)
            await(conversations->deleteConversation(id));
    }
}

// The parameter is the view's announceDeletes, so the same delete runs once silent and once
// announced.
class ShellControllerDeleteTest : public ShellControllerTest, public ::testing::WithParamInterface<bool> { };

TEST_P(ShellControllerDeleteTest, DeletingClosesTheOpenConversationAndSpeaksOnlyWhenTheShellAsks)
{
    const bool announce = GetParam();
    seed(QStringLiteral("a"), QStringLiteral("新对话"), 1'700'000'000'000);
    seed(QStringLiteral("b"), QStringLiteral("第二个"), 1'600'000'000'000);
    makeController(announce);
    ASSERT_TRUE(waitUntil([&] { return controller->selectedId() == QStringLiteral("a"); }));
    // The open conversation is among the deleted ones and none is left to move to, so both the
    // selection and the pane's key have to end up empty.
    await(controller->batchDeleteConversations({ QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_TRUE(controller->selectedId().isEmpty());
    EXPECT_EQ(controller->chatPaneKey(), "");
    EXPECT_EQ(toastText(), announce ? QStringLiteral("已删除 2 个会话") : QString());
    EXPECT_TRUE(stored().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothShells, ShellControllerDeleteTest, ::testing::Values(false, true));

} // namespace
