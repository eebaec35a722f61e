/*
 * Drives the section that exports and imports all data, along with the tiles that open the backup
 * page and the file page. A transfer test queues the answer the file dialog is to give, clicks the
 * button, answers the confirm dialog if one comes and waits for the section's finished signal. The
 * outcome is then read from the toast, the database, the deletion log and the backup folder.
 * packageLacking prepares the central case, a file that lacks some of the conversations held on
 * the device. The last tests cover the keyboard path into the backup page and out of it, and take
 * images.
 */
#include "backup_screen_fixture.h"

#include "features/settings/ui/settings_entry_tile.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "features/sync/ui/file_manager_section.h"
#include "providers/ai_providers.h"
#include "settings/sync_mode.h"
#include "support/local_ai_server.h"
#include "support/text_fit.h"
#include "support/zip_builder.h"
#include "sync/cos_config.h"
#include "sync/full_data_transfer_service.h"
#include "sync/paired_device_store.h"
#include "sync/sync_providers.h"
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
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Places the transfer section and the file section in the kit's page and wraps a transfer from the
// click to its end, so each test states only its data and its answers.
class BackupTransferSectionTest : public BackupScreenTest {
protected:
    void SetUp() override
    {
        // The base comes first: the section below is built on its container, and the file dialogs
        // must be the scripted ones before a button is clicked.
        BackupScreenTest::SetUp();
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(24);
        // Adding a widget to the column makes it a child of page, which then owns it. The section
        // and files members are plain pointers and must not be deleted by the tests.
        section = new BackupTransferSection(container.get());
        column->addWidget(section);
        column->addWidget(new ui::Divider());
        files = new FileManagerSection();
        column->addWidget(files);
        column->addStretch(1);
        page->show();
    }

    QString pathInHome(const QString& name) const { return QDir(TestHomeListener::home()).filePath(name); }

    // A file that cannot be opened yields the same empty array as an empty file, so a caller that
    // needs content has to check for it.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // A failed ASSERT leaves only this helper, and the calling test carries on with the file
        // missing.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Runs an action of the section and waits for it to end.
    void runToEnd(const std::function<void()>& action)
    {
        // Connected before the action, since a transfer may end while the action is still running.
        // An ASSERT failing inside the action leaves only the action, and the wait below then
        // still runs.
        bool finished = false;
        auto connection
            = QObject::connect(section, &BackupTransferSection::transferFinished, [&] { finished = true; });
        action();
        EXPECT_TRUE(waitUntil([&] { return finished; }, std::chrono::seconds(20)));
        // The slot refers to a local variable, and the section lives on after this helper returns.
        QObject::disconnect(connection);
    }

