/*
 * Imports a package with foreign settings through the open settings page and checks which values
 * win. The test first gives this installation its own service, model, name and prompt, then builds
 * the package, opens the page and runs the import with scripted file dialogs. It checks the
 * repository first and the widgets afterwards, because a value can be stored correctly while the
 * page still shows the old one. It ends with pictures at two widths in both palettes.
 */
#include "settings_screen_fixture.h"

#include "core/local_identity.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "features/settings/ui/device_section.h"
#include "features/settings/ui/global_settings_list.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "features/settings/ui/model_picker_field.h"
#include "features/settings/ui/model_section.h"
#include "features/settings/ui/role_prompt_section.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "providers/store_providers.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_home.h"
#include "support/zip_builder.h"
#include "sync/backup_service.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/text_area.h"
#include "ui/text_field.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>

namespace global_settings_import_test {

namespace {

using namespace std::chrono_literals;

// Another installation's package, imported from the open settings page: the data and what
// travels come in; the model choices stay with this installation's service, and the page shows
// the values now in force without being opened again.
class GlobalSettingsImportTest : public SettingsScreenTest {
protected:
    // The scripted dialogs are installed as the instance FileDialogs uses, so the section under
    // test picks them up without being told.
    void SetUp() override
    {
        SettingsScreenTest::SetUp();
        dialogs = std::make_shared<ScriptedFileDialogs>();
        FileDialogs::setInstance(dialogs);
        // The server lists two models and test-chat is not among them, so the package's model
        // would be unknown to this service.
        server.setStanding(QStringLiteral("/models"),
            LocalAiResponse::json(Json::parse(R"({"data":[{"id":"my-chat"},{"id":"my-long"}]})")));
    }

    void TearDown() override
    {
        // The base is torn down first, while the scripted dialogs are still installed; after that
        // the shared instance is cleared so the next test does not inherit it.
        SettingsScreenTest::TearDown();
        FileDialogs::setInstance(nullptr);
    }

    // A package as the other installation exports it: this database's copy, and its settings.
    QString otherDevicesPackage()
    {
        // The conversation goes in before the backup, so the copy contains it. The package is
        // therefore built from this test's own database, and just the settings are foreign.
        auto conversations = await(container->readAsync(conversationStoreProvider));
        await(conversations->upsert(
            Conversation::create(QStringLiteral("conv-other"), QStringLiteral("别处的对话"))));
        auto backups = await(container->readAsync(backupServiceProvider));
        const auto copy = await(backups->backup(QStringLiteral("manual"), true));
        EXPECT_TRUE(copy);
        // Without a copy the path is empty and opening fails, so the test reports a failed
        // expectation instead of following a null pointer.
        QFile database(copy ? copy->path : QString());
        EXPECT_TRUE(database.open(QIODevice::ReadOnly));
        // Each setting in the package is an object with its type and value, so a text x becomes
        // {"type":"string","value":"x"}.
        auto text = [](const QString& value) {
            return Json({ { "type", "string" }, { "value", value.toStdString() } });
        };
        // The values are chosen to differ from the local ones, so each check can tell which side
        // won. Service address, service name, model, cached model list and device name must lose;
        // the system prompt must come in.
        const Json prefs {
            { "morrowick.api_base_url", text(QStringLiteral("http://other-service.example:9/v1")) },
            { "morrowick.api_service_name", text(QStringLiteral("别人的服务")) },
            { "morrowick.default_model", text(QStringLiteral("test-chat")) },
            { "morrowick.cached_custom_model_ids",
                Json({ { "type", "stringList" }, { "value", Json::array({ "test-chat" }) } }) },
            { "morrowick.device_name", text(QStringLiteral("另一台电脑")) },
            { "morrowick.global_system_prompt", text(QStringLiteral("来自另一台电脑的提示词")) },
        };
        const QString path = QDir(TestHomeListener::home()).filePath(QStringLiteral("other.zip"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The import finds the two parts by these entry names. `file` is closed, and its buffer
        // flushed, when the function returns, so the caller gets the path of a finished archive.
        file.write(buildZip({ { QStringLiteral("database.db"), database.readAll() },
            { QStringLiteral("prefs.json"), jsonDump(prefs) } }));
        return path;
    }

    std::shared_ptr<ScriptedFileDialogs> dialogs;
};

} // namespace

TEST_F(GlobalSettingsImportTest, ThePackagesModelStaysWithItsServiceAndThePageShowsWhatIsInForce)
{
    configure(QStringLiteral("sk-mine"), server.baseUrl(), QStringLiteral("我的服务"));
    await(repository()->setGlobalModel(QStringLiteral("my-chat")));
    await(repository()->setDeviceName(QStringLiteral("我的电脑")));
    await(repository()->setGlobalRolePrompt(QStringLiteral("本机提示词")));
    // The values above were written straight to the repository, so providers that may have been
    // read before are dropped; the page then loads the new ones.
    container->invalidate(globalModelProvider);
    container->invalidate(localIdentityProvider);
    container->invalidate(globalRolePromptProvider);
    const QString package = otherDevicesPackage();

    QWidget* page = makePage();
    QWidget* content = GlobalSettingsSheet::content(container.get(), page);
    page->layout()->addWidget(content);
    auto* model = content->findChild<ModelSection*>();
    auto* device = content->findChild<DeviceSection*>();
    auto* prompt = content->findChild<RolePromptSection*>();
    auto* transfer = content->findChild<BackupTransferSection*>();
    // The sections are used without further checks below, so a missing one has to stop the test
    // here.
    ASSERT_TRUE(model && device && prompt && transfer);
    // The page must show the local values before the import. Without this the later checks could
    // pass on a section that had not loaded yet.
    ASSERT_TRUE(waitUntil([&] { return model->field()->selectedId() == QStringLiteral("my-chat"); }));
    ASSERT_TRUE(waitUntil([&] { return device->isLoaded() && prompt->isLoaded(); }));
    EXPECT_EQ(device->field()->text(), QStringLiteral("我的电脑"));

    // One answer is queued for the one open dialog this import asks for.
    dialogs->openAnswers.push_back({ package });
    bool finished = false;
    QObject::connect(transfer, &BackupTransferSection::transferFinished, [&] { finished = true; });
    transfer->importButton()->click();
    auto* confirm = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 20s));
    ASSERT_TRUE(toast().startsWith(QStringLiteral("全量数据导入完成"))) << toast().toStdString();

