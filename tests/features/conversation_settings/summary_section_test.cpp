/*
 * Tests the summary section of the conversation settings and the caption it shows under a summary.
 * Messages are seeded straight into the message store, the section is built on demand, and
 * generateSummary is awaited against a local server whose replies are queued beforehand. Each
 * outcome is then checked in up to three places: the toast, the requests that reached the server
 * and the stored summary. The refusal cases matter as much as the success, since they must leave
 * no request behind and no summary in the store.
 */
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/models/session_summary.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/conversation_settings/ui/summary_section.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/modal_layer.h"
#include "ui/overlay_host.h"
#include "ui/text_edit_dialog.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kConv = QStringLiteral("conv-summary");
const QString kPath = QStringLiteral("/chat/completions");

// Builds the container, two stores and a window, but not the section itself, so a test can still
// seed messages, set a key or change the compliance rules before the section first reads them.
class SummarySectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No standing handler is set, so a test that expects an answer has to queue one first.
        ASSERT_TRUE(server.start());
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-test"));
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), {} };
        });
        // Copies the field when the provider is evaluated, which gives a test until then to change
        // it.
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        conversations = await(container->readAsync(conversationStoreProvider));
        messages = await(container->readAsync(messageStoreProvider));
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("摘要测试"))));

        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        AppToast::markOverlayHost(root.get());
        auto* layer = new QWidget(root.get());
        layer->setGeometry(root->rect());
        // Dialogs use this layer and toasts use the root, so the two kinds of overlay have
        // separate hosts.
        ui::markOverlayHost(layer);
        page = new QWidget(layer);
        page->setGeometry(layer->rect());
        new QVBoxLayout(page);
        ActiveTheme::setPalette(AppPalette::light());
        AppTheme::build(AppPalette::light()).applyTo(root.get());
        root->show();
    }

    // The section was handed a raw container pointer, so the widgets go before the container.
    // Deletions that are still pending are then carried out before the next test starts.
    void TearDown() override
    {
        AppToast::dismissCurrent();
        root.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void configure()
    {
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-one"), QString() }));
    }

    // Writes a message with a fixed time, so the order of the conversation does not depend on the
    // clock. A deleted message stays in the store as a marked row, which is what lets the tests
    // check that it is left out of the summary.
    void addMessage(
        const QString& id, MessageRole role, const QString& content, qint64 atMs, bool deleted = false)
    {
        ChatMessage::Fields f;
        f.id = id;
        f.conversationId = kConv;
        f.role = role;
        f.content = content;
        f.createdAt = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
        f.updatedAt = f.createdAt;
        f.deviceId = QStringLiteral("dev-test");
        f.deleted = deleted;
        f.versionVector = VectorClock().tick(QStringLiteral("dev-test"));
        await(messages->insertOrMerge(ChatMessage(f)));
    }

    // Creates the section on the first call and returns the same one afterwards, so repeated calls
    // in a test act on one widget. Call it after the seeding.
    SummarySection* section()
    {
        if (!shown) {
            shown = new SummarySection(container.get(), kConv, page);
            page->layout()->addWidget(shown);
            // The stretch takes up the spare height and keeps the section at the top of the page.
            static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
            shown->setExpanded(true);
        }
        return shown;
    }

    QString toast()
    {
        return AppToast::current(root.get()) ? AppToast::current(root.get())->message() : QString();
    }

    std::optional<SessionSummary> storedSummary() { return await(conversations->getSummary(kConv)); }

    static LocalAiResponse answer(const QString& text)
    {
        return LocalAiResponse::json(LocalAiServer::completion(text));
    }

    LocalAiServer server;
    PlatformComplianceConfig compliance;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<MessageStore> messages;
    std::unique_ptr<QWidget> root;
    QWidget* page = nullptr;
    // Owned by the page once created, and null until section() is first called.
    SummarySection* shown = nullptr;
};