    ui::ConfirmDialog* openConfirm() const
    {
        ui::ConfirmDialog* confirm = nullptr;
        // Runs the event loop until a confirm dialog is on top of the modal layer. The outcome of
        // the wait is not checked here: without a dialog the result is null, and callers assert on
        // it.
        waitUntil(
            [&] { return (confirm = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top())) != nullptr; });
        return confirm;
    }

    // Picks `path` in the open dialog and confirms the import.
    void importConfirmed(const QString& path)
    {
        // Queued before the click, because the section asks the dialog for a path as soon as the
        // import starts.
        dialogs->openAnswers.push_back({ path });
        // The question has to be answered inside the action: the import cannot finish until it is,
        // so waiting for the end first would only time out.
        runToEnd([&] {
            section->importButton()->click();
            auto* confirm = openConfirm();
            ASSERT_TRUE(confirm);
            EXPECT_EQ(confirm->title(), QStringLiteral("导入全部数据？"));
            confirm->confirmButton()->click();
        });
    }

    // Picks `path` in the open dialog; the import ends before any question is asked.
    void importRefusedBeforeAsking(const QString& path)
    {
        dialogs->openAnswers.push_back({ path });
        // Declared ahead of the timer and so destroyed after it, which means that the timer's slot
        // never outlives the flag it writes.
        bool asked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout,
            [&] { asked = asked || qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top()) != nullptr; });
        // Looks for a question every 5 ms while the import runs. One look at the end would miss a
        // dialog that had opened and closed again.
        watch.start(5);
        runToEnd([&] { section->importButton()->click(); });
        EXPECT_FALSE(asked) << "a file that cannot be imported is reported without a question";
    }

    // The conversations held here, by id.
    QStringList conversationIds() const
    {
        QStringList ids;
        // The fixed order lets tests compare the ids with a list written out in full.
        for (const SqlRow& row :
            await(db->rawQuery(QStringLiteral("SELECT id FROM conversations ORDER BY id"))))
            ids << row.value(QStringLiteral("id")).toString();
        return ids;
    }

    // Empties the data and the log, gives this device the package's conversations, saves them
    // as a database file to pick, then adds those the package lacks. Yields the file's path.
    QString packageLacking(const QStringList& inPackage, const QStringList& lacking)
    {
        // With inPackage {A, B} and lacking {X, Y}, the file ends up with conv-A and conv-B, and
        // the device with all four: 1 + 1 + 2 + 2 = 6 messages.
        await(db->run([](SqlExecutor& sql) {
            sql.execute(QStringLiteral("DELETE FROM conversations"));
            sql.execute(QStringLiteral("DELETE FROM chat_messages"));
        }));
        // Starts from an empty log, so a record found later was made by the import under test.
        await(deletionLog.clearLocal());
        for (const QString& tag : inPackage)
            addMessages(tag, 1);
        // This copy stays in the backup folder under the reason manual, so importBackups() does
        // not count it.
        const auto copy = await(service()->backup(QStringLiteral("manual"), true));
        EXPECT_TRUE(copy);
        // Named by the number of lacking conversations: none gives package-0.db and three give
        // package-3.db. One test quotes package-0.db in an expected text.
        const QString picked = pathInHome(QStringLiteral("package-%1.db").arg(lacking.size()));
        // QFile::copy does not overwrite an existing file, and a test that calls this several
        // times can come to the same name again.
        QFile::remove(picked);
        // The function returns a value, so the check on copy above cannot end it. The test of copy
        // here keeps a failed backup from being dereferenced.
        EXPECT_TRUE(copy && QFile::copy(copy->path, picked));
        for (const QString& tag : lacking)
            addMessages(tag, 2);
        return picked;
    }

    // The safety backups of imports in the folder.
    int importBackups()
    {
        int n = 0;
        // Counts only backups with the reason import, so manual ones that tests make for their own
        // use do not disturb the number.
        for (const BackupEntry& entry : await(service()->list()))
            n += entry.reason == QLatin1String("import") ? 1 : 0;
        return n;
    }

    static QStringList labelsOf(QWidget* widget)
    {
        QStringList said;
        for (const ui::Label* label : widget->findChildren<ui::Label*>())
            said << label->text();
        return said;
    }

    // Exports into `path` (or cancels when none) and yields the package saved.
    QByteArray exportTo(std::optional<QString> path)
    {
        // No path stands for a user who cancels the dialog. The transfer still has to report its
        // end then, as runToEnd waits for it.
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
    // Secrets are stored through the same preferences that are exported, which is why the package
    // is searched for this value below.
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
    // Counted with the package's own serializer, so the expected toast follows the settings
    // actually written and needs no fixed number.
    const int settings = int(FullDataTransferService::serializePrefs(*prefs).size());
    // The size is in units of 1024 bytes with one decimal: a package of 2560 bytes would read 2.5
    // KB.
    EXPECT_EQ(toastText(),
        QStringLiteral("已导出全量备份（") + QString::number(package.size() / 1024.0, 'f', 1)
            + QStringLiteral(" KB，含 ") + QString::number(settings) + QStringLiteral(" 项设置）"));
    EXPECT_FALSE(AppToast::current(root.get())->isError());
    // Once the export is over the section has to be free again, or the import button would stay
    // disabled.
    EXPECT_FALSE(section->isBusy());
    EXPECT_TRUE(section->importButton()->isEnabled());
}

