/*
 * Sends questions from the real composer through the real controller to a scripted AI server on
 * this machine, and checks both the screen and the database afterwards. A test queues the server's
 * reply first, then types and presses Enter. The answer streams into a provisional row of the list
 * model and is then replaced by the stored message. shown() reads the model and stored() reads the
 * database, so a test can tell a display fault from a storage fault. Since replies arrive through
 * the event loop, results are waited for with waitUntil().
 */
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/composer/chat_status_banners.h"
#include "features/chat/ui/list/message_list_model.h"
#include "features/chat/ui/list/message_list_view.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/real_double_click.h"
#include "support/test_home.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/text_area.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QString kConv = QStringLiteral("conv-e2e");
const QString kPath = QStringLiteral("/chat/completions");

// The chat screen over the real controller, talking to the local AI server.
class ChatScreenEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Server and database come first, because the provider overrides below hand them out as
        // soon as something asks for them.
        ASSERT_TRUE(server.start());
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("app.db"))));
        container = std::make_unique<di::ProviderContainer>();
        container->overrideProvider(
            databaseProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
                // Hands out a copy of the pointer, so the fixture keeps its own hold on the
                // database.
                std::shared_ptr<Database> same = db;
                co_return same;
            });
        container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
            co_return LocalIdentity { QStringLiteral("dev-test"), QStringLiteral("Test") };
        });
        // The provider gets a bare pointer to a member of this fixture. The member is declared
        // before the container and so is destroyed after it.
        container->overrideProvider(killerFileStoreProvider,
            [this](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });
        // The address is chosen when the provider is evaluated. A test that changes serviceUrl has
        // to invalidate this provider, and the AI provider as well, before the change counts.
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { serviceUrl.isEmpty() ? server.baseUrl() : serviceUrl, timeouts };
        });
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-test"), QString() }));
        auto conversations = await(container->readAsync(conversationStoreProvider));
        // The conversation has to be in the store before the screen opens on it.
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("测试"))));

        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        AppToast::markOverlayHost(root.get());
        ActiveTheme::setPalette(AppPalette::light());
        AppTheme::build(AppPalette::light()).applyTo(root.get());
        screen = new ChatScreen(container.get(), kConv, std::nullopt, root.get());
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        root->show();
        // The tests count rows from the start, so the first read of the messages has to be
        // finished.
        ASSERT_TRUE(waitUntil([&] { return container->get(messagesProvider, kConv)->hasValue(); }));
    }

    // The order matters: the screen was given a bare pointer to the container, so the widgets go
    // first, then the objects that still wait for their deferred deletion, and the container last.
    void TearDown() override
    {
        AppToast::dismissCurrent();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        container.reset();
    }

    // Inserts at the cursor and does not clear the field, so text that is already there is sent
    // along.
    void typeAndEnter(const QString& text)
    {
        QPlainTextEdit* edit = screen->composer()->field()->editor();
        edit->setFocus();
        edit->insertPlainText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Reads the database afresh on each call, independent of what the list shows.
    QStringList stored()
    {
        QStringList list;
        auto store = await(container->readAsync(messageStoreProvider));
        for (const ChatMessage& m : await(store->readAll(kConv)))
            list << m.content();
        return list;
    }

    // The messages the list shows, oldest first.
    QStringList shown() const
    {
        QStringList list;
        MessageListModel* model = screen->listModel();
        // Rows of other kinds are skipped, so the result can be shorter than the model's row
        // count.
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->kindAt(i) == MessageListModel::RowKind::message)
                list << model->messageAt(i).content();
        return list;
    }

    bool streamingRowShows(const QString& answer) const
    {
        // Empty when no reply is streaming. The answer is compared as a whole, so it has to hold
        // all the pieces that arrived so far and nothing else.
        const auto& streaming = screen->listModel()->streaming();
        return streaming && streaming->answer == answer;
    }

    // Asks a question whose reply streams "说到一半" and then stays open; true once it shows.
    bool askAndStreamPartOfTheReply()
    {
        server.enqueue(kPath, LocalAiResponse::streamed([this](std::shared_ptr<LocalAiStreamWriter> w) {
            // The writer is kept so that the reply stays open; it gets neither the closing event
            // nor finish().
            openReply = w;
            w->write(
                LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("说到一半"))));
        }));
        typeAndEnter(QStringLiteral("讲个故事"));
        return waitUntil([&] { return streamingRowShows(QStringLiteral("说到一半")); });
    }

    // Where the service is looked for; empty: at the local server.
    QString serviceUrl;
    LocalAiServer server;
    AiTimeouts timeouts;
    PlatformComplianceConfig compliance;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::unique_ptr<QWidget> root;
    ChatScreen* screen = nullptr;
    // Holds the writer of askAndStreamPartOfTheReply() beyond the callback that received it.
    std::shared_ptr<LocalAiStreamWriter> openReply;
};

