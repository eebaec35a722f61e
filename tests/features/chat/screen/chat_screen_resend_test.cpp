#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/composer/chat_status_banners.h"
#include "features/chat/ui/list/message_list_model.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/text_area.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <optional>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace chat_screen_resend_test {

namespace {

const QString kDevice = QStringLiteral("dev-resend");
const QString kOther = QStringLiteral("conv-elsewhere");
const QString kGroup = QStringLiteral("group-resend");
const QString kMemberA = QStringLiteral("m-north");
const QString kMemberB = QStringLiteral("m-south");
const QString kPath = QStringLiteral("/chat/completions");
const QString kQuestion = QStringLiteral("勾股定理是什么？");
const QString kChanged = QStringLiteral("勾股定理怎么证明？");

// The member a streamed group request speaks for, read from its instruction.
QString memberOf(const Json& body)
{
    static const QRegularExpression name(QStringLiteral("你扮演群成员「([^」]+)」"));
    for (const Json& message : body.at("messages")) {
        const QRegularExpressionMatch m
            = name.match(QString::fromStdString(message.at("content").get<std::string>()));
        if (m.hasMatch())
            return m.captured(1);
    }
    return QString();
}

// The chat screen over the real controller and stores, talking to the local AI server, the way
// the user meets it: a send the service refuses, then another conversation opened, or the whole
// app started again on the same data, before the question is sent again.
class ChatScreenResendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.setHandler([this](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (!request.isStreamed())
                // The memory work after an answer hears that nothing is worth keeping.
                return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
            if (refusing) {
                Json error = Json::object();
                error["error"]["message"] = "service unavailable";
                return LocalAiResponse::json(error, 503);
            }
            const QString member = memberOf(request.json());
            const QString answer
                = member.isEmpty() ? QStringLiteral("a²+b²=c²") : member + QStringLiteral("：好问题");
            return LocalAiResponse::events(
                { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, answer)) },
                    { LocalAiServer::done() } });
        });
        start();
        auto conversations = await(container->readAsync(conversationStoreProvider));
        await(conversations->upsert(Conversation::create(kOther, QStringLiteral("别的对话"))));
        await(conversations->upsert(Conversation::create(kMemberA, QStringLiteral("小北"))));
        await(conversations->upsert(Conversation::create(kMemberB, QStringLiteral("小南"))));
        await(conversations->upsert(
            Conversation::create(kGroup, QStringLiteral("二人群"), true, { kMemberA, kMemberB })));
    }

    void TearDown() override { stop(); }

    // The app on the test's data root: its container, and a window showing `shown`.
    void start(const QString& shown = kOther)
    {
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("app.db"))));
        container = std::make_unique<di::ProviderContainer>();
        container->overrideProvider(
            databaseProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
                std::shared_ptr<Database> same = db;
                co_return same;
            });
        container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
            co_return LocalIdentity { kDevice, QStringLiteral("Test") };
        });
        container->overrideProvider(killerFileStoreProvider,
            [this](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), AiTimeouts {} };
        });
        container->overrideProvider(
            platformComplianceProvider, [](di::Ref) { return PlatformComplianceConfig {}; });
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-test"), QString() }));
        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        AppToast::markOverlayHost(root.get());
        ActiveTheme::setPalette(AppPalette::light());
        AppTheme::build(AppPalette::light()).applyTo(root.get());
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root->show();
        open(shown);
    }

    // The app goes: window, container and database.
    void stop()
    {
        AppToast::dismissCurrent();
        screen = nullptr;
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        container.reset();
        pumpEvents(std::chrono::milliseconds(20));
        db.reset();
    }

    void restart(const QString& shown)
    {
        stop();
        start(shown);
    }

    // The shell shows another conversation: the screen goes and a new one comes.
    void open(const QString& id)
    {
        if (screen) {
            delete screen;
            screen = nullptr;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        shownId = id;
        screen = new ChatScreen(container.get(), id, std::nullopt, root.get());
        root->layout()->addWidget(screen);
        screen->show();
        ASSERT_TRUE(waitUntil([&] { return container->get(messagesProvider, id)->hasValue(); }));
        pumpEvents(std::chrono::milliseconds(50));
    }

    bool sending() { return container->get(sendingInProgressProvider, shownId)->value(); }

    int streamedRequests() const
    {
        int count = 0;
        for (const LocalAiRequest& request : server.requestsTo(kPath))
            count += request.isStreamed() ? 1 : 0;
        return count;
    }

    // Types the words (over whatever the composer holds) and presses Enter; returns once the
    // service has been asked `requests` times and the send has ended.
    void send(const QString& words, int requests)
    {
        const int before = streamedRequests();
        QPlainTextEdit* edit = screen->composer()->field()->editor();
        screen->composer()->setText(words);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return streamedRequests() >= before + requests && !sending(); }));
        pumpEvents(std::chrono::milliseconds(50));
    }

    QList<ChatMessage> rows(const QString& id)
    {
        auto store = await(container->readAsync(messageStoreProvider));
        return await(store->readAll(id));
    }

    QStringList questions(const QString& id)
    {
        QStringList list;
        for (const ChatMessage& row : rows(id))
            if (row.role() == MessageRole::user)
                list << row.content();
        return list;
    }

    // The questions the list on screen shows.
    QStringList shownQuestions() const
    {
        QStringList list;
        MessageListModel* model = screen->listModel();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->kindAt(i) == MessageListModel::RowKind::message
                && model->messageAt(i).role() == MessageRole::user)
                list << model->messageAt(i).content();
        return list;
    }

    // How often `words` stand in each streamed request since the last clearRequests().
    QList<int> timesAsked(const QString& words) const
    {
        QList<int> times;
        for (const LocalAiRequest& request : server.requestsTo(kPath)) {
            if (!request.isStreamed())
                continue;
            int count = 0;
            const Json body = request.json();
            for (const Json& message : body.at("messages"))
                count += int(QString::fromStdString(message.at("content").get<std::string>()).count(words));
            times << count;
        }
        return times;
    }

    QString streamedBodies() const
    {
        QStringList bodies;
        for (const LocalAiRequest& request : server.requestsTo(kPath))
            if (request.isStreamed())
                bodies << QString::fromUtf8(request.body);
        return bodies.join(QStringLiteral("\n"));
    }

    // A single conversation of its own for one row of a table.
    QString newChat(int row)
    {
        const QString id = QStringLiteral("conv-resend-%1").arg(row);
        auto conversations = await(container->readAsync(conversationStoreProvider));
        await(conversations->upsert(Conversation::create(id, QStringLiteral("对话 %1").arg(row))));
        return id;
    }

    LocalAiServer server;
    bool refusing = false;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::unique_ptr<QWidget> root;
    ChatScreen* screen = nullptr;
    QString shownId;
};