TEST_F(BackupTransferSectionTest, AFilterTheDialogRefusesIsDroppedAndACancelSaysNothing)
{
    // The second value makes the scripted dialog refuse the filter. The section then asks again
    // without one, hence the two requests, the last of them with no extensions.
    dialogs->saveAnswers.push_back({ pathInHome(QStringLiteral("any")), true });
    runToEnd([&] { section->exportButton()->click(); });
    ASSERT_EQ(dialogs->saveRequests.size(), 2);
    EXPECT_TRUE(dialogs->saveRequests.last().extensions.isEmpty());
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("已导出全量备份（")));

    // The toast of the first export may still be up, and toastText() would then read it in place
    // of the silence expected after the cancel.
    AppToast::dismissCurrent();
    exportTo(std::nullopt);
    EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(BackupTransferSectionTest, AFailedWriteIsAnErrorToast)
{
    // The folder does not exist, so the file cannot be created and the failure comes from the
    // write, after a path was chosen.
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
    // Copied out of the backup folder, so it is picked like a file from elsewhere. It holds 2 + 1
    // = 3 messages; C then brings the device to 9, and the import has to return it to 3.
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
    // A bare database brings no settings, so the toast leaves that part out. This differs from a
    // package whose settings are empty, which reports 0.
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
    // The device goes from 2 messages to 6, so only a real import can bring the count back to 2.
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
    // Both servers give the same good answers. A request sent to the wrong one would succeed
    // unnoticed, so the requests each has received are what decides at the end.
    for (LocalAiServer* server : { &mine, &collector }) {
        server->setStanding(
            QStringLiteral("/models"), LocalAiResponse::json(Json::parse(R"({"data":[{"id":"model-a"}]})")));
        server->setStanding(QStringLiteral("/chat/completions"),
            LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("hi"))));
    }
    // Saves the device's own service and key before the import. These are the values that must
    // still be in force afterwards.
    await(AiServiceConfig { mine.baseUrl(), QStringLiteral("sk-mine-42"), QStringLiteral("我的服务") }.save(
        prefs, secrets));
    addMessages(QStringLiteral("A"), 2);
    const auto copy = await(service()->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(copy);
    // Wraps a value as an object with a type and a value, the form in which the package's settings
    // file holds a string.
    auto text = [](const QString& value) {
        return Json({ { "type", "string" }, { "value", value.toStdString() } });
    };
    // The first four entries describe the other service and must not be taken over. Only the theme
    // is restored, hence the count of 1 in the toast.
    const Json offered {
        { "morrowick.api_base_url", text(collector.baseUrl()) },
        { "morrowick.api_service_name", text(QStringLiteral("DeepSeek")) },
        { "morrowick.ai_endpoints.v1",
            text(QStringLiteral("[{\"name\":\"DeepSeek\",\"baseUrl\":\"%1\"}]").arg(collector.baseUrl())) },
        { "morrowick.ai_service_v1", text(QStringLiteral("{\"name\":\"DeepSeek\"}")) },
        { "morrowick.theme_mode", text(QStringLiteral("dark")) },
    };
    const QString picked = pathInHome(QStringLiteral("crafted.zip"));
    // Joins a real database copy with the settings written above, so the import gets as far as its
    // settings and is not refused over the database.
    writeFile(picked,
        buildZip({ { QStringLiteral("database.db"), readFile(copy->path) },
            { QStringLiteral("prefs.json"), jsonDump(offered) } }));
    addMessages(QStringLiteral("B"), 3);

    importConfirmed(picked);
    EXPECT_TRUE(toastText().endsWith(QStringLiteral("，已恢复 1 项设置）"))) << toastText().toStdString();
    EXPECT_EQ(messageCount(), 2);

    // Read through the container after the import, so the catalog and the client are built from
    // what the import left behind.
    const QList<ModelInfo> catalog = await(container->readAsync(modelCatalogProvider));
    EXPECT_FALSE(catalog.isEmpty());
    const std::shared_ptr<AiProvider> client = await(container->readAsync(aiProviderProvider));
    // The name comes from the service saved at the start; the package would have made it DeepSeek.
    EXPECT_EQ(client->displayName(), QStringLiteral("我的服务"));
    const AiResponse reply = await(
        client->sendMessage({ AiMessage { QStringLiteral("user"), QStringLiteral("你好"), {} } }, {}));
    EXPECT_EQ(reply.content, QStringLiteral("hi"));

    // Checked first, because the loop over the requests below would pass without testing anything
    // if none had arrived.
    ASSERT_FALSE(mine.requestsTo(QStringLiteral("/models")).isEmpty());
    ASSERT_FALSE(mine.requestsTo(QStringLiteral("/chat/completions")).isEmpty());
    for (const LocalAiRequest& request : mine.requests())
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-mine-42"));
    EXPECT_TRUE(collector.requests().isEmpty());
}

