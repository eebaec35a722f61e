/*
 * Drives the conversation settings sheet through its real widgets, with a test database behind it
 * and a local HTTP server in place of the AI service. A base fixture builds the provider
 * container, the store and a themed window, and a derived one adds a group with three members. The
 * tests follow one path: seed rows, open the sheet, wait for its sections to load, change
 * controls, save, then read the row back from the store or inspect the next chat request. Loading
 * and saving are asynchronous, so state is polled with waitUntil before it is checked. Captures in
 * the light and dark palettes are taken along the way.
 */
#include "base/di/provider_container.h"
#include "core/database.h"
#include "core/files/font_service.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/create/member_picker_dialog.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/conversation_settings/ui/behavior_section.h"
#include "features/conversation_settings/ui/collapsible_section.h"
#include "features/conversation_settings/ui/conversation_settings_sheet.h"
#include "features/conversation_settings/ui/group_member_row.h"
#include "features/conversation_settings/ui/summary_section.h"
#include "features/export/ui/export_sheet.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "shell/shell_hooks.h"
#include "shell/shell_wiring.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/modal_layer.h"
#include "ui/overlay_host.h"
#include "ui/scroll_bars.h"
#include "ui/select_field.h"
#include "ui/slider.h"
#include "ui/text_area.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kConv = QStringLiteral("conv-settings");
const QString kGroup = QStringLiteral("conv-group");
const QString kPath = QStringLiteral("/chat/completions");

