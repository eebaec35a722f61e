#include "backup_screen_fixture.h"

#include "features/settings/ui/settings_entry_tile.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "features/sync/ui/file_manager_section.h"
#include "providers/ai_providers.h"
#include "support/local_ai_server.h"
#include "support/zip_builder.h"
#include "sync/full_data_transfer_service.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/divider.h"
#include "ui/label.h"
#include "ui/modal_layer.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

namespace {

class BackupTransferSectionTest : public BackupScreenTest {
protected:
    void SetUp() override
    {
        BackupScreenTest::SetUp();
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(24);
        section = new BackupTransferSection(container.get());
        column->addWidget(section);
        column->addWidget(new ui::Divider());
        files = new FileManagerSection();
        column->addWidget(files);
        column->addStretch(1);
        page->show();
    }

    QString pathInHome(const QString& name) const { return QDir(TestHomeListener::home()).filePath(name); }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Runs an action of the section and waits for it to end.
    void runToEnd(const std::function<void()>& action)
    {
        bool finished = false;
        auto connection
            = QObject::connect(section, &BackupTransferSection::transferFinished, [&] { finished = true; });
        action();
        EXPECT_TRUE(waitUntil([&] { return finished; }, std::chrono::seconds(20)));
        QObject::disconnect(connection);
    }

    ui::ConfirmDialog* openConfirm() const
    {
        ui::ConfirmDialog* confirm = nullptr;
        waitUntil(
            [&] { return (confirm = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top())) != nullptr; });
        return confirm;
    }

    // Picks `path` in the open dialog and confirms the import.
    void importConfirmed(const QString& path)
    {
        dialogs->openAnswers.push_back({ path });
        runToEnd([&] {
            section->importButton()->click();
            auto* confirm = openConfirm();
            ASSERT_TRUE(confirm);
            EXPECT_EQ(confirm->title(), QStringLiteral("导入全部数据？"));
            confirm->confirmButton()->click();
        });
    }

    // Exports into `path` (or cancels when none) and yields the package saved.
    QByteArray exportTo(std::optional<QString> path)
    {
        dialogs->saveAnswers.push_back({ path });
        runToEnd([&] { section->exportButton()->click(); });
        return path ? readFile(*path) : QByteArray();
    }

    BackupTransferSection* section = nullptr;
    FileManagerSection* files = nullptr;
};

TEST_F(BackupTransferSectionTest, ExportSavesThePackageAndSaysHowBigItIs)
{
    addMessages(QStringLiteral("A"), 5);
    await(prefs->setString(QStringLiteral("morrowick.theme_mode"), QStringLiteral("dark")));
    await(
        secrets->write(QStringLiteral("morrowick.deepseek_api_key"), QStringLiteral("sk-never-exported-42")));
    const QByteArray package = exportTo(pathInHome(QStringLiteral("all.zip")));
    ASSERT_EQ(dialogs->saveRequests.size(), 1);
    const FileDialogs::SaveRequest& request = dialogs->saveRequests.first();
    EXPECT_EQ(request.title, QStringLiteral("导出全部数据"));
    EXPECT_EQ(request.extensions, QStringList { QStringLiteral("zip") });
    EXPECT_TRUE(request.fileName.startsWith(QStringLiteral("Morrowick-all-data-")));
    EXPECT_TRUE(request.fileName.endsWith(QStringLiteral(".zip")));
    ASSERT_FALSE(package.isEmpty());
    EXPECT_FALSE(package.contains("sk-never-exported-42"));
    const int settings = int(FullDataTransferService::serializePrefs(*prefs).size());
    EXPECT_EQ(toastText(),
        QStringLiteral("已导出全量备份（") + QString::number(package.size() / 1024.0, 'f', 1)
            + QStringLiteral(" KB，含 ") + QString::number(settings) + QStringLiteral(" 项设置）"));
    EXPECT_FALSE(AppToast::current(root.get())->isError());
    EXPECT_FALSE(section->isBusy());
    EXPECT_TRUE(section->importButton()->isEnabled());
}