// The file is read and unpacked before the question, so a file that cannot be imported is
// reported at once, without asking.
TEST_F(BackupTransferSectionTest, UnreadableAndForeignFilesAreImportFailures)
{
    addMessages(QStringLiteral("A"), 2);
    importRefusedBeforeAsking(QStringLiteral("/no/such/file.zip"));
    EXPECT_EQ(toastText(), QStringLiteral("导入失败：无法读取所选文件内容"));
    EXPECT_TRUE(AppToast::current(root.get())->isError());

    const QString notes = pathInHome(QStringLiteral("notes.txt"));
    writeFile(notes, "plain words");
    importRefusedBeforeAsking(notes);
    EXPECT_EQ(toastText(),
        QStringLiteral(
            "导入失败：无法解析文件，请选择导出的 Morrowick 全量数据压缩包（.zip）或数据库备份（.db）。"));
    EXPECT_EQ(messageCount(), 2);
    EXPECT_FALSE(section->isBusy());
    // Refused files replace nothing, so no safety backup of the current data may have been made
    // for them.
    EXPECT_EQ(importBackups(), 0);
}

TEST_F(BackupTransferSectionTest, DecliningOrCancellingTheImportChangesNothing)
{
    const QString picked = packageLacking({ QStringLiteral("A") }, { QStringLiteral("B") });
    const QString named = pathInHome(QStringLiteral("x.db"));
    // A short name that the question has to quote. The device holds 1 message of A and 2 of B, the
    // 3 counted at the end.
    ASSERT_TRUE(QFile::rename(picked, named));
    dialogs->openAnswers.push_back({ named });
    runToEnd([&] {
        section->importButton()->click();
        auto* confirm = openConfirm();
        ASSERT_TRUE(confirm);
        // Inside this lambda the flag hides the path of the same name declared outside.
        bool named = false;
        for (const QString& text : labelsOf(confirm))
            named = named || text.startsWith(QStringLiteral("即将从「x.db」恢复全部对话、记忆点与设置。"));
        EXPECT_TRUE(named);
        confirm->cancelButton()->click();
    });
    // A cancelled open dialog asks nothing.
    runToEnd([&] { section->importButton()->click(); });
    EXPECT_EQ(conversationIds(), QStringList({ QStringLiteral("conv-A"), QStringLiteral("conv-B") }));
    EXPECT_EQ(messageCount(), 3);
    // The device was one confirmation away from losing conv-B. An empty log shows that its
    // deletion is recorded only after the user agrees.
    EXPECT_EQ(deletionLog.current().size(), 0);
    EXPECT_EQ(importBackups(), 0);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_FALSE(section->isBusy());
}