// Shared ground for the tests: the widgets reach the database and the server through the same
// container that the helpers use, so a value written by a helper is what the sheet loads. The
// helpers block on coroutines with await, which lets the tests read as straight sequences.
class ConversationSettingsSheetTest : public ::testing::Test {
protected:
    // The order matters. The server has to run before anything asks for its base URL, and the
    // overrides must be in place before the first provider is read, or a client could be built
    // against the default environment.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // Memory calls after a reply are answered with nothing worth keeping.
        server.setHandler([](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            // Streamed chat requests get no answer from this handler and are left to the replies
            // queued by sendAndCaptureRequest. Without the split, the handler would answer the
            // chat turn with the importance text too.
            if (request.path != kPath || request.isStreamed())
                return std::nullopt;
            return LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("IMPORTANCE: 0.1")));
        });
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-test"));
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), {} };
        });
        // The lambda copies the field when the provider is evaluated, so a change to the field has
        // to come before the first read.
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        store = await(container->readAsync(conversationStoreProvider));
        await(store->upsert(Conversation::create(kConv, QStringLiteral("设置测试"))));

        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        AppToast::markOverlayHost(root.get());
        // Toasts are hosted by the root while sheets and dialogs go to this child layer, which
        // fills the root. Both hosts must be marked before a sheet opens or a toast is shown.
        auto* layer = new QWidget(root.get());
        layer->setGeometry(root->rect());
        ui::markOverlayHost(layer);
        page = new QWidget(layer);
        page->setGeometry(layer->rect());
        // The layout takes the page as its parent. TheComposerTuningButtonOpensTheSheet later adds
        // the chat pane to it.
        new QVBoxLayout(page);
        applyPalette(AppPalette::light());
        root->show();
    }

    // Teardown goes from users to what they use. The toast goes while its host still exists, the
    // controller is released before its container, and the widgets, which were handed a raw
    // container pointer, are destroyed before the container. Deletions posted with deleteLater are
    // then carried out here, so that none is left over for the next test.
    void TearDown() override
    {
        AppToast::dismissCurrent();
        controllerHandle.reset();
        root.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sets the palette in both places it is read from: the global ActiveTheme and the style
    // applied to the root. It needs the root to exist, which is why SetUp calls it late.
    void applyPalette(const AppPalette& palette)
    {
        ActiveTheme::setPalette(palette);
        AppTheme::build(palette).applyTo(root.get());
    }

    // Opens the sheet as the app would and returns its content, not the frame around it. The
    // behaviour section appears only after the settings have loaded, so its pointer is null at
    // first and is polled for. It is then expanded, since sections start closed; a test of the
    // closed state has to call ConversationSettingsSheet::open itself.
    ConversationSettingsSheet* open(const QString& id = kConv, ConversationSettingsHooks hooks = {})
    {
        ui::BottomSheet* sheet = ConversationSettingsSheet::open(page, id, container.get(), std::move(hooks));
        auto* content = qobject_cast<ConversationSettingsSheet*>(sheet->content());
        EXPECT_NE(content, nullptr);
        EXPECT_TRUE(waitUntil([&] { return content->behaviorSection() != nullptr; }));
        content->behaviorSection()->setExpanded(true);
        return content;
    }

    // Closes the frame and waits until the content is really destroyed, so that a later open()
    // cannot find the old sheet. Deferred deletions are sent by hand on each poll because they may
    // otherwise wait for control to return to an outer event loop.
    void close(ConversationSettingsSheet* sheet)
    {
        QPointer<ConversationSettingsSheet> gone(sheet);
        ui::BottomSheet::of(sheet)->close();
        EXPECT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return gone.isNull();
        }));
    }

    ConversationSettings stored(const QString& id = kConv) { return await(store->getSettings(id)); }

    // Replaces the whole row: the changes are laid over a fresh settings object, so fields that
    // are not named go back to their defaults. The provider is invalidated because the store is
    // written directly, and a cached value would otherwise reach the sheet.
    void storeSettings(const ConversationSettings::Changes& changes, const QString& id = kConv)
    {
        await(store->saveSettings(ConversationSettings::forNew(id).copyWith(changes)));
        container->invalidate(settingsProvider, id);
    }

    // Clicks the real button and waits for the section to report the end of the save. The signal
    // comes after a failed save as well, as AFailedSaveSaysSoAndKeepsTheEdits relies on, so
    // returning from here does not mean the row was written.
    void save(BehaviorSection* section)
    {
        bool done = false;
        QObject::connect(section, &BehaviorSection::saveFinished, section, [&] { done = true; });
        section->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Turns a model id into its position in the choice field. Item 0 there follows the global
    // model, so the model at list position i sits at i + 1. An id that is not listed gives -1.
    static int modelIndex(BehaviorSection* section, const QString& id)
    {
        for (int i = 0; i < section->models().size(); ++i)
            if (section->models().at(i).id == id)
                return i + 1;
        return -1;
    }

    // Text of the toast now on screen, or an empty string if there is none, so a test can also
    // check that nothing was announced.
    QString toast()
    {
        return AppToast::current(root.get()) ? AppToast::current(root.get())->message() : QString();
    }

    // Stores a service whose key is set and whose other two fields stay empty. The key lets the
    // chat request go out, and the address comes from the overridden environment.
    void configure()
    {
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-one"), QString() }));
    }

    std::shared_ptr<SettingsRepository> repository()
    {
        return await(container->readAsync(settingsRepositoryProvider));
    }

    // Imports a copy of a system font under a name of the test's choosing. The file name and the
    // name inside the font then differ, which shows where each displayed value comes from: "Reply
    // Font.ttf" gives the family custom_Reply_Font but the label DejaVu Sans. The font must be
    // installed at this path.
    FontRecord importFont(const QString& name)
    {
        const QString system = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        const QString dir = TestHomeListener::home() + QStringLiteral("/picked");
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name;
        QFile::copy(system, path);
        return await(FontService::importFont(path));
    }

    // Sends one message and returns the body of the newest streamed chat request, or a null Json
    // if none arrived. That makes it possible to check what the saved settings do to the wire
    // format.
    Json sendAndCaptureRequest(const QString& text)
    {
        // The handle is kept in a member, so the controller outlives the call and further sends
        // use the same one.
        if (!controllerHandle)
            controllerHandle = container->get(chatControllerProvider, kConv);
        // The reply has to be queued before the send, because send is awaited to its end and would
        // have nothing to read.
        server.enqueue(kPath,
            LocalAiResponse::events(
                { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("好"))) },
                    { LocalAiServer::done() } }));
        await(controllerHandle->send(text, {}, false, false));
        // Memory calls go to the same path without streaming, and may come after the chat request.
        // Picking the last request of any kind could return one of those.
        QList<LocalAiRequest> chats;
        for (const LocalAiRequest& request : server.requestsTo(kPath))
            if (request.isStreamed())
                chats.append(request);
        return chats.isEmpty() ? Json() : chats.last().json();
    }

    LocalAiServer server;
    PlatformComplianceConfig compliance;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ConversationStore> store;
    // Filled on the first send and reset in TearDown ahead of the container it came from.
    std::shared_ptr<ChatController> controllerHandle;
    std::unique_ptr<QWidget> root;
    // Owned by the overlay layer and through it by the root, so it must not be deleted separately.
    QWidget* page = nullptr;
};

