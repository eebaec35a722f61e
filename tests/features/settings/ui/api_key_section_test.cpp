/*
 * Drives the API key block of the settings screen through its own widgets and checks what reaches
 * the toast, the stored settings, the default model and a local HTTP server. A fixture test builds
 * the section on a page, waits until it has loaded, types into its fields, clicks test or save and
 * waits for the matching finished signal. Loops that build a new section per round drop the root
 * view at the end of the round, while the container and the stored settings carry over. The
 * address check is a plain function and is tested without the fixture.
 */
#include "settings_screen_fixture.h"

#include "core/data_recipient.h"
#include "features/settings/ui/api_key_section.h"
#include "features/settings/ui/api_service_option.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/page_layer.h"
#include "ui/text_field.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

using namespace std::chrono_literals;

// The default model tests rely on this order and content: model-a is first, and model-b is present
// but not first.
const QString kModelList = QStringLiteral(R"({"object":"list","data":[{"id":"model-a"},{"id":"model-b"}]})");

// The run helpers attach their spy before the click, so a result signalled during the click itself
// is counted too.
class ApiKeySectionTest : public SettingsScreenTest {
protected:
    ApiKeySection* makeSection()
    {
        QWidget* page = makePage();
        // The section gets a bare pointer to the container, so a test that swaps the container
        // does it while no section is alive.
        auto* section = new ApiKeySection(container.get());
        page->layout()->addWidget(section);
        // The stretch takes the spare height and the section keeps its own at the top. The cast is
        // unchecked: makePage() has to supply a vertical box layout.
        static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
        // Stored values arrive asynchronously; fields read before this point could still be blank.
        // It is EXPECT because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(waitUntil([section] { return section->isLoaded(); }));
        return section;
    }

    void runTest(ApiKeySection* section)
    {
        QSignalSpy finished(section, &ApiKeySection::testFinished);
        section->testButton()->click();
        // Polling the count also covers a signal that has already fired, which QSignalSpy::wait()
        // would miss since it waits for a further one. A failed ASSERT leaves this helper, but the
        // calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 10s));
    }

    void runSave(ApiKeySection* section)
    {
        QSignalSpy finished(section, &ApiKeySection::saveFinished);
        section->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 10s));
    }

    // Called without arguments it offers the two models with status 200; the connection cases pass
    // their own status and body instead.
    void standModels(int status = 200, const QString& body = kModelList)
    {
        server.setStanding(
            QStringLiteral("/models"), LocalAiResponse::text(body.toUtf8(), status, "application/json"));
    }
};

struct UrlCase {
    const char* text;
    const char* expected; // "" accepted, else "blank", "scheme", "domain", "empty"
};

TEST(CustomEndpointUrl, AcceptsWebAddressesAndNamesWhatIsWrongWithTheRest)
{
    // Taken from the code under test, so three of the four expected messages follow the example
    // address if it changes.
    const QString example = exampleCustomEndpointUrl();
    const QString scheme
        = QStringLiteral("请输入有效的 API 地址（需以 http:// 或 https:// 开头，例如 ") + example + "）";
    const QString domain = QStringLiteral("请输入包含有效域名或 IP 的 API 地址（例如 ") + example + "）";
    const QString blank = QStringLiteral("API 地址不能包含空格或换行");
    const QString empty = QStringLiteral("请填写自定义 API 地址（例如 ") + example + "）";
    const UrlCase cases[] = {
        { "https://api.example.com/v1", "" },
        { "  https://api.example.com/v1\n", "" },
        { "http://localhost", "" },
        { "http://localhost:8080/v1", "" },
        { "http://127.0.0.1:11434/v1", "" },
        { "http://[::1]:8080/v1", "" },
        { "HTTPS://API.EXAMPLE.COM/v1?x=1", "" },
        { "", "empty" },
        { "   ", "empty" },
        { "https://api.example .com/v1", "blank" },
        { "https://api.example.com/\nv1", "blank" },
        { "api.example.com/v1", "scheme" },
        { "localhost:8080", "scheme" },
        { "ftp://api.example.com/v1", "scheme" },
        { "file:///etc/passwd", "scheme" },
        { "https://", "scheme" },
        { "http://myserver/v1", "domain" },
    };
    for (const UrlCase& c : cases) {
        const QString expected = QString::fromUtf8(c.expected);
        // Success is an empty message, and QString compares null and empty as equal. The last
        // branch takes whatever label is left, so a misspelt label would expect the "empty" text.
        const QString want = expected.isEmpty() ? QString()
            : expected == "scheme"              ? scheme
            : expected == "domain"              ? domain
            : expected == "blank"               ? blank
                                                : empty;
        EXPECT_EQ(validateCustomEndpointUrl(QString::fromUtf8(c.text)), want) << c.text;
    }
}