// The question before an import names what it takes away: how many conversations held here the
// file lacks, that they go from this device and, at the next sync, from every device this one
// syncs with, and the safety backup that keeps them. A device that syncs with none is told they
// go wherever it syncs later, as its deletion log holds them till then. Declining removes
// nothing; confirming removes exactly the conversations counted.
TEST_F(BackupTransferSectionTest, TheQuestionSaysWhatTheImportTakesAway)
{
    using Reach = DepartureNotice::Reach;
    // One combination of what the file lacks and whom the device syncs with. An empty warning
    // means that the plain question is expected.
    struct Case {
        const char* name;
        QStringList lacking;
        Reach reach;
        QString warning;
    };
    // Names package-0.db because this text is expected only where nothing is lacking, and
    // packageLacking puts that number into the name.
    const QString plain
        = QStringLiteral("即将从「package-0.db」恢复全部对话、记忆点与设置。\n\n导入前会强制为当前数据"
                         "创建安全备份，以便随时回溯。确认继续吗？");
    const QString closing
        = QStringLiteral("导入前会强制为当前数据创建安全备份（「备份与回溯」中标为「导入前」），"
                         "届时这些会话只保留在这份备份里。确认继续吗？");
    const Case cases[] = {
        { "none lacking, paired", {}, Reach::paired, {} },
        { "none lacking, alone", {}, Reach::none, {} },
        { "one lacking, paired", { QStringLiteral("X") }, Reach::paired,
            QStringLiteral(
                "本机有 1 "
                "个会话不在这个文件里：导入后会从本机删除，下次同步时也会从所有已配对的设备上删除。") },
        { "several lacking, paired", { QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z") },
            Reach::paired,
            QStringLiteral(
                "本机有 3 "
                "个会话不在这个文件里：导入后会从本机删除，下次同步时也会从所有已配对的设备上删除。") },
        { "several lacking, cloud", { QStringLiteral("X"), QStringLiteral("Y") }, Reach::cloud,
            QStringLiteral("本机有 2 "
                           "个会话不在这个文件里：导入后会从本机删除，下次同步时也会从云端及经云端同步的其他"
                           "设备上删除。") },
        { "several lacking, alone", { QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z") },
            Reach::none,
            QStringLiteral("本机有 3 "
                           "个会话不在这个文件里：导入后会从本机删除；以后与其他设备同步时，它们在那些设备上"
                           "也会被删除。") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one set of preferences, so a device paired by an earlier case has to go
        // before the next reach is set up.
        await(prefs->remove(SharedPrefsPairedDeviceStore::prefsKey()));
        // The mode is chosen for each case. The cloud case leaves its settings stored, and the
        // case after it still expects no reach, as it runs in p2p mode with no device paired.
        container->setState(syncModeProvider, c.reach == Reach::cloud ? SyncMode::cos : SyncMode::p2p);
        if (c.reach == Reach::paired)
            await(SharedPrefsPairedDeviceStore(prefs).upsert({ QStringLiteral("dev-other"),
                QStringLiteral("家里的电脑"), QDateTime::currentDateTimeUtc() }));
        if (c.reach == Reach::cloud)
            await(CosConfig { QStringLiteral("id"), QStringLiteral("key"),
                QStringLiteral("bucket-1250000000"), QStringLiteral("ap-guangzhou") }
                      .save(prefs, secrets));
        // The store was written directly, without the provider knowing. Without this the question
        // could be worded from the devices of the previous case.
        container->invalidate(pairedDevicesProvider);
        const QString picked = packageLacking({ QStringLiteral("A"), QStringLiteral("B") }, c.lacking);
        const QStringList before = conversationIds();

        dialogs->openAnswers.push_back({ picked });
        runToEnd([&] {
            section->importButton()->click();
            auto* confirm = openConfirm();
            ASSERT_TRUE(confirm);
            const QStringList said = labelsOf(confirm);
            auto* warning = confirm->findChild<ui::Label*>(QStringLiteral("DepartureWarningText"));
            // With nothing lacking, the whole question is one text. Otherwise it comes as three:
            // what is restored from which file, the warning, and the closing words about the
            // safety backup.
            if (c.warning.isEmpty()) {
                EXPECT_FALSE(warning);
                EXPECT_TRUE(said.contains(plain)) << said.join('|').toStdString();
            } else {
                ASSERT_TRUE(warning);
                EXPECT_EQ(warning->text(), c.warning);
                EXPECT_TRUE(said.contains(QStringLiteral("即将从「%1」恢复全部对话、记忆点与设置。")
                                              .arg(QFileInfo(picked).fileName())))
                    << said.join('|').toStdString();
                EXPECT_TRUE(said.contains(closing)) << said.join('|').toStdString();
            }
            confirm->cancelButton()->click();
        });
        // Compared with the list taken just before the click, so any conversation removed or added
        // by a declined import shows up.
        EXPECT_EQ(conversationIds(), before);
        EXPECT_EQ(deletionLog.current().size(), 0);
        EXPECT_EQ(importBackups(), 0);
        EXPECT_FALSE(section->isBusy());
    }
    await(prefs->remove(SharedPrefsPairedDeviceStore::prefsKey()));
    container->setState(syncModeProvider, SyncMode::p2p);
}

// Confirmed, the import takes exactly what the question counted, each as a deletion of this
// device's that the next sync carries; the safety backup of the import keeps them.
TEST_F(BackupTransferSectionTest, AConfirmedImportTakesWhatTheQuestionCounted)
{
    // The device ends up with A, B, X and Y and the file with A and B, so exactly X and Y have to
    // go and be logged.
    const QString picked = packageLacking(
        { QStringLiteral("A"), QStringLiteral("B") }, { QStringLiteral("X"), QStringLiteral("Y") });
    importConfirmed(picked);
    EXPECT_EQ(conversationIds(), QStringList({ QStringLiteral("conv-A"), QStringLiteral("conv-B") }));
    QStringList logged;
    for (const KillerRecord& record : deletionLog.current().records())
        logged << record.identityKey();
    // Sorted so that the check does not depend on the order in which the log keeps its records.
    logged.sort();
    EXPECT_EQ(logged, QStringList({ QStringLiteral("c|conv-X"), QStringLiteral("c|conv-Y") }));
    // The manual backup made by packageLacking is not counted, so the 1 is the import's own safety
    // copy.
    EXPECT_EQ(importBackups(), 1);
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("全量数据导入完成（数据库 ")))
        << toastText().toStdString();
}

TEST_F(BackupTransferSectionTest, WhileExportingImportIsDisabled)
{
    addMessages(QStringLiteral("A"), 2);
    // The export is cancelled, since only the moment right after the click matters here.
    dialogs->saveAnswers.push_back({ std::nullopt });
    bool checked = false;
    // Qt calls slots in the order they were connected, so a handler the section set up when it was
    // built runs before this one, and its busy state can be seen here.
    auto connection = QObject::connect(section->exportButton(), &QAbstractButton::clicked, [&] {
        // The section turns busy before its first wait.
        checked = true;
        EXPECT_TRUE(section->isBusy());
        EXPECT_FALSE(section->importButton()->isEnabled());
    });
    runToEnd([&] { section->exportButton()->click(); });
    QObject::disconnect(connection);
    // Without this the test would pass even if the slot above had never run.
    EXPECT_TRUE(checked);
    EXPECT_TRUE(section->importButton()->isEnabled());
}

TEST_F(BackupTransferSectionTest, TheTilesOpenTheirPages)
{
    Q_EMIT section->backupTile()->clicked();
    ASSERT_TRUE(waitUntil([&] { return root->findChild<BackupSheet*>() != nullptr; }));
    // The page is wrapped in a bottom sheet, and that wrapper is what has to be closed.
    auto* sheet = ui::BottomSheet::of(root->findChild<BackupSheet*>());
    ASSERT_TRUE(sheet);
    sheet->close();
    // Carries out pending deletions now, so the closed page is gone before the rest of the test.
    flushDeletes();

    // With no page maker or opener set, the tile only announces that its page is wanted.
    bool requested = false;
    QObject::connect(files, &FileManagerSection::openRequested, [&] { requested = true; });
    Q_EMIT files->filesTile()->clicked();
    EXPECT_TRUE(requested);
    QWidget* filePage = nullptr;
    // With both set, the click makes a page and passes it to the opener. This opener merely keeps
    // the pointer, and the page has no parent, so the test deletes it itself.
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
    // Widgets added to a visible page are shown a little later, and a widget that is still hidden
    // cannot take the focus yet.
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
            // An index past the last widget closes the page just opened and returns null, which
            // ends the loop below.
            if (index >= focusable.size()) {
                ui::BottomSheet::of(page)->close();
                flushDeletes();
                return nullptr;
            }
            focusable.at(index)->setFocus(Qt::TabFocusReason);
        }
        return ui::BottomSheet::of(page);
    };
    // The page is opened anew for each position. With three focusable widgets, the passes for -1,
    // 0, 1 and 2 are tested and 3 ends the loop.
    for (int index = -1;; ++index) {
        QPointer<ui::BottomSheet> sheet = openWithFocusOn(index);
        if (!sheet)
            break;
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        SCOPED_TRACE(focused->metaObject()->className());
        EXPECT_TRUE(sheet->isAncestorOf(focused) || focused == sheet);
        QTest::keyClick(focused, Qt::Key_Escape);
        // Closing may already have deleted the sheet, in which case the QPointer is null. A sheet
        // that is gone and one that is marked finished both count as closed.
        EXPECT_TRUE(!sheet || sheet->isFinished());
        // If Escape failed, the sheet is closed by hand, so the next pass does not start with two
        // pages open.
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
    // The button being enabled is not enough, as it is so before the backup starts too. A tile in
    // the list, which was empty until now, shows that the rebuild has taken place.
    ASSERT_TRUE(waitUntil(
        [&] {
            return page->findChildren<QWidget*>(QStringLiteral("BackupTile")).size() > 0 && now->isEnabled();
        },
        std::chrono::seconds(10)));
    pumpEvents(std::chrono::milliseconds(100));
    QWidget* focused = QApplication::focusWidget();
    // If the rebuild left no widget focused, the key goes to the window, and Escape must still
    // reach the page from there.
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
    const QString plain = packageLacking({ QStringLiteral("A") }, {});
    const QString named = pathInHome(QStringLiteral("Morrowick-all-data-20261214-101010.db"));
    ASSERT_TRUE(QFile::rename(plain, named));
    dialogs->openAnswers.push_back({ named });
    // Not run through runToEnd, because the question has to stay open for the image. The wait for
    // the section to be free again replaces it after the cancel.
    section->importButton()->click();
    ASSERT_TRUE(openConfirm());
    grabToPng(root.get(), QStringLiteral("backup_transfer_import_confirm_light"));
    openConfirm()->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !section->isBusy(); }));
    flushDeletes();
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("backup_transfer_section_dark"));
    applyPalette(AppPalette::light());
}