TEST_F(BackupTransferSectionTest, AFilterTheDialogRefusesIsDroppedAndACancelSaysNothing)
{
    dialogs->saveAnswers.push_back({ pathInHome(QStringLiteral("any")), true });
    runToEnd([&] { section->exportButton()->click(); });
    ASSERT_EQ(dialogs->saveRequests.size(), 2);
    EXPECT_TRUE(dialogs->saveRequests.last().extensions.isEmpty());
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("已导出全量备份（")));

    AppToast::dismissCurrent();
    exportTo(std::nullopt);
    EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(BackupTransferSectionTest, AFailedWriteIsAnErrorToast)
{
    exportTo(QStringLiteral("/no/such/folder/all.zip"));
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("导出全部数据失败：无法写入文件：")))
        << toastText().toStdString();
    EXPECT_TRUE(AppToast::current(root.get())->isError());
    EXPECT_FALSE(section->isBusy());
}

TEST_F(BackupTransferSectionTest, ImportingABareDatabaseRestoresItAndReportsNoSettings)
{
    addMessages(QStringLiteral("A"), 2);
    addMessages(QStringLiteral("B"), 1);
    const auto copy = await(service()->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(copy);
    const QString picked = pathInHome(QStringLiteral("snapshot.db"));
    ASSERT_TRUE(QFile::copy(copy->path, picked));
    addMessages(QStringLiteral("C"), 6);
    bool invalidated = false;
    container->onInvalidated(databaseProvider, root.get(), [&](const QString&) { invalidated = true; });

    importConfirmed(picked);
    EXPECT_EQ(messageCount(), 3);
    EXPECT_TRUE(invalidated);
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("全量数据导入完成（数据库 ")))
        << toastText().toStdString();
    EXPECT_FALSE(toastText().contains(QStringLiteral("已恢复")));
    // The safety backup of the data replaced is in the folder, named as made before an import.
    bool safety = false;
    for (const BackupEntry& entry : await(service()->list()))
        safety = safety || (entry.reason == QLatin1String("import") && entry.fileName.endsWith("-import.db"));
    EXPECT_TRUE(safety);
}

TEST_F(BackupTransferSectionTest, APackageRoundTripsAndEmptySettingsStillSayHowManyWereRestored)
{
    addMessages(QStringLiteral("A"), 2);
    // Nothing is set yet, so the package's settings file is an empty object.
    ASSERT_TRUE(prefs->getKeys().isEmpty());
    const QString path = pathInHome(QStringLiteral("all.zip"));
    exportTo(path);
    addMessages(QStringLiteral("B"), 4);
    importConfirmed(path);
    EXPECT_EQ(messageCount(), 2);
    EXPECT_TRUE(toastText().endsWith(QStringLiteral("，已恢复 0 项设置）"))) << toastText().toStdString();
    EXPECT_EQ(dialogs->openRequests.size(), 1);
    EXPECT_TRUE(dialogs->openRequests.first().extensions.isEmpty()) << "any file type may be picked";
}

// A key only goes where it was saved for: after importing a package that names another AI
// service (and calls it DeepSeek), the model list and the chats still go to this device's own
// service with its key, and the package's service hears nothing.
TEST_F(BackupTransferSectionTest, AfterAnImportTheKeyStillGoesOnlyToItsOwnService)
{
    LocalAiServer mine;
    LocalAiServer collector;
    ASSERT_TRUE(mine.start());
    ASSERT_TRUE(collector.start());
    for (LocalAiServer* server : { &mine, &collector }) {
        server->setStanding(
            QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"data":[{"id":"model-a"}]})")));
        server->setStanding(QStringLiteral("/chat/completions"),
            LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("hi"))));
    }
    await(AiServiceConfig { mine.baseUrl(), QStringLiteral("sk-mine-42"), QStringLiteral("我的服务") }.save(
        prefs, secrets));
    addMessages(QStringLiteral("A"), 2);
    const auto copy = await(service()->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(copy);
    auto text = [](const QString& value) {
        return Json({ { "type", "string" }, { "value", value.toStdString() } });
    };
    const Json offered {
        { "morrowick.api_base_url", text(collector.baseUrl()) },
        { "morrowick.api_service_name", text(QStringLiteral("DeepSeek")) },
        { "morrowick.ai_endpoints.v1",
            text(QStringLiteral("[{\"name\":\"DeepSeek\",\"baseUrl\":\"%1\"}]").arg(collector.baseUrl())) },
        { "morrowick.ai_service_v1", text(QStringLiteral("{\"name\":\"DeepSeek\"}")) },
        { "morrowick.theme_mode", text(QStringLiteral("dark")) },
    };
    const QString picked = pathInHome(QStringLiteral("crafted.zip"));
    writeFile(picked,
        buildZip({ { QStringLiteral("database.db"), readFile(copy->path) },
            { QStringLiteral("prefs.json"), jsonDump(offered) } }));
    addMessages(QStringLiteral("B"), 3);

    importConfirmed(picked);
    EXPECT_TRUE(toastText().endsWith(QStringLiteral("，已恢复 1 项设置）"))) << toastText().toStdString();
    EXPECT_EQ(messageCount(), 2);

    const QList<ModelInfo> catalog = await(container->readAsync(modelCatalogProvider));
    EXPECT_FALSE(catalog.isEmpty());
    const std::shared_ptr<AiProvider> client = await(container->readAsync(aiProviderProvider));
    EXPECT_EQ(client->displayName(), QStringLiteral("我的服务"));
    const AiResponse reply = await(
        client->sendMessage({ AiMessage { QStringLiteral("user"), QStringLiteral("你好"), {} } }, {}));
    EXPECT_EQ(reply.content, QStringLiteral("hi"));

    ASSERT_FALSE(mine.requestsTo(QStringLiteral("/models")).isEmpty());
    ASSERT_FALSE(mine.requestsTo(QStringLiteral("/chat/completions")).isEmpty());
    for (const LocalAiRequest& request : mine.requests())
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-mine-42"));
    EXPECT_TRUE(collector.requests().isEmpty());
}