TEST_F(ApiKeySectionTest, OpensOnTheServiceOfTheStoredAddress)
{
    struct Case {
        QString baseUrl;
        QString service;
    };
    // With no stored address the section opens on DeepSeek; an address that matches neither known
    // service opens as custom.
    const QList<Case> cases {
        { QString(), "deepseek" },
        { "https://api.deepseek.com", "deepseek" },
        { "https://api.siliconflow.cn/v1", "siliconflow" },
        { "https://my.host.example/v1", "custom" },
    };
    for (const Case& c : cases) {
        // Must come before makeSection(), because the section takes its starting values while it
        // loads.
        configure(QStringLiteral("sk-stored"), c.baseUrl);
        ApiKeySection* section = makeSection();
        EXPECT_EQ(section->serviceId(), c.service) << c.baseUrl.toStdString();
        EXPECT_TRUE(section->serviceChip(c.service)->isChecked());
        EXPECT_EQ(section->keyField()->text(), "sk-stored");
        // isVisibleTo() asks whether the field would show if the section did, so the answer does
        // not depend on the window being on screen.
        EXPECT_EQ(section->urlField()->isVisibleTo(section), c.service == "custom");
        if (c.service == "custom")
            EXPECT_EQ(section->urlField()->text(), c.baseUrl);
        // The key is masked until the eye is used.
        EXPECT_EQ(section->keyField()->lineEdit()->echoMode(), QLineEdit::Password);
        // Destroys the page together with this section, so the next round loads a new one from the
        // next stored address.
        root.reset();
    }
}

TEST_F(ApiKeySectionTest, SavingEachServiceStoresItsAddressAndNameAndTheKeyOnlyAsASecret)
{
    // No network: every service answers with the same model list.
    container->overrideProvider(modelCatalogProvider, [](di::Ref) -> QCoro::Task<QList<ModelInfo>> {
        co_return QList<ModelInfo> { ModelInfo { QStringLiteral("model-a"), QStringLiteral("A"), 0 } };
    });
    ApiKeySection* section = makeSection();
    // The starting value, read before the first save, so that the true result in each round must
    // come from that save.
    EXPECT_FALSE(await(container->readAsync(apiKeyConfiguredProvider)));
    struct Case {
        QString service;
        QString address;
        QString storedUrl;
        QString name;
    };
    // DeepSeek comes last because the section opens on it when nothing is stored; this way each
    // round really changes the service.
    const QList<Case> cases {
        { "siliconflow", QString(), AiServiceConfig::siliconFlowBaseUrl(), "硅基流动" },
        { "custom", " https://llm.example.org/v1 ", "https://llm.example.org/v1", "自定义（OpenAI 兼容）" },
        { "deepseek", QString(), AiServiceConfig::deepSeekOfficialBaseUrl(), "DeepSeek 官方" },
    };
    int round = 0;
    for (const Case& c : cases) {
        // Each round has its own key, sk-secret-1-abcdef and so on, so a save that kept the
        // previous key would fail the comparison.
        const QString key = QStringLiteral("sk-secret-%1-abcdef").arg(++round);
        section->serviceChip(c.service)->click();
        EXPECT_EQ(section->serviceId(), c.service);
        // For the two known services the field is emptied, so the stored address has to come from
        // the service itself and not from the text.
        section->urlField()->setText(c.address);
        // The padding must be gone from the stored key, which is compared with the bare one below.
        section->keyField()->setText(QStringLiteral("  ") + key + QStringLiteral(" "));
        runSave(section);
        EXPECT_EQ(toast(), QStringLiteral("已保存：") + c.name + QStringLiteral("。模型列表会自动更新"));
        const AiServiceConfig saved = repository()->loadAiServiceConfig();
        EXPECT_EQ(saved.baseUrl, c.storedUrl);
        EXPECT_EQ(saved.serviceName, c.name);
        EXPECT_EQ(saved.apiKey, key);
        EXPECT_TRUE(await(container->readAsync(apiKeyConfiguredProvider)));
        const QByteArray file = preferencesFile();
        // Guards the next check: an empty or unread file would also contain no key.
        EXPECT_FALSE(file.isEmpty());
        EXPECT_FALSE(file.contains(key.toUtf8())) << "the key is in preferences.json in clear";
        EXPECT_FALSE(toast().contains(key));
    }
    // The stored default model follows the service's list.
    EXPECT_EQ(await(container->readAsync(globalModelProvider)), "model-a");

    // An empty key removes the stored one.
    section->keyField()->setText(QString());
    // Saving accepts an empty key and treats it as removal, while a connection test refuses it.
    runSave(section);
    EXPECT_TRUE(repository()->loadAiServiceConfig().apiKey.isEmpty());
    EXPECT_FALSE(await(container->readAsync(apiKeyConfiguredProvider)));
}