TEST_F(ChatScreenEndToEndTest, TypedMessageStreamsAndIsStored)
{
    std::shared_ptr<LocalAiStreamWriter> writer;
    server.enqueue(kPath, LocalAiResponse::streamed([&](std::shared_ptr<LocalAiStreamWriter> w) {
        writer = w;
        // The first argument is reasoning and the second is answer text; a piece can carry just
        // one of them.
        w->write(LocalAiServer::event(LocalAiServer::deltaEvent(QStringLiteral("先想一想"), std::nullopt)));
    }));
    typeAndEnter(QStringLiteral("勾股定理是什么？"));

    // The user's row shows at once, the reasoning streams into the provisional bubble.
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringList { QStringLiteral("勾股定理是什么？") }; }));
    ASSERT_TRUE(waitUntil([&] {
        // Reasoning is looked for apart from the answer, which has no text yet.
        const auto& s = screen->listModel()->streaming();
        return s && s->thinkingPreview == QStringLiteral("先想一想");
    }));
    EXPECT_TRUE(screen->composer()->stopButton()->isVisible());
    EXPECT_TRUE(screen->composer()->text().isEmpty());
    writer->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("a²+b²"))));
    ASSERT_TRUE(waitUntil([&] { return streamingRowShows(QStringLiteral("a²+b²")); }));
    // The streamed text is already in the model, but the bubble's layout may lag behind it, so it
    // is brought up to date before it is read.
    screen->listView()->flushLayout();
    EXPECT_EQ(screen->listView()->streamingLayout().answer(), QStringLiteral("a²+b²"));
    writer->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("=c²"))));
    writer->write(LocalAiServer::done());
    writer->finish();

    // The stored reply replaces the provisional bubble.
    const QString reply = QStringLiteral("<thinking>\n先想一想\n</thinking>\na²+b²=c²");
    // Both conditions are needed: the stored reply has to be listed and the provisional one gone,
    // or the reply would show twice or not at all.
    ASSERT_TRUE(waitUntil([&] { return shown().size() == 2 && !screen->listModel()->streaming(); }));
    EXPECT_EQ(shown().last(), reply);
    EXPECT_EQ(stored(), (QStringList { QStringLiteral("勾股定理是什么？"), reply }));
    const BubbleLayout* bubble = screen->listView()->bubbleAt(screen->listModel()->rowCount() - 1);
    ASSERT_NE(bubble, nullptr);
    // In the store, reasoning and answer are one text with tags around the reasoning; the bubble
    // has to split them again.
    EXPECT_EQ(bubble->content().reasoning, QStringLiteral("先想一想"));
    EXPECT_EQ(bubble->content().body, QStringLiteral("a²+b²=c²"));
    EXPECT_TRUE(screen->composer()->sendButton()->isVisible());
    EXPECT_FALSE(container->get(sendingInProgressProvider, kConv)->value());
}

TEST_F(ChatScreenEndToEndTest, FailedReplyRestoresTheComposer)
{
    server.enqueue(kPath,
        LocalAiResponse::json(
            Json::object({ { "error", Json::object({ { "message", "rate limited" } }) } }), 429));
    container->get(draftAttachmentsProvider, kConv)->publish({});
    typeAndEnter(QStringLiteral("在吗"));
    // The error and the restored text are awaited separately, as they need not appear in the same
    // turn.
    ASSERT_TRUE(waitUntil([&] { return !screen->statusBanners()->errorText().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return screen->composer()->text() == QStringLiteral("在吗"); }));
    // The user's row stays; no reply is written.
    EXPECT_EQ(stored(), QStringList { QStringLiteral("在吗") });
    EXPECT_FALSE(screen->listModel()->streaming());
}