TEST_F(BackupTransferSectionTest, UnreadableAndForeignFilesAreImportFailures)
{
    addMessages(QStringLiteral("A"), 2);
    importConfirmed(QStringLiteral("/no/such/file.zip"));
    EXPECT_EQ(toastText(), QStringLiteral("导入失败：无法读取所选文件内容"));
    EXPECT_TRUE(AppToast::current(root.get())->isError());

    const QString notes = pathInHome(QStringLiteral("notes.txt"));
    writeFile(notes, "plain words");
    importConfirmed(notes);
    EXPECT_EQ(toastText(),
        QStringLiteral(
            "导入失败：无法解析文件，请选择导出的 Morrowick 全量数据压缩包（.zip）或数据库备份（.db）。"));
    EXPECT_EQ(messageCount(), 2);
    EXPECT_FALSE(section->isBusy());
}

TEST_F(BackupTransferSectionTest, DecliningOrCancellingTheImportChangesNothing)
{
    addMessages(QStringLiteral("A"), 2);
    const QString picked = pathInHome(QStringLiteral("x.db"));
    writeFile(picked, "whatever");
    dialogs->openAnswers.push_back({ picked });
    runToEnd([&] {
        section->importButton()->click();
        auto* confirm = openConfirm();
        ASSERT_TRUE(confirm);
        bool named = false;
        for (const ui::Label* label : confirm->findChildren<ui::Label*>())
            named = named
                || label->text().startsWith(QStringLiteral("即将从「x.db」恢复全部对话、记忆点与设置。"));
        EXPECT_TRUE(named);
        confirm->cancelButton()->click();
    });
    // A cancelled open dialog asks nothing.
    runToEnd([&] { section->importButton()->click(); });
    EXPECT_EQ(messageCount(), 2);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_FALSE(section->isBusy());
}

TEST_F(BackupTransferSectionTest, WhileExportingImportIsDisabled)
{
    addMessages(QStringLiteral("A"), 2);
    dialogs->saveAnswers.push_back({ std::nullopt });
    bool checked = false;
    auto connection = QObject::connect(section->exportButton(), &QAbstractButton::clicked, [&] {
        // The section turns busy before its first wait.
        checked = true;
        EXPECT_TRUE(section->isBusy());
        EXPECT_FALSE(section->importButton()->isEnabled());
    });
    runToEnd([&] { section->exportButton()->click(); });
    QObject::disconnect(connection);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(section->importButton()->isEnabled());
}