TEST_F(ApiKeySectionTest, ChoosingAServiceKeepsTheTypedTextAndSavesNothing)
{
    configure(QStringLiteral("sk-old"));
    ApiKeySection* section = makeSection();
    section->keyField()->setText(QStringLiteral("sk-typed"));
    section->serviceChip("custom")->click();
    section->urlField()->setText(QStringLiteral("https://a.example.org/v1"));
    section->serviceChip("siliconflow")->click();
    // The address field is hidden, not cleared, which is why its text is back when custom is
    // chosen again.
    EXPECT_FALSE(section->urlField()->isVisibleTo(section));
    section->serviceChip("custom")->click();
    EXPECT_EQ(section->urlField()->text(), "https://a.example.org/v1");
    EXPECT_EQ(section->keyField()->text(), "sk-typed");
    // Still the key from configure(): a chip click alone writes nothing, and neither does typing.
    EXPECT_EQ(repository()->loadAiServiceConfig().apiKey, "sk-old");
}

TEST_F(ApiKeySectionTest, ABadAddressIsRefusedWithItsTextAndNothingIsTestedOrSaved)
{
    configure(QStringLiteral("sk-old"));
    ApiKeySection* section = makeSection();
    section->serviceChip("custom")->click();
    section->keyField()->setText(QStringLiteral("sk-new"));
    section->urlField()->setText(QStringLiteral("api.example.com/v1"));
    // A refusal also ends in saveFinished; otherwise this helper would run into its time limit.
    runSave(section);
    EXPECT_EQ(toast(), validateCustomEndpointUrl("api.example.com/v1"));
    EXPECT_TRUE(AppToast::current()->isError());
    EXPECT_EQ(repository()->loadAiServiceConfig().apiKey, "sk-old");
    // The refused input stays in the form, so the user can correct the address without typing the
    // key again.
    EXPECT_EQ(section->keyField()->text(), "sk-new");
    runTest(section);
    EXPECT_EQ(toast(), validateCustomEndpointUrl("api.example.com/v1"));
    // Shows that the address is checked before the request: the connection test was stopped
    // without touching the network.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ApiKeySectionTest, AnEmptyKeyIsRefusedForATest)
{
    ApiKeySection* section = makeSection();
    // Only spaces: the key is trimmed before it is judged, so this counts as not filled in.
    section->keyField()->setText(QStringLiteral("   "));
    runTest(section);
    EXPECT_EQ(toast(), "请先填写 API Key");
    EXPECT_TRUE(server.requests().isEmpty());
}

struct ConnectionCase {
    const char* service;
    int status;
    const char* body;
    const char* expected;
};

TEST_F(ApiKeySectionTest, TheConnectionTestReportsAWorkingServiceOnlyWhenItTookTheKey)
{
    // A 200 is not enough by itself: an empty model list passes, but an HTML login page is
    // reported as a wrong address. 401 and 403 both mean the key was refused, while other error
    // statuses name the service and the code.
    const ConnectionCase cases[] = {
        { "deepseek", 200, R"({"data":[]})", "✓ 连接正常，API Key 有效" },
        { "deepseek", 401, R"({"error":{"message":"bad key"}})",
            "网络正常，但 API Key 无效或无权限（HTTP 401）" },
        { "deepseek", 500, "{}", "DeepSeek 返回 HTTP 500" },
        { "custom", 200, R"({"data":[{"id":"m"}]})", "✓ 连接正常，API Key 有效" },
        { "custom", 401, R"({"error":"invalid api key"})", "网络正常，但 API Key 无效或无权限（HTTP 401）" },
        { "custom", 403, "{}", "网络正常，但 API Key 无效或无权限（HTTP 403）" },
        { "custom", 502, "{}", "自定义（OpenAI 兼容） 返回 HTTP 502" },
        { "custom", 200, "<html>login</html>",
            "连接测试失败：自定义（OpenAI 兼容） 的回复不是模型列表，请检查 API 地址（通常以 /v1 结尾）" },
    };
    ApiKeySection* section = makeSection();
    for (const ConnectionCase& c : cases) {
        // Without this the requests of earlier rounds would add up and the count of exactly one
        // below would fail from the second round on.
        server.clearRequests();
        standModels(c.status, QString::fromUtf8(c.body));
        section->serviceChip(c.service)->click();
        // The trailing slash checks that an address ending in one still reaches /models.
        section->urlField()->setText(server.baseUrl() + "/");
        section->keyField()->setText(QStringLiteral("sk-try"));
        runTest(section);
        EXPECT_EQ(toast(), QString::fromUtf8(c.expected)) << c.service << " " << c.status;
        // ASSERT, because front() on the next line needs at least one request.
        ASSERT_EQ(server.requestsTo("/models").size(), 1);
        EXPECT_EQ(server.requestsTo("/models").front().header("authorization"), "Bearer sk-try");
        EXPECT_TRUE(section->testButton()->isEnabled());
    }
    // A test saves nothing.
    EXPECT_TRUE(repository()->loadAiServiceConfig().apiKey.isEmpty());
}

TEST_F(ApiKeySectionTest, AServiceThatCannotBeReachedFailsTheTest)
{
    ApiKeySection* section = makeSection();
    section->serviceChip("custom")->click();
    // Port 1 on the loopback address normally has no listener, so the connection fails without
    // leaving the machine.
    section->urlField()->setText(QStringLiteral("http://127.0.0.1:1/v1"));
    section->keyField()->setText(QStringLiteral("sk-try"));
    runTest(section);
    // Only the start is compared, since the reason after the colon comes from the failed
    // connection and can vary.
    EXPECT_TRUE(toast().startsWith(QStringLiteral("无法连接 自定义（OpenAI 兼容）：")))
        << toast().toStdString();
    EXPECT_FALSE(toast().contains("sk-try"));
}

TEST_F(ApiKeySectionTest, TheTestButtonIsBusyWhileATestRuns)
{
    LocalAiResponse slow = LocalAiResponse::text(kModelList.toUtf8(), 200, "application/json");
    // Holds the answer back long enough for the busy state to be seen; a quick reply could end the
    // test between two polls.
    slow.headerDelayMs = 300;
    server.enqueue(QStringLiteral("/models"), slow);
    ApiKeySection* section = makeSection();
    section->keyField()->setText(QStringLiteral("sk-try"));
    // runTest() returns only after the end, so the spy and the click are written out here to look
    // at the button in between.
    QSignalSpy finished(section, &ApiKeySection::testFinished);
    section->testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return section->isTesting(); }));
    EXPECT_TRUE(section->testButton()->isBusy());
    EXPECT_FALSE(section->testButton()->isEnabled());
    // A click during the run must not start another one; the single request counted at the end
    // proves it.
    section->testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 10s));
    EXPECT_FALSE(section->testButton()->isBusy());
    EXPECT_TRUE(section->testButton()->isEnabled());
    EXPECT_EQ(server.requestsTo("/models").size(), 1);
}