// Covers the whole life of a summary: none, generated, edit cancelled, edit saved. Of the three
// messages one is deleted, so two lines are sent and two messages are counted.
TEST_F(SummarySectionTest, GeneratesFromTheLiveMessagesAndThenEditsIt)
{
    configure();
    addMessage("m1", MessageRole::user, QStringLiteral("怎么学 Qt？"), 1000);
    addMessage("m2", MessageRole::assistant,
        QStringLiteral("<thinking>\n想想\n</thinking>\n从 Widgets 开始。"), 2000);
    addMessage("m3", MessageRole::user, QStringLiteral("删掉的"), 3000, true);
    SummarySection* s = section();
    ASSERT_TRUE(waitUntil([&] { return s->statusLabel() != nullptr; }));
    EXPECT_EQ(s->statusLabel()->text(), "暂无摘要，点击\"生成摘要\"创建。");

    // The line breaks around the answer check the trimming: the stored text is expected without
    // them.
    server.enqueue(kPath, answer(QStringLiteral("\n\n讨论了学习 Qt 的路线。\n")));
    await(s->generateSummary());
    ASSERT_EQ(server.requestsTo(kPath).size(), 1);
    const Json request = server.requestsTo(kPath).last().json();
    ASSERT_EQ(request["messages"].size(), 1u);
    EXPECT_EQ(request["messages"][0]["role"], "user");
    const QString sent = QString::fromStdString(request["messages"][0]["content"].get<std::string>());
    // Each live message becomes one entry made of its role and its content, in order of time. The
    // thinking block of the assistant's message is sent unchanged.
    EXPECT_EQ(sent.toStdString(),
        SummarySection::requestText(
            { "user: 怎么学 Qt？", "assistant: <thinking>\n想想\n</thinking>\n从 Widgets 开始。" })
            .toStdString());
    EXPECT_TRUE(sent.startsWith("Summarize the following conversation session"));
    EXPECT_TRUE(sent.contains("控制在 200-400 字以内。\n\n---\nuser: 怎么学 Qt？\nassistant: "));

    auto stored = storedSummary();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->summaryText(), "讨论了学习 Qt 的路线。");
    EXPECT_EQ(stored->sourceMessageCount(), 2);
    EXPECT_FALSE(stored->userEdited());
    EXPECT_EQ(toast(), "摘要已生成");
    ASSERT_TRUE(waitUntil([&] { return s->summaryLabel() != nullptr; }));
    EXPECT_EQ(s->summaryLabel()->text(), "讨论了学习 Qt 的路线。");
    EXPECT_EQ(s->captionLabel()->text(), SummarySection::captionFor(*stored));
    EXPECT_TRUE(s->captionLabel()->text().startsWith("生成于 "));
    EXPECT_TRUE(s->captionLabel()->text().endsWith(" · 覆盖 2 条消息"));
    grabToPng(root.get(), "summary_section_light");

    // Edited to an empty text: stored as it is and shown with the edited caption.
    ASSERT_NE(s->editButton(), nullptr);
    s->editButton()->click();
    ASSERT_TRUE(
        waitUntil([] { return qobject_cast<ui::TextEditDialog*>(ui::ModalLayer::top()) != nullptr; }));
    auto* dialog = qobject_cast<ui::TextEditDialog*>(ui::ModalLayer::top());
    EXPECT_EQ(dialog->title(), "编辑摘要");
    EXPECT_EQ(dialog->answer(), "讨论了学习 Qt 的路线。");
    // A rejected dialog must leave the record alone, so the edited flag is still false afterwards.
    dialog->finish(ui::ModalLayer::Rejected);
    pumpEvents(20ms);
    EXPECT_FALSE(storedSummary()->userEdited());

    s->editButton()->click();
    // The rejected dialog may still be on top for a moment. Checking isFinished makes sure that
    // the new one is picked up.
    ASSERT_TRUE(waitUntil([] {
        auto* d = qobject_cast<ui::TextEditDialog*>(ui::ModalLayer::top());
        return d && !d->isFinished();
    }));
    dialog = qobject_cast<ui::TextEditDialog*>(ui::ModalLayer::top());
    // Calls the slot by name, which avoids depending on the concrete type of the field.
    QMetaObject::invokeMethod(dialog->field(), "clear");
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return storedSummary()->userEdited(); }));
    EXPECT_EQ(storedSummary()->summaryText(), "");
    // The edit changes the existing record, so the id stays the same and the count of covered
    // messages is kept.
    EXPECT_EQ(storedSummary()->id(), stored->id());
    // The labels may be rebuilt after the save, so the pointer is checked on each poll before it
    // is used.
    ASSERT_TRUE(waitUntil(
        [&] { return s->captionLabel() && s->captionLabel()->text() == "用户已编辑 · 覆盖 2 条消息"; }));
    EXPECT_EQ(s->summaryLabel()->text(), "");
}