// Follows each setting of a single conversation through its whole life: the default display, the
// edit, the stored row, the reopened sheet and the outgoing request. A setting that is lost at one
// of these stages fails at that stage.
TEST_F(ConversationSettingsSheetTest, EverySettingIsSavedShownAgainAndUsedByTheNextRequest)
{
    configure();
    // The global prompt is written past the provider, so the provider has to be invalidated before
    // the sheet opens, or the note could still say that no prompt is set.
    await(repository()->setGlobalRolePrompt(QStringLiteral("全局猫")));
    container->invalidate(globalRolePromptProvider);
    importFont(QStringLiteral("Reply Font.ttf"));
    ConversationSettingsSheet* sheet = open();
    EXPECT_FALSE(sheet->isGroup());
    EXPECT_FALSE(sheet->memberSection()->isVisible());
    BehaviorSection* b = sheet->behaviorSection();
    EXPECT_EQ(b->title(), "角色提示词与灵活度");
    // Imported fonts load separately from the settings, so the existence of the section does not
    // mean that the list is filled.
    ASSERT_TRUE(waitUntil([&] { return b->importedFonts().size() == 1; }));
    // The list names a font by the family inside it, not after its file.
    const FontRecord font = b->importedFonts().first();
    EXPECT_EQ(font.family, "custom_Reply_Font");
    EXPECT_EQ(font.label, "DejaVu Sans");
    ASSERT_TRUE(
        waitUntil([&] { return b->promptNote()->text() == "当前生效：全局默认角色提示词「全局猫」"; }));
    EXPECT_EQ(b->temperatureValue()->text(), "1.0");
    EXPECT_EQ(b->effortValue()->text(), "标准（默认）");
    EXPECT_EQ(b->modelState()->text(), "跟随全局");
    EXPECT_EQ(b->modelChoice()->displayedText(), "跟随全局（deepseek-flash · 1M）");
    EXPECT_EQ(b->contextValue()->text(), "自动");
    // The automatic limit depends on the thinking effort, and the standard level gives 8192.
    EXPECT_EQ(b->answerValue()->text(), "自动 8192");
    EXPECT_EQ(b->fontLabels(), (QStringList { "AI 回复字体", "用户消息字体" }));
    EXPECT_EQ(b->fontChoices().first()->displayedText(), "跟随全局");
    EXPECT_EQ(b->contextInfo()->toolTip(),
        "这是\"这一次最多发给模型多少内容\"的硬上限，不会修改任何聊天记录。\n设得越大，每轮重发的历史越多，"
        "输入费用越高；超出上限的老消息本次不带，但仍留在记录里。\n建议：日常聊天 64K "
        "够用，长文档分析再调高。");
    EXPECT_TRUE(b->answerInfo()->toolTip().startsWith("限制这一轮回答能写多长（max_tokens）。\n"));

    // The blanks around the text are deliberate: the saved prompt is expected without them.
    b->promptField()->editor()->setPlainText(QStringLiteral("  你是一只严谨的猫  "));
    EXPECT_EQ(b->promptNote()->text(), "当前生效：本会话专用角色提示词（覆盖全局默认）");
    b->temperatureSlider()->setRealValue(0.3);
    EXPECT_EQ(b->temperatureValue()->text(), "0.3");
    EXPECT_EQ(b->temperatureDescription()->text(), "严谨 / 确定性（适合代码、数学、精确指令）");
    b->effortSlider()->setRealValue(0);
    EXPECT_EQ(b->effortValue()->text(), "低（更快更省）");
    // From here on the context tiers depend on this model, so it has to be chosen before the
    // context limit.
    b->modelChoice()->choose(modelIndex(b, QStringLiteral("deepseek-chat")));
    EXPECT_EQ(b->modelState()->text(), "本会话专用");
    // deepseek-chat has a 128K window: two tiers after the automatic item.
    EXPECT_EQ(b->contextChoice()->items(),
        (QStringList { "自动（默认 64K）", "64K · 每次最多带这么多历史", "128K · 每次最多带这么多历史" }));
    // Item 0 is automatic, so item 1 is the 64K tier. It is stored as 64000, because the tiers
    // count in thousands and not in units of 1024.
    b->contextChoice()->choose(1);
    EXPECT_EQ(b->contextValue()->text(), "64K");
    EXPECT_EQ(b->contextNote()->text(), "当前模型窗口 128K；高于窗口的档位已隐藏，避免请求被服务端拒绝。");
    b->answerChoice()->choose(1);
    EXPECT_EQ(b->answerValue()->text(), "4096");
    // Item 0 follows the global font and item 1 is the one imported font. The first field sets the
    // font of AI replies, the second that of user messages.
    b->fontChoices().at(0)->choose(1);
    b->fontChoices().at(1)->choose(1);
    // Nothing is stored before the button.
    EXPECT_EQ(stored().model(), std::nullopt);
    // The captures need the event loop to run after each change of palette or scroll position, so
    // that styling and layout have settled before the window is grabbed.
    grabToPng(root.get(), "conversation_settings_behaviour_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "conversation_settings_behaviour_dark");
    applyPalette(AppPalette::light());
    sheet->summarySection()->setExpanded(true);
    pumpEvents(20ms);
    QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    pumpEvents(20ms);
    grabToPng(root.get(), "conversation_settings_limits_light");
    bar->setValue(bar->maximum());
    pumpEvents(20ms);
    grabToPng(root.get(), "conversation_settings_end_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "conversation_settings_end_dark");
    applyPalette(AppPalette::light());
    // Puts the view back at the top before the save, after the captures have scrolled through the
    // sheet.
    bar->setValue(0);

    save(b);
    EXPECT_EQ(toast(), "设置已保存，从下一轮对话生效");
    const ConversationSettings saved = stored();
    EXPECT_EQ(saved.systemPrompt(), QStringLiteral("你是一只严谨的猫"));
    EXPECT_DOUBLE_EQ(saved.temperature(), 0.3);
    EXPECT_EQ(saved.thinkingEffort(), 0);
    EXPECT_EQ(saved.model(), QStringLiteral("deepseek-chat"));
    EXPECT_EQ(saved.contextLimit(), 64000);
    EXPECT_EQ(saved.maxOutputTokens(), 4096);
    // Both font fields hold the encoded record and not a bare family name, so the same string is
    // expected twice.
    const QString fontJson = SettingsRepository::encodeFontRecord(font.family, font.path, font.label);
    EXPECT_EQ(saved.aiFont(), fontJson);
    EXPECT_EQ(saved.userFont(), fontJson);
    EXPECT_TRUE(saved.updatedAt().has_value());
    // The section keeps showing what was saved, as the store gives it back.
    ASSERT_TRUE(waitUntil([&] { return b->promptField()->text() == "你是一只严谨的猫"; }));
    EXPECT_EQ(b->temperatureValue()->text(), "0.3");
    EXPECT_EQ(b->modelState()->text(), "本会话专用");

    // A new sheet has no draft to fall back on, so what it shows must have come from the store.
    close(sheet);
    sheet = open();
    b = sheet->behaviorSection();
    ASSERT_TRUE(waitUntil([&] { return b->importedFonts().size() == 1; }));
    EXPECT_EQ(b->promptField()->text(), "你是一只严谨的猫");
    EXPECT_EQ(b->temperatureValue()->text(), "0.3");
    EXPECT_EQ(b->effortValue()->text(), "低（更快更省）");
    EXPECT_EQ(b->modelChoice()->displayedText(), "deepseek-chat（V3.2） · 128K 上下文");
    EXPECT_EQ(b->contextValue()->text(), "64K");
    EXPECT_EQ(b->answerValue()->text(), "4096");
    EXPECT_EQ(b->fontChoices().at(0)->displayedText(), font.label);
    EXPECT_EQ(b->fontChoices().at(1)->displayedText(), font.label);

    // The last stage is the request itself. The stored prompt must arrive as the first message,
    // with the role system, in place of the global one set above.
    const Json request = sendAndCaptureRequest(QStringLiteral("你是谁"));
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["model"], "deepseek-chat");
    EXPECT_DOUBLE_EQ(request["temperature"].get<double>(), 0.3);
    EXPECT_EQ(request["max_tokens"], 4096);
    EXPECT_EQ(request["messages"][0]["role"], "system");
    EXPECT_EQ(request["messages"][0]["content"], "你是一只严谨的猫");
}

// An emptied prompt is stored as absent, not as an empty string. No global prompt is set here, so
// the note falls through to the text that says the model uses its default persona.
TEST_F(ConversationSettingsSheetTest, RestoringTheDefaultPromptRemovesItOnSave)
{
    ConversationSettings::Changes changes;
    changes.systemPrompt = QStringLiteral("本会话的");
    storeSettings(changes);
    ConversationSettingsSheet* sheet = open();
    BehaviorSection* b = sheet->behaviorSection();
    EXPECT_EQ(b->promptField()->text(), "本会话的");
    b->restoreButton()->click();
    EXPECT_EQ(b->promptField()->text(), "");
    EXPECT_EQ(b->promptNote()->text(),
        "当前生效：未设置角色提示词，模型使用默认人格。可在「全局设置 → 默认角色提示词」统一设置。");
    save(b);
    EXPECT_EQ(stored().systemPrompt(), std::nullopt);
}

// Opening and saving without an edit must not alter values that have no matching item in the
// controls. The row holds an unknown model, a limit above the window, an unlisted answer length
// and a font that is not imported.
TEST_F(ConversationSettingsSheetTest, ValuesTheControlsDoNotOfferAreShownAndKept)
{
    // The import is there to be waited for. Once the list holds one font, the missing one is known
    // to be missing and not just still loading.
    const FontRecord font = importFont(QStringLiteral("Kept.ttf"));
    ConversationSettings::Changes changes;
    changes.model = QStringLiteral("mystery-model");
    changes.contextLimit = 1000000;
    changes.maxOutputTokens = 1000;
    changes.aiFont = QStringLiteral(R"({"family":"custom_gone","path":"/none.ttf","label":"Gone"})");
    changes.groupAiFonts = QStringLiteral("{}");
    changes.groupRounds = 4;
    storeSettings(changes);
    ConversationSettingsSheet* sheet = open();
    BehaviorSection* b = sheet->behaviorSection();
    ASSERT_TRUE(waitUntil([&] { return b->importedFonts().size() == 1; }));
    // The choice falls back to item 0, which normally follows the global model, while the state
    // label still says that the conversation has a model of its own.
    EXPECT_EQ(b->modelChoice()->currentIndex(), 0);
    EXPECT_EQ(b->modelState()->text(), "本会话专用");
    // An unknown model has the default window of 128K.
    EXPECT_EQ(b->contextChoice()->items().size(), 3);
    EXPECT_EQ(b->contextChoice()->displayedText(), "自动（默认 64K）");
    // The choice field can't show 1M, since its tiers end at 128K, so the label and the note carry
    // the stored limit instead.
    EXPECT_EQ(b->contextValue()->text(), "1M");
    EXPECT_EQ(b->contextNote()->text(), "当前模型窗口 128K；原设置 1M 超出该模型，将按窗口上限执行。");
    EXPECT_EQ(b->answerChoice()->displayedText(), "1000 token");
    // Index -1 separates a font that is gone from item 0, a deliberate choice to follow the global
    // font. The user font was never set and shows plain item 0.
    EXPECT_EQ(b->fontChoices().first()->currentIndex(), -1);
    EXPECT_EQ(b->fontChoices().first()->displayedText(), "跟随全局（原字体已失效）");
    EXPECT_EQ(b->fontChoices().last()->displayedText(), "跟随全局");

    // Nothing was touched before this save, so a difference in the row would come from the section
    // itself.
    save(b);
    const ConversationSettings saved = stored();
    EXPECT_EQ(saved.model(), QStringLiteral("mystery-model"));
    EXPECT_EQ(saved.contextLimit(), 1000000);
    EXPECT_EQ(saved.maxOutputTokens(), 1000);
    EXPECT_EQ(saved.aiFont(), changes.aiFont);
    // A single conversation drops member fonts and keeps its rounds.
    EXPECT_EQ(saved.groupAiFonts(), std::nullopt);
    EXPECT_EQ(saved.groupRounds(), 4);
    (void)font;
}

TEST_F(ConversationSettingsSheetTest, TheAutomaticAnswerLimitFollowsTheEffort)
{
    BehaviorSection* b = open()->behaviorSection();
    // Effort 0 gives 4096, 1 gives 8192 and 2 gives 16384. The standard level 1 comes last because
    // a new sheet already shows 8192; placed first, it would pass without the label being updated.
    const std::pair<int, const char*> cases[] = { { 0, "4096" }, { 2, "16384" }, { 1, "8192" } };
    for (const auto& [effort, tokens] : cases) {
        b->effortSlider()->setRealValue(effort);
        EXPECT_EQ(b->answerValue()->text(), QStringLiteral("自动 ") + tokens);
        EXPECT_EQ(b->answerChoice()->items().first(), QStringLiteral("自动（按思考强度：") + tokens + "）");
    }
}

// Losing the table makes the store fail for real, with no mock involved. The edits must stay in
// the section so that the user can try again.
TEST_F(ConversationSettingsSheetTest, AFailedSaveSaysSoAndKeepsTheEdits)
{
    BehaviorSection* b = open()->behaviorSection();
    b->temperatureSlider()->setRealValue(1.8);
    b->promptField()->editor()->setPlainText(QStringLiteral("留着"));
    // Dropped only after the sheet has loaded, because the load reads the same table.
    await(db->execute(QStringLiteral("DROP TABLE conversation_settings")));
    save(b);
    EXPECT_TRUE(toast().startsWith("保存失败：")) << toast().toStdString();
    ASSERT_NE(AppToast::current(root.get()), nullptr);
    EXPECT_TRUE(AppToast::current(root.get())->isError());
    EXPECT_DOUBLE_EQ(b->draft().temperature, 1.8);
    EXPECT_EQ(b->promptField()->text(), "留着");
}

// Adds a group to the base fixture. The member "gone" has no conversation behind it, and m3 has a
// conversation but is not in the group, which leaves it free for the tests that add a member.
class GroupSheetTest : public ConversationSettingsSheetTest {
protected:
    void SetUp() override
    {
        ConversationSettingsSheetTest::SetUp();
        await(store->upsert(Conversation::create(QStringLiteral("m1"), QStringLiteral("小红"))));
        await(store->upsert(Conversation::create(QStringLiteral("m2"), QStringLiteral("小蓝"))));
        await(store->upsert(Conversation::create(QStringLiteral("m3"), QStringLiteral("小绿"))));
        await(store->upsert(Conversation::create(kGroup, QStringLiteral("群聊"), true,
            { QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("gone") })));
        ConversationSettings::Changes changes;
        // Zero rounds is outside what the sheet offers, and it is shown as one round. The limit of
        // 256000 is below the 1M window of the model chosen later, so there is room for it to be
        // raised.
        changes.groupRounds = 0;
        changes.contextLimit = 256000;
        storeSettings(changes, kGroup);
    }

    // Waits until the sheet knows that it shows a group, then fetches the section again and
    // expands it, so that the test works on the section as it stands at that point.
    ConversationSettingsSheet* openGroup(ConversationSettingsHooks hooks = {})
    {
        ConversationSettingsSheet* sheet = open(kGroup, std::move(hooks));
        EXPECT_TRUE(waitUntil([&] { return sheet->isGroup() && sheet->behaviorSection(); }));
        sheet->behaviorSection()->setExpanded(true);
        return sheet;
    }
};

// A group has no prompt field, has a reply font for each member, and lets the context limit follow
// the window of a newly chosen model. A single conversation differs in the last point, which
// ASingleConversationKeepsItsLimitWhenTheModelChanges checks.
TEST_F(GroupSheetTest, ShowsMembersRoundsAndFollowsTheModelWindow)
{
    ConversationSettingsSheet* sheet = openGroup();
    EXPECT_TRUE(sheet->memberSection()->isVisible());
    EXPECT_EQ(sheet->memberSection()->title(), "群聊成员（3）");
    const QList<GroupMemberRow*> rows = sheet->memberSection()->findChildren<GroupMemberRow*>();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->nameLabel()->text(), "小红");
    EXPECT_EQ(rows[0]->avatarColor(), QColor::fromRgba(0xFF6366F1));
    // A member whose conversation is gone and whose id is short is shown by its whole id.
    EXPECT_EQ(rows[2]->nameLabel()->text(), "gone");

    BehaviorSection* b = sheet->behaviorSection();
    EXPECT_EQ(b->title(), "灵活度与模型（作用于每个 AI 的每次回答）");
    EXPECT_EQ(b->promptField(), nullptr);
    EXPECT_EQ(b->promptNote(), nullptr);
    EXPECT_EQ(b->roundsChoice()->displayedText(), "1 轮");
    EXPECT_EQ(
        b->fontLabels(), (QStringList { "小红 回复字体", "小蓝 回复字体", "gone 回复字体", "用户消息字体" }));
    sheet->memberSection()->setExpanded(true);
    pumpEvents(20ms);
    grabToPng(root.get(), "conversation_settings_group_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "conversation_settings_group_dark");
    applyPalette(AppPalette::light());

    // The stored 256K is lifted to this model's 1M window at once, before the save, and the toast
    // tells the user about it.
    b->modelChoice()->choose(modelIndex(b, QStringLiteral("deepseek-v4-pro")));
    EXPECT_EQ(b->contextValue()->text(), "1M");
    EXPECT_EQ(toast(), "最大上下文已随模型调整为 1M");
    // Item 0 stands for one round, so item 2 is saved as 3.
    b->roundsChoice()->choose(2);
    // Item 0 follows the global font, which is stored as null. The saved map lists the members in
    // group order, including the one whose conversation is gone.
    b->fontChoices().at(1)->choose(0);
    save(b);
    const ConversationSettings saved = stored(kGroup);
    EXPECT_EQ(saved.model(), QStringLiteral("deepseek-v4-pro"));
    EXPECT_EQ(saved.contextLimit(), 1000000);
    EXPECT_EQ(saved.groupRounds(), 3);
    EXPECT_EQ(saved.groupAiFonts(), QStringLiteral(R"({"m1":null,"m2":null,"gone":null})"));
}

// Same starting limit and same model as in the group test, but here the limit stays at 256K and no
// adjustment is announced.
TEST_F(ConversationSettingsSheetTest, ASingleConversationKeepsItsLimitWhenTheModelChanges)
{
    ConversationSettings::Changes changes;
    changes.contextLimit = 256000;
    storeSettings(changes);
    BehaviorSection* b = open()->behaviorSection();
    b->modelChoice()->choose(modelIndex(b, QStringLiteral("deepseek-v4-pro")));
    EXPECT_EQ(b->contextValue()->text(), "256K");
    EXPECT_NE(toast(), "最大上下文已随模型调整为 1M");
}

// The hook stands in for the picker dialog and returns whatever answer holds when it runs. An
// empty list means that the user cancelled, and the finished signal is still sent in that case.
TEST_F(GroupSheetTest, AddsTheChosenMembersAndCancelWritesNothing)
{
    QStringList answer;
    QStringList offered;
    ConversationSettingsHooks hooks;
    hooks.pickMembers = [&](QWidget*, QStringList present) -> QCoro::Task<QStringList> {
        offered = present;
        co_return answer;
    };
    ConversationSettingsSheet* sheet = openGroup(hooks);
    bool done = false;
    QObject::connect(sheet, &ConversationSettingsSheet::addMembersFinished, sheet, [&] { done = true; });

    // First round with an empty answer: the picker is told who is already present, and neither a
    // toast nor a change to the members follows.
    sheet->addMembersButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(offered, (QStringList { "m1", "m2", "gone" }));
    EXPECT_EQ(toast(), "");
    EXPECT_EQ(await(store->get(kGroup))->memberIds(), (QStringList { "m1", "m2", "gone" }));

    answer = { QStringLiteral("m3") };
    // Cleared before the second click, or the wait would end at once on the result of the first
    // round.
    done = false;
    sheet->addMembersButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(toast(), "已添加 1 位成员");
    EXPECT_EQ(await(store->get(kGroup))->memberIds(), (QStringList { "m1", "m2", "gone", "m3" }));
    ASSERT_TRUE(waitUntil([&] { return sheet->memberSection()->title() == "群聊成员（4）"; }));
    EXPECT_EQ(sheet->members().last().name, "小绿");
    // Four members and the user make five font fields. The new member comes after the others and
    // before the user's own font, hence index 3.
    ASSERT_TRUE(waitUntil([&] { return sheet->behaviorSection()->fontLabels().size() == 5; }));
    EXPECT_EQ(sheet->behaviorSection()->fontLabels().at(3), "小绿 回复字体");
}

// Without a hook the sheet opens the real dialog, so this covers the default path that the
// previous test replaces.
TEST_F(GroupSheetTest, TheMemberPickerOffersTheOthersAndItsChoiceIsStored)
{
    ConversationSettingsSheet* sheet = openGroup();
    bool done = false;
    QObject::connect(sheet, &ConversationSettingsSheet::addMembersFinished, sheet, [&] { done = true; });
    sheet->addMembersButton()->click();
    ASSERT_TRUE(
        waitUntil([] { return qobject_cast<MemberPickerDialog*>(ui::ModalLayer::top()) != nullptr; }));
    auto* picker = qobject_cast<MemberPickerDialog*>(ui::ModalLayer::top());
    // Only conversations outside the group can be ticked: m3 has a check box and the present
    // member m1 has none.
    ASSERT_NE(picker->checkBoxFor(QStringLiteral("m3")), nullptr);
    EXPECT_EQ(picker->checkBoxFor(QStringLiteral("m1")), nullptr);
    picker->toggle(QStringLiteral("m3"));
    picker->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(await(store->get(kGroup))->memberIds(), (QStringList { "m1", "m2", "gone", "m3" }));
    EXPECT_EQ(toast(), "已添加 1 位成员");
}

// Both entries lead on to another view. Compression goes through a hook that records the id, while
// export opens its own sheet under the same root.
TEST_F(ConversationSettingsSheetTest, EntriesCloseTheSheetAndOpenTheNextOne)
{
    QString compressed;
    ConversationSettingsHooks hooks;
    hooks.openCompression = [&](QWidget*, const QString& id) { compressed = id; };
    ConversationSettingsSheet* sheet = open(kConv, hooks);
    EXPECT_EQ(sheet->compressionEntry()->titleLabel()->text(), "上下文压缩");
    EXPECT_EQ(sheet->exportEntry()->subtitleLabel()->text(), "选择 JSON / Markdown / 纯文本 / 网页格式");
    // The guarded pointer turns null when the sheet is destroyed, which proves that the entry
    // closed it and did not just cover it.
    QPointer<ConversationSettingsSheet> first(sheet);
    sheet->compressionEntry()->clicked();
    ASSERT_TRUE(waitUntil([&] { return compressed == kConv; }));
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return first.isNull();
    }));

    sheet = open();
    sheet->exportEntry()->clicked();
    ASSERT_TRUE(waitUntil([&] { return root->findChild<ExportSheet*>() != nullptr; }));
    EXPECT_EQ(root->findChild<ExportSheet*>()->conversationId(), kConv);
}

