/*
 * Drives the section's export and import by clicking its real buttons, while lambdas take the
 * place of the native file dialogs. An export leaves its request in `saved`, an import reads
 * whatever the test has put in `picked`, and the outcome is read from the toast, the message count
 * and the busy flag. Transfers run asynchronously, so the helpers wait for transferFinished before
 * anything is checked. A package made by the export can be fed straight back to the import.
 */
#include "ui/backup_screen_fixture.h"

#include "features/settings/ui/backup_transfer_section.h"
#include "features/settings/ui/file_manager_section.h"
#include "sync/full_data_transfer_service.h"
#include "ui/backup_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/confirm_dialog.h"
#include "ui/divider.h"

#include <QFile>
#include <QVBoxLayout>

namespace {

// Shared state works as a small script: a test sets `saveAnswer` or `picked` before a click and
// reads `saved` and `saveCalls` after it. The file dialogs are replaced in SetUp, so the tests
// answer them without a native window.
class BackupTransferSectionTest : public BackupScreenTest {
protected:
    // The base SetUp goes first, because the layout is placed on `page` and the section takes
    // `container`, and both come from the base fixture.
    void SetUp() override
    {
        BackupScreenTest::SetUp();
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        section = new BackupTransferSection(container.get());
        column->addWidget(section);
        column->addWidget(new ui::Divider());
        files = new FileManagerSection([] { return new QWidget(); });
        column->addWidget(files);
        column->addStretch(1);
        FullDataFileDialogs dialogs;
        // The request is recorded before the answer is chosen, so `saved` and `saveCalls` are
        // updated even when the test plays a cancelled dialog.
        dialogs.save = [this](QWidget*, const FullDataFileDialogs::SaveRequest& request) -> std::optional<QString> {
            saved = request;
            ++saveCalls;
            // An empty optional is how the dialog reports that the user cancelled.
            if (!saveAnswer)
                return std::nullopt;
            // The path is made up and this lambda writes no file; tests look at request.bytes
            // instead. A suggested name of a.zip would give /chosen/a.zip.
            return QStringLiteral("/chosen/") + request.suggestedName;
        };
        // `picked` is read when the dialog is asked for, not here, so a test may assign it at any
        // time before clicking import.
        dialogs.open = [this](QWidget*) { return picked; };
        section->setFileDialogs(dialogs);
    }

    // Runs an action of the section and waits for it to end.
    void runToEnd(const std::function<void()>& action)
    {
        bool finished = false;
        // Connected before the action runs, so a transfer that ends inside the click itself is
        // still noticed.
        auto connection = QObject::connect(section, &BackupTransferSection::transferFinished, [&] { finished = true; });
        action();
        EXPECT_TRUE(waitUntil([&] { return finished; }, std::chrono::seconds(20)));
        // The lambda refers to the local `finished`, so the connection must not outlive this call;
        // a later transfer would write to a dead variable.
        QObject::disconnect(connection);
    }

    // Plays an import whose user agrees: a click on import, then on the dialog's confirm button.
    // `picked` must be set beforehand. The dialog is looked up right after the click, so it has to
    // open without waiting for the event loop.
    void importConfirmed()
    {
        runToEnd([&] {
            section->importButton()->click();
            auto* confirm = root->findChild<ui::ConfirmDialog*>();
            // A failed ASSERT leaves just this lambda; runToEnd then goes on to its own wait.
            ASSERT_TRUE(confirm);
            EXPECT_EQ(confirm->title(), QStringLiteral("导入全部数据？"));
            confirm->confirmButton()->click();
        });
    }

    // The returned bytes are those the section offered to the save dialog. Since the request is
    // kept before the answer, they are filled in for a cancelled export too.
    QByteArray exportedPackage()
    {
        runToEnd([&] { section->exportButton()->click(); });
        return saved.bytes;
    }

