/*
 * Closes the real window while a chat reply is still streaming and checks that the part received
 * so far is in the database when the event loop ends. A local server sends one piece of an answer
 * and leaves the stream open, and a question typed into the composer starts it. The database is
 * read over a separate connection before and after the close, so the check does not depend on what
 * the app holds in memory.
 */
#include "app.h"
#include "base/di/provider_container.h"
#include "core/database_jobs.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/list/message_list_model.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "host_window.h"
#include "platform/app_paths.h"
#include "providers/ai_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "ui/text_area.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using namespace std::chrono_literals;

// The assistant rows of the conversation as they are on disk, read over a connection of the
// test's own, without turning the event loop.
QStringList storedReplies(const QString& conversationId)
{
    QStringList replies;
    sqlite3* db = nullptr;
    const QByteArray path = QDir(AppPaths::databasesDir()).filePath(QStringLiteral("morrowick.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Finalizing a null statement does nothing, so a failed prepare needs no branch of its
        // own.
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db,
                "SELECT content FROM chat_messages WHERE conversation_id = ? AND role = 'assistant' AND "
                "deleted = 0",
                -1, &statement, nullptr)
            == SQLITE_OK) {
            const QByteArray id = conversationId.toUtf8();
            sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(statement) == SQLITE_ROW)
                replies << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        // The statement must go before the connection: sqlite3_close refuses to close while a
        // statement is still open.
        sqlite3_finalize(statement);
    }
    // Stands outside the check because a failed open can still hand back a handle that has to be
    // closed. Closing null does nothing.
    sqlite3_close(db);
    return replies;
}

TEST(HostWindow, ClosingTheWindowMidReplyStoresWhatArrived)
{
    LocalAiServer server;
    ASSERT_TRUE(server.start());
    std::shared_ptr<LocalAiStreamWriter> writer;
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::streamed([&](std::shared_ptr<LocalAiStreamWriter> w) {
            // The writer is kept beyond the handler and no end of the stream is written, so the
            // reply is still unfinished when the window closes.
            writer = w;
            w->write(
                LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("说到一半"))));
        }));

    auto window = std::make_unique<HostWindow>(EngineProject::forDataFolder({}));
    ASSERT_TRUE(window->Create("morrowick", QPoint(10, 10), QSize(1280, 720)));
    window->SetQuitOnClose(true);
    auto* app = qobject_cast<MorrowickApp*>(window->childContent());
    ASSERT_NE(app, nullptr);
    // Create returns while the app may still be starting, so the container is used only after
    // that.
    ASSERT_TRUE(waitUntil([&] { return !app->isStarting(); }, 20s));
    // The root view does not own the container; the test deletes it once the window is gone.
    di::ProviderContainer* container = app->container();
    await(saveApiService(
        container, AiServiceConfig { server.baseUrl(), QStringLiteral("sk-test"), QStringLiteral("本地") }));

    // The shell opened the first conversation; a question goes out and the answer starts.
    ChatScreen* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (screen = window->findChild<ChatScreen*>()) != nullptr; }, 10s));
    const QString conversationId = screen->conversationId();
    QPlainTextEdit* edit = screen->composer()->field()->editor();
    edit->setFocus();
    edit->insertPlainText(QStringLiteral("讲个故事"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Waits until the whole piece has reached the list model. Closing earlier could leave nothing
    // to store.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& streaming = screen->listModel()->streaming();
            return streaming && streaming->answer == QStringLiteral("说到一半");
        },
        10s));
    // No reply is on disk yet, so a row found after the close was written because of the close.
    ASSERT_TRUE(storedReplies(conversationId).isEmpty());

    // The user closes the window while the service is still streaming.
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    EXPECT_EQ(QApplication::exec(), 0);

    // Read straight after exec returns, while window and container still exist: the partial text
    // has to be stored by then, not during the teardown below.
    EXPECT_EQ(storedReplies(conversationId), QStringList { QStringLiteral("说到一半") });

    window.reset();
    delete container;
    DatabaseJobs::settle(5s);
}

} // namespace