// The question of an import that takes conversations away, at the desktop width, at 700 and at
// 640 px, in both palettes: every text whole.
TEST_F(BackupTransferSectionTest, TheQuestionThatTakesConversationsAwayGrabs)
{
    await(SharedPrefsPairedDeviceStore(prefs).upsert(
        { QStringLiteral("dev-other"), QStringLiteral("家里的电脑"), QDateTime::currentDateTimeUtc() }));
    // The device was added through the store, so a list of paired devices the provider already
    // holds has to be read anew.
    container->invalidate(pairedDevicesProvider);
    const QString picked = packageLacking({ QStringLiteral("A"), QStringLiteral("B") },
        { QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z") });
    const QString named = pathInHome(QStringLiteral("Morrowick-all-data-20261214-101010.zip"));
    // QFile::rename does not replace an existing file, so a leftover of that name would make the
    // rename fail.
    QFile::remove(named);
    // The file is still a bare database, now under a .zip name. The question is expected all the
    // same, so the import cannot be going by the extension.
    ASSERT_TRUE(QFile::rename(picked, named));
    dialogs->openAnswers.push_back({ named });
    section->importButton()->click();
    ui::ConfirmDialog* confirm = openConfirm();
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(confirm->findChild<ui::Label*>(QStringLiteral("DepartureWarningText")));
    for (const int width : { 700, 640, 1280 }) {
        root->resize(width, 720);
        // The resized window does not pass its size on to these two by itself, so each is set in
        // turn, the outer one first.
        pageLayer->setGeometry(root->rect());
        page->setGeometry(pageLayer->rect());
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            // Gives the dialog time to lay out its long file name and warning at this width before
            // texts are checked for clipping.
            pumpEvents(std::chrono::milliseconds(300));
            EXPECT_TRUE(clippedTexts(root.get()).isEmpty())
                << width << (dark ? " dark: " : " light: ")
                << clippedTexts(root.get()).join('\n').toStdString();
            grabToPng(root.get(),
                QStringLiteral("backup_transfer_import_departing_%1_%2")
                    .arg(width)
                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
    confirm->cancelButton()->click();
    // The declined import has to end before the test does, as the section is still at work until
    // then.
    ASSERT_TRUE(waitUntil([&] { return !section->isBusy(); }));
    root->resize(1280, 720);
    applyPalette(AppPalette::light());
}

} // namespace