    BackupTransferSection* section = nullptr;
    FileManagerSection* files = nullptr;
    // Holds the latest request and is not cleared between exports.
    FullDataFileDialogs::SaveRequest saved;
    int saveCalls = 0;
    bool saveAnswer = true;
    // Left empty, this plays an open dialog that was cancelled.
    std::optional<FullDataFileDialogs::PickedFile> picked;
};

TEST_F(BackupTransferSectionTest, ExportSavesThePackageAndSaysHowBigItIs)
{
    addMessages(QStringLiteral("A"), 5);
    // Gives the package at least one setting, so the count in the toast is checked against
    // something other than zero.
    await(prefs->setString(QStringLiteral("morrowick.theme_mode"), QStringLiteral("dark")));
    const QByteArray package = exportedPackage();
    EXPECT_EQ(saveCalls, 1);
    EXPECT_EQ(saved.title, QStringLiteral("导出全部数据"));
    EXPECT_EQ(saved.extensions, QStringList { QStringLiteral("zip") });
    EXPECT_TRUE(saved.suggestedName.startsWith(QStringLiteral("Morrowick-all-data-")));
    ASSERT_FALSE(package.isEmpty());
    // The expected count comes from the same serializer, one entry per setting, so the test does
    // not depend on how many settings the fixture stores.
    const int settings = int(FullDataTransferService::serializePrefs(*prefs).size());
    // The size is in units of 1024 bytes with one decimal: a package of 1536 bytes reads as 1.5
    // KB.
    EXPECT_EQ(toastText(), QStringLiteral("已导出全量备份（") + QString::number(package.size() / 1024.0, 'f', 1)
            + QStringLiteral(" KB，含 ") + QString::number(settings) + QStringLiteral(" 项设置）"));
    EXPECT_FALSE(section->isBusy());

    // A cancelled dialog says nothing.
    AppToast::dismissCurrent();
    // The success toast was dismissed just before; otherwise its text would still be there and
    // hide whether the cancelled export had spoken.
    saveAnswer = false;
    exportedPackage();
    EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(BackupTransferSectionTest, ImportingABareDatabaseReportsNoSettings)
{
    addMessages(QStringLiteral("A"), 2);
    addMessages(QStringLiteral("B"), 1);
    // The copy is taken between the additions: it holds 2 + 1 = 3 messages, while the live
    // database goes on to 9. Finding 3 after the import shows that the contents were replaced and
    // not merged.
    const auto copy = await(service()->backup(QStringLiteral("manual"), true));
    addMessages(QStringLiteral("C"), 6);
    QFile file(copy->path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    picked = FullDataFileDialogs::PickedFile { QStringLiteral("snapshot.db"), copy->path, file.readAll() };
    bool invalidated = false;
    // Listens for the database provider being dropped, which is how readers learn that the data
    // beneath them has changed.
    container->onInvalidated(databaseProvider, root.get(), [&](const QString&) { invalidated = true; });

    importConfirmed();
    EXPECT_EQ(messageCount(), 3);
    EXPECT_TRUE(invalidated);
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("全量数据导入完成（数据库 ")));
    // A bare database carries no settings, so the message must leave out the restored part
    // altogether instead of reporting zero.
    EXPECT_FALSE(toastText().contains(QStringLiteral("已恢复")));
}

// The counterpart of the bare database: here a settings file is present but empty, and the toast
// must then name the number 0.
TEST_F(BackupTransferSectionTest, APackageWithEmptySettingsStillSaysHowManyWereRestored)
{
    addMessages(QStringLiteral("A"), 2);
    // Nothing is set yet, so the package's settings file is an empty object.
    ASSERT_TRUE(prefs->getKeys().isEmpty());
    const QByteArray package = exportedPackage();
    // The path is left empty, so the import has to work from the bytes alone.
    picked = FullDataFileDialogs::PickedFile { QStringLiteral("all.zip"), QString(), package };
    importConfirmed();
    EXPECT_TRUE(toastText().endsWith(QStringLiteral("，已恢复 0 项设置）"))) << toastText().toStdString();
}

TEST_F(BackupTransferSectionTest, AnUnreadablePickIsAnImportFailure)
{
    // No bytes and a path that does not exist leave the import nothing to read. The confirm dialog
    // still appears, so the contents are looked at after the user agrees.
    picked = FullDataFileDialogs::PickedFile { QStringLiteral("gone.zip"), QStringLiteral("/no/such/file.zip"), {} };
    importConfirmed();
    EXPECT_EQ(toastText(), QStringLiteral("导入失败：无法读取所选文件内容"));
    EXPECT_TRUE(AppToast::current(root.get())->isError());

    // This pick can be read but is neither a package nor a database, so it leads to the other
    // message, about parsing.
    picked = FullDataFileDialogs::PickedFile { QStringLiteral("notes.txt"), QString(), QByteArray("plain words") };
    importConfirmed();
    EXPECT_EQ(toastText(),
        QStringLiteral("导入失败：无法解析文件，请选择导出的 Morrowick 全量数据压缩包（.zip）或数据库备份（.db）。"));
}

TEST_F(BackupTransferSectionTest, DecliningTheImportChangesNothing)
{
    addMessages(QStringLiteral("A"), 2);
    // These bytes are no database, so an import that ran despite the refusal would show up as an
    // error toast.
    picked = FullDataFileDialogs::PickedFile { QStringLiteral("x.db"), QString(), QByteArray("whatever") };
    section->importButton()->click();
    auto* confirm = root->findChild<ui::ConfirmDialog*>();
    ASSERT_TRUE(confirm);
    confirm->cancelButton()->click();
    // No transfer is expected, so there is no signal to wait for; a short run of the event loop
    // gives any stray work time to show itself.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(messageCount(), 2);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_FALSE(section->isBusy());
}

TEST_F(BackupTransferSectionTest, WhileExportingImportIsDisabled)
{
    addMessages(QStringLiteral("A"), 2);
    bool checked = false;
    // Qt calls slots in the order they were connected, so this lambda runs after handlers
    // connected earlier and sees the state they left.
    auto connection = QObject::connect(section->exportButton(), &QAbstractButton::clicked, [&] {
        // The section turns busy before its first wait.
        checked = true;
        EXPECT_TRUE(section->isBusy());
        EXPECT_FALSE(section->importButton()->isEnabled());
    });
    runToEnd([&] { section->exportButton()->click(); });
    QObject::disconnect(connection);
    // Guards the checks in the lambda: had it not run, they would have passed without testing
    // anything.
    EXPECT_TRUE(checked);
    EXPECT_TRUE(section->importButton()->isEnabled());
}

TEST_F(BackupTransferSectionTest, TheTilesOpenTheirPages)
{
    QWidget* opened = nullptr;
    // This opener keeps the page instead of showing it, so the test has to delete what it was
    // handed.
    section->setPageOpener([&](QWidget* page) { opened = page; });
    section->findChild<ui::Card*>(QStringLiteral("BackupEntryTile"))->clicked();
    EXPECT_TRUE(qobject_cast<BackupSheet*>(opened));
    delete opened;

    bool requested = false;
    // One click must do both: emit the signal and hand a page to the opener.
    QObject::connect(files, &FileManagerSection::openRequested, [&] { requested = true; });
    QWidget* filePage = nullptr;
    files->setPageOpener([&](QWidget* page) { filePage = page; });
    files->findChild<ui::Card*>(QStringLiteral("FileManagerEntryTile"))->clicked();
    EXPECT_TRUE(requested);
    EXPECT_TRUE(filePage);
    delete filePage;
}

TEST_F(BackupTransferSectionTest, Grabs)
{
    grabToPng(root.get(), QStringLiteral("backup_transfer_section_light"));
    section->openBackups();
    // The list is filled asynchronously, so the picture waits until the empty state is on screen.
    EXPECT_TRUE(waitUntil([&] { return root->findChild<QWidget*>(QStringLiteral("BackupListEmpty")); }));
    grabToPng(root.get(), QStringLiteral("backup_sheet_in_settings_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("backup_sheet_in_settings_dark"));
}

TEST_F(BackupTransferSectionTest, GrabsDark)
{
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("backup_transfer_section_dark"));
    // One byte is enough, because the import is not confirmed and the contents do not matter to
    // the picture.
    picked = FullDataFileDialogs::PickedFile { QStringLiteral("Morrowick-all-data-20261214-101010.zip"), QString(), QByteArray("x") };
    section->importButton()->click();
    grabToPng(root.get(), QStringLiteral("backup_transfer_import_confirm_dark"));
    EXPECT_TRUE(root->findChild<ui::ConfirmDialog*>());
}

} // namespace