TEST_F(ApiKeySectionTest, SavingMovesTheDefaultModelOnlyWhenTheNewListLacksIt)
{
    struct Case {
        QString current;
        QString list;
        QString expected;
    };
    // model-x is not in the new list, so the first entry, model-a, replaces it. model-b is in the
    // list and stays, although it is not first.
    const QList<Case> cases {
        { "model-x", kModelList, "model-a" },
        { "model-b", kModelList, "model-b" },
    };
    for (const Case& c : cases) {
        await(repository()->setGlobalModel(c.current));
        // The model was written through the repository, behind the provider, which could otherwise
        // go on serving its earlier value.
        container->invalidate(globalModelProvider);
        standModels(200, c.list);
        ApiKeySection* section = makeSection();
        section->serviceChip("custom")->click();
        section->urlField()->setText(server.baseUrl());
        section->keyField()->setText(QStringLiteral("sk-custom"));
        runSave(section);
        EXPECT_EQ(await(container->readAsync(globalModelProvider)), c.expected) << c.current.toStdString();
        root.reset();
    }
}

TEST_F(ApiKeySectionTest, SavingAServiceWithoutModelsKeepsTheDefaultModel)
{
    // An empty list lacks model-x too, but it offers no replacement, so the default must stay.
    container->overrideProvider(
        modelCatalogProvider, [](di::Ref) -> QCoro::Task<QList<ModelInfo>> { co_return QList<ModelInfo>(); });
    await(repository()->setGlobalModel(QStringLiteral("model-x")));
    container->invalidate(globalModelProvider);
    ApiKeySection* section = makeSection();
    section->keyField()->setText(QStringLiteral("sk-any"));
    runSave(section);
    EXPECT_EQ(repository()->loadAiServiceConfig().apiKey, "sk-any");
    EXPECT_EQ(await(container->readAsync(globalModelProvider)), "model-x");
}