// The service refuses a question; the user opens another conversation and comes back, or the
// app starts again; the question is asked again, as it was or changed: one question is stored,
// the list shows it once, and the request carries it once (a changed one in place of the first).
TEST_F(ChatScreenResendTest, AQuestionAskedAgainAfterASwitchOrARestartIsStoredAndSentOnce)
{
    struct Case {
        const char* what;
        bool restart;
        std::optional<QString> changedTo;
    };
    const Case cases[] = {
        { "another conversation opened, the same words", false, std::nullopt },
        { "the app started again, the same words", true, std::nullopt },
        { "another conversation opened, changed words", false, kChanged },
        { "the app started again, changed words", true, kChanged },
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString chat = newChat(++row);
        open(chat);
        refusing = true;
        send(kQuestion, 1);
        ASSERT_FALSE(screen->statusBanners()->errorText().isEmpty());
        EXPECT_EQ(screen->composer()->text(), kQuestion);
        ASSERT_EQ(questions(chat), QStringList { kQuestion });

        if (c.restart) {
            restart(chat);
        } else {
            open(kOther);
            open(chat);
        }
        // The list shows the stored question once its rows have been read.
        EXPECT_TRUE(waitUntil([&] { return shownQuestions() == QStringList { kQuestion }; }))
            << shownQuestions().join('|').toStdString();
        // The failed words are back where the user left them.
        EXPECT_TRUE(waitUntil([&] { return screen->composer()->text() == kQuestion; }))
            << screen->composer()->text().toStdString();

        refusing = false;
        server.clearRequests();
        const QString words = c.changedTo.value_or(kQuestion);
        send(words, 1);
        EXPECT_TRUE(screen->statusBanners()->errorText().isEmpty());
        EXPECT_EQ(questions(chat), QStringList { words });
        EXPECT_EQ(rows(chat).size(), 2);
        EXPECT_TRUE(waitUntil([&] { return shownQuestions() == QStringList { words }; }));
        EXPECT_EQ(timesAsked(words), QList<int> { 1 }) << streamedBodies().toStdString();
        if (c.changedTo)
            EXPECT_EQ(timesAsked(kQuestion), QList<int> { 0 });
    }
}