// The one message present is deleted, which counts as an empty conversation. The key is set, so a
// missing key can't be the reason that no request goes out.
TEST_F(SummarySectionTest, WithoutLiveMessagesNothingIsAsked)
{
    configure();
    addMessage("m1", MessageRole::user, QStringLiteral("删掉的"), 1000, true);
    await(section()->generateSummary());
    EXPECT_EQ(toast(), "暂无消息可生成摘要");
    EXPECT_TRUE(server.requestsTo(kPath).isEmpty());
    EXPECT_FALSE(storedSummary().has_value());
}

// The first run succeeds so that there is something to lose. The 401 answer to the second must
// show an error and leave the first text in place.
TEST_F(SummarySectionTest, AFailedRequestKeepsTheStoredSummary)
{
    configure();
    addMessage("m1", MessageRole::user, QStringLiteral("你好"), 1000);
    server.enqueue(kPath, answer(QStringLiteral("第一版")));
    await(section()->generateSummary());
    ASSERT_EQ(storedSummary()->summaryText(), "第一版");

    server.enqueue(kPath, LocalAiResponse::json(Json::parse(R"({"error":{"message":"bad key"}})"), 401));
    await(section()->generateSummary());
    EXPECT_TRUE(toast().startsWith("生成失败: ")) << toast().toStdString();
    EXPECT_TRUE(AppToast::current(root.get())->isError());
    EXPECT_EQ(storedSummary()->summaryText(), "第一版");
}

TEST_F(SummarySectionTest, WithoutConsentTheRequestNeverLeaves)
{
    // Set before the container is first asked for the rules, because the provider takes a copy.
    // The key is configured as well, which leaves the missing consent as the reason for the
    // refusal.
    compliance.perRecipientConsent = true;
    configure();
    addMessage("m1", MessageRole::user, QStringLiteral("你好"), 1000);
    await(section()->generateSummary());
    EXPECT_EQ(toast().toStdString(), "生成失败: 请先在「全局设置 → 关于 → 隐私与数据」中允许 DeepSeek。");
    EXPECT_TRUE(server.requestsTo(kPath).isEmpty());
    EXPECT_FALSE(storedSummary().has_value());
}

// Leaves out configure(), so there is a message to summarise but no key. The toast names the key
// as the reason.
TEST_F(SummarySectionTest, WithoutAKeyNothingIsAskedOrStored)
{
    addMessage("m1", MessageRole::user, QStringLiteral("你好"), 1000);
    await(section()->generateSummary());
    EXPECT_EQ(toast().toStdString(), "生成失败: 请先填写 API Key");
    EXPECT_TRUE(server.requestsTo(kPath).isEmpty());
    EXPECT_FALSE(storedSummary().has_value());
}

// Needs neither fixture nor widgets, since captionFor works from the record alone. After an edit
// the time gives way to the edited mark, while the count of 12 stays.
TEST(SummaryCaption, ShowsTheLocalGenerationTimeOrTheEdit)
{
    SessionSummary::Fields f;
    f.id = "s1";
    f.conversationId = "c1";
    f.summaryText = "摘要";
    // 2025-03-01 01:05:07.042 UTC is 09:05:07.042 in Shanghai.
    f.generatedAt = QDateTime(QDate(2025, 3, 1), QTime(1, 5, 7, 42), Qt::UTC);
    f.sourceMessageCount = 12;
    const SessionSummary generated(f);
    EXPECT_EQ(SummarySection::captionFor(generated), "生成于 2025-03-01 09:05:07.042 · 覆盖 12 条消息");
    EXPECT_EQ(SummarySection::captionFor(generated.edit("dev", "改过")), "用户已编辑 · 覆盖 12 条消息");
}

} // namespace