TEST_F(ApiKeySectionTest, WithoutConsentTheFieldsAreLockedAndSaveAsksForIt)
{
    config->perRecipientConsent = true;
    // The container is rebuilt so that it picks up the changed config, and it has to be pointed at
    // the local server again.
    container = makeContainer();
    pointAtServer();
    ApiKeySection* section = makeSection();
    ASSERT_TRUE(waitUntil([&] { return section->consentBanner()->isVisibleTo(section); }));
    EXPECT_FALSE(section->keyField()->isEnabled());
    EXPECT_FALSE(section->testButton()->isEnabled());
    // Save stays usable while the other controls are locked, because it is one of the ways to the
    // consent dialog.
    EXPECT_TRUE(section->saveButton()->isEnabled());
    section->saveButton()->click();
    auto* dialog = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    // While the dialog is open the banner's own button is off, so it cannot ask a second time.
    EXPECT_FALSE(section->consentButton()->isEnabled());
    dialog->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !section->consentBanner()->isVisibleTo(section); }));
    EXPECT_TRUE(section->keyField()->isEnabled());
    EXPECT_TRUE(section->testButton()->isEnabled());
    // The custom service is another recipient: asked again.
    section->serviceChip("custom")->click();
    // Read right after the click, without a wait: the fields must lock at once when the recipient
    // changes.
    EXPECT_TRUE(section->consentBanner()->isVisibleTo(section));
    EXPECT_FALSE(section->urlField()->isEnabled());
    EXPECT_TRUE(repository()->loadAiServiceConfig().apiKey.isEmpty());
}

TEST_F(ApiKeySectionTest, TheTutorialCardFollowsTheEditionAndOpensTheTutorial)
{
    ApiKeySection* section = makeSection();
    EXPECT_EQ(section->tutorialCard()->titleLabel()->text(), "还没有 API Key？点这里看注册教程");
    EXPECT_EQ(section->footnote()->text(),
        "只需一个服务：DS 官方保留深度思考/联网搜索/余额；其他 OpenAI 兼容服务自动识别模型。密钥只存本机。");
    QTest::mouseClick(section->tutorialCard(), Qt::LeftButton);
    auto* page = topDialog<ui::PageLayer>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->content()->objectName(), "ApiTutorialScreen");
    page->goBack();
    // The old section goes first, since it holds a pointer to the container that is replaced
    // below.
    root.reset();

    config->showTutorialLinks = false;
    config->useKeychain = true;
    container = makeContainer();
    pointAtServer();
    section = makeSection();
    EXPECT_EQ(section->tutorialCard()->titleLabel()->text(), "API Key 配置说明");
    EXPECT_EQ(section->footnote()->text(), "只需一个服务：密钥使用系统钥匙串加密保存于本机。");
}

TEST_F(ApiKeySectionTest, GrabsInBothPalettes)
{
    configure(QStringLiteral("sk-stored-key"), QStringLiteral("https://llm.example.org/v1"));
    ApiKeySection* section = makeSection();
    section->setMaximumWidth(640);
    section->serviceChip("custom")->click();
    pumpEvents(50ms);
    grabToPng(root.get(), QStringLiteral("api_key_section_light"));
    // The palette changes under the live section, so the dark picture also shows whether existing
    // widgets restyle themselves.
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), QStringLiteral("api_key_section_dark"));
}

} // namespace