    // The model belongs to this installation's service, which stayed.
    EXPECT_EQ(repository()->globalModel(), QStringLiteral("my-chat"));
    // The cached list must not take over the foreign model either, or the page could offer one
    // this service does not list.
    EXPECT_FALSE(repository()->cachedCustomModels().contains(QStringLiteral("test-chat")));
    EXPECT_EQ(repository()->loadAiServiceConfig().baseUrl, server.baseUrl());
    // What travels came in; the device keeps its own name.
    EXPECT_EQ(await(container->readAsync(localIdentityProvider)).deviceName, QStringLiteral("我的电脑"));
    EXPECT_EQ(repository()->globalRolePrompt(), QStringLiteral("来自另一台电脑的提示词"));

    // The open page shows it all.
    pumpEvents(100ms);
    // The same widgets as before the import are read here; the page has not been rebuilt by the
    // test.
    EXPECT_EQ(model->field()->selectedId(), QStringLiteral("my-chat"));
    EXPECT_EQ(model->field()->valueLabel()->text(), QStringLiteral("my-chat"));
    EXPECT_EQ(device->field()->text(), QStringLiteral("我的电脑"));
    // The prompt is the one field here whose text has to change, and it reloads asynchronously, so
    // it is waited for.
    EXPECT_TRUE(
        waitUntil([&] { return prompt->field()->text() == QStringLiteral("来自另一台电脑的提示词"); }));

    // Clears the success toast so that it does not cover part of the pictures.
    AppToast::dismissCurrent();
    // The content may itself be the scroll area or merely contain one; both are accepted.
    auto* scroll = qobject_cast<QScrollArea*>(content);
    if (!scroll)
        scroll = content->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Two widths, two sections and two palettes give eight pictures.
    for (int width : { 1280, 700 }) {
        root->resize(width, 720);
        // The geometry is set from the outside in: the page takes its size from its parent, which
        // must already have the size of the root.
        page->parentWidget()->setGeometry(root->rect());
        page->setGeometry(page->parentWidget()->rect());
        pumpEvents(50ms);
        // The default model, then the role prompt and the device name.
        for (QWidget* shown : { static_cast<QWidget*>(model), static_cast<QWidget*>(prompt) }) {
            // The section's top is translated into the scrolled widget's coordinates, and 16
            // pixels are left above it: a section at 500 scrolls to 484. A negative result is
            // clamped by the scroll bar.
            scroll->verticalScrollBar()->setValue(shown->mapTo(scroll->widget(), QPoint(0, 0)).y() - 16);
            for (bool dark : { false, true }) {
                applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                pumpEvents(20ms);
                // The name is built from section, width and palette, for example
                // global_settings_after_import_model_1280_light, so no picture overwrites another.
                grabToPng(root.get(),
                    QStringLiteral("global_settings_after_import_%1_%2_%3")
                        .arg(shown == model ? QStringLiteral("model") : QStringLiteral("device"))
                        .arg(width)
                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
            applyPalette(AppPalette::light());
        }
    }
}

} // namespace global_settings_import_test