// However a send failed, asking again (the question is back in the composer, Enter) leaves the
// question stored once, with its one answer, and the model is asked it once.
TEST_F(ChatScreenEndToEndTest, AskingAgainAfterAFailedSendStoresAndSendsTheQuestionOnce)
{
    const QString answer = QStringLiteral("a²+b²=c²");
    // The memory work after each answer is answered apart, so that it takes no scripted reply.
    server.setHandler([](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
        // A streamed request gets no answer here and falls through to the queued replies; other
        // requests are answered on the spot.
        if (request.isStreamed())
            return std::nullopt;
        return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
    });
    // Finds a free port by listening on it briefly. Once the probe is closed, a connection to that
    // port is refused, which plays a service that cannot be reached.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString nobodyThere = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    struct Case {
        const char* what;
        std::function<void()> breakIt;
    };
    const Case cases[] = {
        { "no service",
            [&] {
                serviceUrl = nobodyThere;
                // Both are read anew: the environment for the address, and the AI provider because
                // it may still hold the old one.
                container->invalidate(aiClientEnvironmentProvider);
                container->invalidate(aiProviderProvider);
            } },
        { "too many requests",
            [&] {
                server.enqueue(kPath,
                    LocalAiResponse::json(
                        Json::object({ { "error", Json::object({ { "message", "rate limited" } }) } }), 429));
            } },
        { "a stream cut off",
            [&] {
                // One complete piece arrives, then the stream breaks off in the middle of an
                // event's JSON.
                server.enqueue(kPath,
                    LocalAiResponse::events({ { LocalAiServer::event(LocalAiServer::deltaEvent(
                                                  std::nullopt, QStringLiteral("a²"))) },
                                                { "data: {\"cho" } },
                        true));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's name makes each question unique, so the questions of earlier cases, which
        // stay in the conversation, are not counted below.
        const QString question = QStringLiteral("勾股定理是什么？（%1）").arg(QString::fromUtf8(c.what));
        // The cases share one conversation, so counts are relative: the first case starts at 0
        // messages and ends at 2, and the second starts at 2.
        const int before = int(stored().size());
        c.breakIt();
        typeAndEnter(question);
        ASSERT_TRUE(waitUntil([&] { return !screen->statusBanners()->errorText().isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return screen->composer()->text() == question; }));
        // Just the question was added. In the cut-off case this also means that the piece which
        // did arrive was not stored as a reply.
        EXPECT_EQ(stored().size(), before + 1);

        // Points back to the local server. For the cases that never left it this changes nothing.
        serviceUrl.clear();
        container->invalidate(aiClientEnvironmentProvider);
        container->invalidate(aiProviderProvider);
        // Forgets the failed request, so that what is counted below belongs to the second attempt.
        server.clearRequests();
        server.enqueue(kPath,
            LocalAiResponse::events(
                { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, answer)) },
                    { LocalAiServer::done() } }));
        // Nothing is typed, because the restored question is still in the field; typing it again
        // would double the text.
        QTest::keyClick(screen->composer()->field()->editor(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return stored().size() == before + 2; }));
        // The wait above ends as soon as two messages are there; a surplus one that comes a little
        // later would show up after this pause.
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_EQ(stored().mid(before), (QStringList { question, answer }));
        EXPECT_TRUE(screen->statusBanners()->errorText().isEmpty());

        QList<LocalAiRequest> asked;
        // Leaves out the requests that are not streamed, which the handler above answered.
        for (const LocalAiRequest& request : server.requestsTo(kPath))
            if (request.isStreamed())
                asked << request;
        ASSERT_EQ(asked.size(), 1);
        int times = 0;
        const Json body = asked.first().json();
        // Looks through the history sent to the model: a question kept from the failed attempt and
        // added again by the new one would be counted twice.
        for (const Json& message : body["messages"])
            if (message["role"] == "user" && message["content"] == question.toStdString())
                ++times;
        EXPECT_EQ(times, 1) << asked.first().body.toStdString();
    }
}

// The stop button takes the send button's place while the reply streams: a double click on
// "发送" sends once and stops nothing.
TEST_F(ChatScreenEndToEndTest, ADoubleClickOnSendSendsOnceAndStopsNothing)
{
    std::shared_ptr<LocalAiStreamWriter> writer;
    server.enqueue(kPath, LocalAiResponse::streamed([&](std::shared_ptr<LocalAiStreamWriter> w) {
        writer = w;
        w->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("第一句。"))));
    }));
    // Typed without Enter, because the click has to do the sending.
    screen->composer()->field()->editor()->insertPlainText(QStringLiteral("讲个故事"));
    // The callback waits until the stop button is visible, so the double click spans the moment
    // when the buttons change places.
    realDoubleClick(screen->composer()->sendButton(), {},
        [&] { ASSERT_TRUE(waitUntil([&] { return screen->composer()->stopButton()->isVisible(); })); });
    ASSERT_TRUE(waitUntil([&] { return streamingRowShows(QStringLiteral("第一句。")); }));
    // Time for a mistaken stop to take effect before the stop button is checked.
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_TRUE(screen->composer()->stopButton()->isVisible());
    // This sentence is written after the double click, so finding it in the stored reply proves
    // that the stream was still being read.
    writer->write(LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("第二句。"))));
    writer->write(LocalAiServer::done());
    writer->finish();
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
    EXPECT_EQ(stored(), (QStringList { QStringLiteral("讲个故事"), QStringLiteral("第一句。第二句。") }));
    EXPECT_TRUE(screen->statusBanners()->noticeText().isEmpty());
}

TEST_F(ChatScreenEndToEndTest, StopKeepsWhatArrived)
{
    ASSERT_TRUE(askAndStreamPartOfTheReply());
    screen->composer()->stopButton()->click();
    // The server never ends this reply, so the second message can come only from the stop.
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
    EXPECT_EQ(stored().last(), QStringLiteral("说到一半"));
    EXPECT_TRUE(waitUntil([&] { return shown().size() == 2 && !screen->listModel()->streaming(); }));
    EXPECT_TRUE(screen->composer()->sendButton()->isVisible());
}

TEST_F(ChatScreenEndToEndTest, LeavingTheConversationStopsItsReplyAndKeepsWhatArrived)
{
    ASSERT_TRUE(askAndStreamPartOfTheReply());

    // The shell shows another conversation: this screen goes, and the service keeps streaming.
    delete screen;
    screen = nullptr;

    // The container outlives the screen, and the partial reply has to be stored without any widget
    // to drive it.
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
    EXPECT_EQ(stored().last(), QStringLiteral("说到一半"));
    // The sending flag has to drop too; left set, it would mark the conversation as still busy.
    EXPECT_TRUE(waitUntil([&] { return !container->get(sendingInProgressProvider, kConv)->value(); }));
}

} // namespace
