/*
 * Sends chat messages through the real chat controller to a local AI server, to show that the
 * consent switch decides whether a message leaves the app. The fixture points the container at a
 * test database and the server's address; the main test flips the switch through its own widget,
 * then judges the result by the requests the server recorded and the rows in the message store.
 * Setup runs in order: edition flag, server, overrides, saved service, conversation. A second
 * test, without the fixture, checks which providers a consent change names for rebuilding.
 */
#include "compliance_fixture.h"

#include "core/app_database.h"
#include "core/data_recipient.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/compliance/data/consent_dependents.h"
#include "features/compliance/ui/privacy_consent_tile.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/local_ai_server.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "ui/confirm_dialog.h"
#include "ui/toggle_switch.h"

#include <QDir>

namespace {

const QString kConv = QStringLiteral("conv-consent");
const QString kPath = QStringLiteral("/chat/completions");

// The privacy switch against the real send: the chat goes to the local AI server.
class ConsentChatTest : public ComplianceTest {
protected:
    void SetUp() override
    {
        config->perRecipientConsent = true;
        ComplianceTest::SetUp();
        ASSERT_TRUE(server.start());
        // Declines streamed chats with nullopt, which leaves them to the replies a test enqueues.
        server.setHandler([](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (request.path != kPath || request.isStreamed())
                return std::nullopt;
            return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
        });
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-test"));
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), {} };
        });
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-one"), QString() }));
        auto conversations = await(container->readAsync(conversationStoreProvider));
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("测试"))));
    }

    void TearDown() override
    {
        // Lets go of the controller while the container it came from is still there.
        controller.reset();
        ComplianceTest::TearDown();
    }

    ChatController& chat()
    {
        // Built on first use, so a test can grant consent before the controller exists; later
        // sends share it and its state.
        if (!controller)
            controller = container->get(chatControllerProvider, kConv);
        return *controller;
    }

    void send(const QString& text) { await(chat().send(text, {}, false, false)); }

    int storedMessages()
    {
        return int(await(await(container->readAsync(messageStoreProvider))->readAll(kConv)).size());
    }

    // Flips the recipient's switch on the privacy page, answering "允许" when asked.
    void flip(PrivacyConsentTile* tile)
    {
        ASSERT_TRUE(waitUntil([&] { return tile->toggle()->isEnabled(); }));
        // The starting position decides whether a dialog is expected: turning on asks, turning off
        // does not.
        const bool before = tile->toggle()->isChecked();
        tile->toggle()->click();
        if (!before) {
            auto* dialog = topDialog<ui::ConfirmDialog>();
            ASSERT_NE(dialog, nullptr);
            dialog->confirmButton()->click();
        }
        // The position alone is not enough: the tile must also have finished its work before the
        // test sends anything.
        ASSERT_TRUE(waitUntil([&] { return tile->toggle()->isChecked() != before && !tile->isBusy(); }));
    }

    // The chat sends only: every reply is followed by the long-term memory calls, which are
    // non-streamed and answered by the fixture's handler with nothing worth remembering.
    QList<LocalAiRequest> chatRequests() const
    {
        QList<LocalAiRequest> chats;
        for (const LocalAiRequest& request : server.requestsTo(kPath))
            if (request.isStreamed())
                chats.append(request);
        return chats;
    }

    LocalAiServer server;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::shared_ptr<ChatController> controller;
};

TEST_F(ConsentChatTest, WithdrawingTheDeepSeekConsentStopsTheNextRequestBeforeItLeaves)
{
    QWidget* page = makePage();
    auto* tile = new PrivacyConsentTile(container.get(), DataRecipient::deepSeek, page);
    page->layout()->addWidget(tile);

    flip(tile);
    // Only one reply is queued, a single delta and the end marker, because the second send must
    // not get this far.
    server.enqueue(kPath,
        LocalAiResponse::events(
            { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("在"))) },
                { LocalAiServer::done() } }));
    send(QStringLiteral("你好"));
    EXPECT_FALSE(chat().state().error.has_value());
    ASSERT_EQ(chatRequests().size(), 1);
    EXPECT_EQ(storedMessages(), 2);

    flip(tile);
    EXPECT_FALSE(tile->toggle()->isChecked());
    // With no client value left, the next send cannot go on with the one built under the old
    // consent.
    EXPECT_FALSE(container->hasValue(aiProviderProvider));

    send(QStringLiteral("还在吗"));
    EXPECT_EQ(
        chat().state().error, QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 DeepSeek。"));
    // Still one request and two rows: the refused send reached no server and did not store the
    // user's text either.
    EXPECT_EQ(chatRequests().size(), 1);
    EXPECT_EQ(storedMessages(), 2);
}

TEST(AiConsentDependents, EitherAiRecipientRebuildsTheClientTheCatalogueAndTheBalance)
{
    for (const DataRecipient recipient : { DataRecipient::deepSeek, DataRecipient::customAiEndpoint }) {
        for (const bool allowed : { true, false }) {
            // Checks presence only, by provider address, for all four pairs of recipient and
            // decision; further dependents in the list do not fail it.
            const auto providers = ConsentDependent::after(recipient, allowed);
            for (const di::ProviderBase* expected : std::initializer_list<const di::ProviderBase*> {
                     &aiProviderProvider, &modelCatalogProvider, &balanceProvider })
                EXPECT_NE(std::find(providers.begin(), providers.end(), expected), providers.end())
                    << recipient.name().toStdString() << " " << expected->name();
        }
    }
}

} // namespace