// Opens the sheet directly because the open() helper would expand the behaviour section. The
// hook's widget is recognised by its object name.
TEST_F(ConversationSettingsSheetTest, EverySectionStartsClosedAndTheMemoriesHookFillsItsPlace)
{
    QList<GroupMemberRecord> handed;
    ConversationSettingsHooks hooks;
    hooks.memoriesSection = [&](di::ProviderContainer*, const QString&, bool,
                                const QList<GroupMemberRecord>& members, QWidget* parent) -> QWidget* {
        handed = members;
        auto* block = new QWidget(parent);
        block->setObjectName(QStringLiteral("memories"));
        return block;
    };
    ui::BottomSheet* frame = ConversationSettingsSheet::open(page, kConv, container.get(), hooks);
    auto* sheet = qobject_cast<ConversationSettingsSheet*>(frame->content());
    ASSERT_TRUE(waitUntil([&] { return sheet->behaviorSection() != nullptr; }));
    EXPECT_FALSE(sheet->behaviorSection()->isExpanded());
    EXPECT_FALSE(sheet->summarySection()->isExpanded());
    EXPECT_EQ(sheet->memoriesSection()->objectName(), "memories");
    EXPECT_DOUBLE_EQ(frame->options().initial, 0.9);
    EXPECT_DOUBLE_EQ(frame->options().max, 0.95);
    // Dragged down to a quarter, it closes.
    QPointer<ui::BottomSheet> open(frame);
    frame->setFraction(0.25);
    // The frame may already be destroyed or may still be finishing, so the null check has to come
    // first.
    EXPECT_TRUE(open.isNull() || open->isFinished());
}

// Goes through the shell's own chat pane, which shows that the button is wired in the app's
// assembly and not just in the sheet.
TEST_F(ConversationSettingsSheetTest, TheComposerTuningButtonOpensTheSheet)
{
    QWidget* pane = makeShellHooks(container.get()).chatPane(kConv, QString(), page);
    page->layout()->addWidget(pane);
    ChatComposer* composer = pane->findChild<ChatComposer*>();
    ASSERT_NE(composer, nullptr);
    composer->settingsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return root->findChild<ConversationSettingsSheet*>() != nullptr; }));
    EXPECT_EQ(root->findChild<ConversationSettingsSheet*>()->conversationId(), kConv);
}

} // namespace