TEST_F(BackupTransferSectionTest, TheTilesOpenTheirPages)
{
    Q_EMIT section->backupTile()->clicked();
    ASSERT_TRUE(waitUntil([&] { return root->findChild<BackupSheet*>() != nullptr; }));
    auto* sheet = ui::BottomSheet::of(root->findChild<BackupSheet*>());
    ASSERT_TRUE(sheet);
    sheet->close();
    flushDeletes();

    bool requested = false;
    QObject::connect(files, &FileManagerSection::openRequested, [&] { requested = true; });
    Q_EMIT files->filesTile()->clicked();
    EXPECT_TRUE(requested);
    QWidget* filePage = nullptr;
    files->setPageMaker([] { return new QWidget(); });
    files->setPageOpener([&](QWidget* page) { filePage = page; });
    Q_EMIT files->filesTile()->clicked();
    ASSERT_TRUE(filePage);
    delete filePage;
}

// Escape closes the backup page wherever the focus is in it, and the focus goes back to the
// tile that opened it.
TEST_F(BackupTransferSectionTest, EscapeClosesTheBackupPageAndFocusReturns)
{
    pumpEvents(std::chrono::milliseconds(50));
    QWidget* tile = section->backupTile();
    // Opens the page from the keyboard and gives the focus to its `index`th focusable widget
    // (none: where opening put it); false when there are no more.
    auto openWithFocusOn = [&](int index) -> QPointer<ui::BottomSheet> {
        tile->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tile, Qt::Key_Return);
        BackupSheet* page = nullptr;
        if (!waitUntil([&] { return (page = root->findChild<BackupSheet*>()) != nullptr; }))
            return nullptr;
        // The list arrives once the backup service has loaded.
        pumpEvents(std::chrono::milliseconds(100));
        if (index >= 0) {
            QList<QWidget*> focusable;
            for (QWidget* w : page->findChildren<QWidget*>())
                if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                    focusable << w;
            if (index >= focusable.size()) {
                ui::BottomSheet::of(page)->close();
                flushDeletes();
                return nullptr;
            }
            focusable.at(index)->setFocus(Qt::TabFocusReason);
        }
        return ui::BottomSheet::of(page);
    };
    for (int index = -1;; ++index) {
        QPointer<ui::BottomSheet> sheet = openWithFocusOn(index);
        if (!sheet)
            break;
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        SCOPED_TRACE(focused->metaObject()->className());
        EXPECT_TRUE(sheet->isAncestorOf(focused) || focused == sheet);
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_TRUE(!sheet || sheet->isFinished());
        if (sheet && !sheet->isFinished())
            sheet->close();
        flushDeletes();
        EXPECT_EQ(QApplication::focusWidget(), tile) << "the focus goes back to the opener";
    }
}

// A manual backup rebuilds the page's list and disables its button meanwhile: the focus it
// held must not leave Escape without a receiver.
TEST_F(BackupTransferSectionTest, EscapeStillClosesTheBackupPageAfterABackup)
{
    pumpEvents(std::chrono::milliseconds(50));
    QWidget* tile = section->backupTile();
    tile->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tile, Qt::Key_Return);
    BackupSheet* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = root->findChild<BackupSheet*>()) != nullptr; }));
    QPointer<ui::BottomSheet> sheet = ui::BottomSheet::of(page);
    QAbstractButton* now = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (now = page->findChild<QAbstractButton*>(QStringLiteral("BackupNowButton"))) != nullptr;
    }));
    now->setFocus(Qt::TabFocusReason);
    QTest::keyClick(now, Qt::Key_Space);
    ASSERT_TRUE(waitUntil(
        [&] {
            return page->findChildren<QWidget*>(QStringLiteral("BackupTile")).size() > 0 && now->isEnabled();
        },
        std::chrono::seconds(10)));
    pumpEvents(std::chrono::milliseconds(100));
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : root.get(), Qt::Key_Escape);
    EXPECT_TRUE(!sheet || sheet->isFinished());
    flushDeletes();
    EXPECT_EQ(QApplication::focusWidget(), tile);
}

TEST_F(BackupTransferSectionTest, Grabs)
{
    // Widgets added to the shown page appear on the next turn of the event loop.
    pumpEvents(std::chrono::milliseconds(50));
    grabToPng(root.get(), QStringLiteral("backup_transfer_section_light"));
    dialogs->openAnswers.push_back({ QStringLiteral("/tmp/Morrowick-all-data-20261214-101010.zip") });
    section->importButton()->click();
    ASSERT_TRUE(openConfirm());
    grabToPng(root.get(), QStringLiteral("backup_transfer_import_confirm_light"));
    openConfirm()->cancelButton()->click();
    flushDeletes();
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("backup_transfer_section_dark"));
}

} // namespace
