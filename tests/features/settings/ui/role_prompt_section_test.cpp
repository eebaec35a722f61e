/*
 * Follows the default role prompt from the text area through the save button into the preferences,
 * the provider and finally the body of a chat request. The section loads the stored prompt once it
 * is built, and the tests wait for that before typing. Saving is asynchronous and ends with a
 * signal, while clearing changes the field alone. The last test adds a database and a scripted
 * server, so it also has to take its objects down in a set order.
 */
#include "settings_screen_fixture.h"

#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/settings/ui/role_prompt_section.h"
#include "providers/store_providers.h"
#include "support/test_database_container.h"
#include "ui/button.h"
#include "ui/text_area.h"

#include <QSignalSpy>

namespace {

using namespace std::chrono_literals;

const QString kConv = QStringLiteral("conv-1");
const QString kChatPath = QStringLiteral("/chat/completions");

class RolePromptSectionTest : public SettingsScreenTest {
protected:
    RolePromptSection* makeSection()
    {
        QWidget* page = makePage();
        auto* section = new RolePromptSection(container.get());
        page->layout()->addWidget(section);
        static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
        // Text set before the load has ended could be replaced by the stored prompt, so the
        // section is handed out once it reports itself loaded.
        EXPECT_TRUE(waitUntil([section] { return section->isLoaded(); }));
        return section;
    }

    void runSave(RolePromptSection* section)
    {
        // Connected before the click, so a save that ends within the click is still noticed.
        QSignalSpy finished(section, &RolePromptSection::saveFinished);
        section->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    }

    QString stored()
    {
        // Reads the preference itself and not the provider's cached value. A missing key and an
        // empty string both come back as an empty string.
        return repository()
            ->prefs()
            ->getString(SettingsRepository::globalSystemPromptKey())
            .value_or(QString());
    }
};

TEST_F(RolePromptSectionTest, StartsFromTheStoredPromptAndSavesItTrimmed)
{
    await(repository()->setGlobalRolePrompt(QStringLiteral("你是一只猫")));
    RolePromptSection* section = makeSection();
    EXPECT_EQ(section->field()->text(), "你是一只猫");

    // Only the outer blanks and line breaks go; the break between the two lines of the prompt has
    // to survive.
    section->field()->setText(QStringLiteral("\n  你是我的鲸鱼伙伴\n说话简短  \n\n"));
    runSave(section);
    EXPECT_EQ(stored(), QStringLiteral("你是我的鲸鱼伙伴\n说话简短"));
    EXPECT_EQ(
        await(container->readAsync(globalRolePromptProvider)), QStringLiteral("你是我的鲸鱼伙伴\n说话简短"));
    EXPECT_EQ(toast(), "默认角色提示词已保存，未单独设置的会话立即生效");
}

TEST_F(RolePromptSectionTest, ClearingAloneStoresNothingAndSavingTheEmptyFieldRemovesThePrompt)
{
    await(repository()->setGlobalRolePrompt(QStringLiteral("旧设定")));
    RolePromptSection* section = makeSection();
    section->clearButton()->click();
    EXPECT_TRUE(section->field()->text().isEmpty());
    // Gives a write or a toast wrongly started by the clear button 20 ms to appear.
    pumpEvents(20ms);
    EXPECT_EQ(stored(), "旧设定");
    EXPECT_TRUE(toast().isEmpty());

    runSave(section);
    EXPECT_EQ(stored(), QString());
    EXPECT_EQ(await(container->readAsync(globalRolePromptProvider)), QString());
    EXPECT_EQ(toast(), "默认角色提示词已保存，未单独设置的会话立即生效");
}

TEST_F(RolePromptSectionTest, ALaterChangeOfTheStoredPromptLeavesTheTypingAlone)
{
    RolePromptSection* section = makeSection();
    section->field()->setText(QStringLiteral("正在输入"));
    await(repository()->setGlobalRolePrompt(QStringLiteral("别处保存的")));
    // The write above goes to the repository directly, so the provider is invalidated by hand to
    // make its watchers read again. The unsaved typing must outlast that.
    container->invalidate(globalRolePromptProvider);
    pumpEvents(20ms);
    EXPECT_EQ(section->field()->text(), "正在输入");
}

TEST_F(RolePromptSectionTest, TheSavedPromptOpensTheNextChatRequest)
{
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-test"));
    // The memory calls after a reply find nothing worth keeping.
    server.setHandler([](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
        // Plain chat requests get a low importance score. Returning nullopt for streamed ones
        // leaves them to the reply queued below.
        if (request.path != kChatPath || request.isStreamed())
            return std::nullopt;
        return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
    });
    server.enqueue(kChatPath,
        LocalAiResponse::events(
            { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("喵"))) },
                { LocalAiServer::done() } }));
    configure(QStringLiteral("sk-test"));
    auto conversations = await(container->readAsync(conversationStoreProvider));
    // The conversation is created with just an id and a title, so the prompt expected in the
    // request is the default one.
    await(conversations->upsert(Conversation::create(kConv, QStringLiteral("测试"))));

    RolePromptSection* section = makeSection();
    section->field()->setText(QStringLiteral("  你是一只猫  "));
    runSave(section);

    std::shared_ptr<ChatController> controller = container->get(chatControllerProvider, kConv);
    await(controller->send(QStringLiteral("你是谁"), {}, false, false));
    QList<LocalAiRequest> chats;
    // Memory calls use the same path, so the streamed request is what tells the chat itself from
    // them.
    for (const LocalAiRequest& request : server.requestsTo(kChatPath))
        if (request.isStreamed())
            chats << request;
    ASSERT_EQ(chats.size(), 1);
    const Json messages = chats.first().json().at("messages");
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.at(0).at("role").get<std::string>(), "system");
    // Equality, not containment: the system message is the trimmed prompt with nothing added
    // around it.
    EXPECT_EQ(messages.at(0).at("content").get<std::string>(), "你是一只猫");
    // Locals are destroyed before the fixture's members, so without these resets the container
    // would outlive db and deletionLog. The widgets go before the container because the section
    // was given a raw pointer to it.
    controller.reset();
    root.reset();
    container.reset();
}

} // namespace