// The same in a group chat whose members the service all refuses: the question is stored once,
// each member hears it once, and the failure rows of the turns that did not answer it go.
TEST_F(ChatScreenResendTest, AGroupQuestionNoMemberAnsweredIsAskedOnceAgainAfterASwitchOrARestart)
{
    for (const bool restarting : { false, true }) {
        SCOPED_TRACE(restarting ? "the app started again" : "another conversation opened");
        const QString question = restarting ? QStringLiteral("大家好，今天聊什么？") : kQuestion;
        open(kGroup);
        refusing = true;
        send(question, 2);
        const int before = int(rows(kGroup).size());
        int failures = 0;
        for (const ChatMessage& row : rows(kGroup))
            failures += row.content().startsWith(QStringLiteral("〈系统〉")) ? 1 : 0;
        ASSERT_GE(failures, 2);
        ASSERT_EQ(questions(kGroup).count(question), 1);

        if (restarting) {
            restart(kGroup);
        } else {
            open(kOther);
            open(kGroup);
        }
        EXPECT_TRUE(waitUntil([&] { return screen->composer()->text() == question; }))
            << screen->composer()->text().toStdString();

        refusing = false;
        server.clearRequests();
        send(question, 2);
        EXPECT_EQ(questions(kGroup).count(question), 1);
        // The failure rows of the turns that did not answer give way to the answers.
        for (const ChatMessage& row : rows(kGroup))
            EXPECT_FALSE(row.content().startsWith(QStringLiteral("〈系统〉"))) << row.content().toStdString();
        EXPECT_GT(int(rows(kGroup).size()), before - failures);
        const QList<int> times = timesAsked(question);
        EXPECT_GE(times.size(), 2);
        EXPECT_EQ(times.count(1), times.size()) << streamedBodies().toStdString();
    }
}

// What else leaves a question without its answer keeps it when other words follow; the same
// words again are one question.
TEST_F(ChatScreenResendTest, AQuestionStoppedBeforeAnythingArrivedIsKeptUnlessItsWordsComeAgain)
{
    struct Case {
        const char* what;
        QString next;
        QStringList stored;
    };
    const Case cases[] = {
        { "the same words", kQuestion, { kQuestion } },
        { "other words", kChanged, { kQuestion, kChanged } },
    };
    int row = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString chat = newChat(++row);
        open(chat);
        std::shared_ptr<LocalAiStreamWriter> silent;
        server.setHandler([&silent](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (!request.isStreamed())
                return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
            if (!silent)
                return LocalAiResponse::streamed(
                    [&silent](std::shared_ptr<LocalAiStreamWriter> w) { silent = w; });
            return LocalAiResponse::events(
                { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("答"))) },
                    { LocalAiServer::done() } });
        });
        screen->composer()->setText(kQuestion);
        QTest::keyClick(screen->composer()->field()->editor(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return silent && screen->composer()->stopButton()->isVisible(); }));
        screen->composer()->stopButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !sending(); }));
        ASSERT_EQ(questions(chat), QStringList { kQuestion });

        open(kOther);
        open(chat);
        EXPECT_TRUE(screen->composer()->text().isEmpty()) << "a stop is no failure: nothing comes back";
        send(c.next, 1);
        EXPECT_EQ(questions(chat), c.stored);
        silent.reset();
    }
}

// A question another device asked and that no answer followed yet is that device's: it stays,
// and a request with the same words carries them once.
TEST_F(ChatScreenResendTest, AnotherDevicesUnansweredCopyStaysAndTheRequestCarriesTheWordsOnce)
{
    const QString chat = newChat(20);
    auto store = await(container->readAsync(messageStoreProvider));
    await(store->insertOrMerge(
        ChatMessage::create(kQuestion, chat, QStringLiteral("dev-phone"), MessageRole::user)));
    open(chat);
    send(kQuestion, 1);
    EXPECT_EQ(questions(chat), (QStringList { kQuestion, kQuestion }));
    EXPECT_EQ(timesAsked(kQuestion), QList<int> { 1 });
}

} // namespace

} // namespace chat_screen_resend_test
