/*
 * Drives the backup page through its widgets and checks both what it shows and what it leaves in
 * the preferences, the database, the deletion log and the backup folder. A typical test seeds data
 * and backups through the service, shows the page, clicks a button on a tile and answers the
 * confirm dialog. Much of that work finishes only while the event loop runs, so tests wait for a
 * visible or stored result before checking further. Widgets are found by object name, so those
 * names and the exact texts are part of what the tests hold fixed. Several tests also save images
 * of the window at a number of widths and in both palettes.
 */
#include "backup_screen_fixture.h"

#include "features/settings/ui/settings_page.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/backup_tile.h"
#include "features/sync/ui/sync_behavior_section.h"
#include "support/text_fit.h"
#include "sync/full_data_transfer_service.h"
#include "sync/paired_device_store.h"
#include "sync/sync_policy.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/dialog.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/slider.h"
#include "ui/toggle_switch.h"

#include <QFile>
#include <QPointer>

#include <functional>

namespace {

// Adds to the base fixture what page tests need: showing the page with its list loaded, waiting
// out a rebuild, finding tiles and dialogs, and taking images.
class BackupSheetTest : public BackupScreenTest {
protected:
    // Shows the page filling the window and waits for its list.
    BackupSheet* showSheet()
    {
        auto* sheet = new BackupSheet(container.get(), page);
        sheet->setGeometry(page->rect());
        sheet->show();
        // The list arrives later than the page. Either the empty text or the summary shows that it
        // is there; without this wait tiles() could run too early. A failure is an EXPECT because
        // ASSERT works only in functions returning void.
        EXPECT_TRUE(waitUntil([&] {
            return sheet->findChild<QWidget*>(QStringLiteral("BackupListEmpty"))
                || sheet->findChild<QWidget*>(QStringLiteral("BackupListSummary"));
        }));
        return sheet;
    }

    // Looked up afresh on each call, because the list is rebuilt while a test runs. Tests count on
    // the newest backup coming first.
    static QList<BackupTile*> tiles(BackupSheet* sheet) { return sheet->findChildren<BackupTile*>(); }

    // Waits for a rebuilt list after `action`.
    static void afterRefresh(BackupSheet* sheet, const std::function<void()>& action)
    {
        bool refreshed = false;
        // Connected before the action runs, so a refresh that happens during the action is not
        // missed.
        auto connection = QObject::connect(sheet, &BackupSheet::listRefreshed, [&] { refreshed = true; });
        action();
        EXPECT_TRUE(waitUntil([&] { return refreshed; }));
        // The slot writes to a local variable of this function, so it must not stay connected
        // after the return.
        QObject::disconnect(connection);
    }

    // The window at the desktop width, at 700 and at 640 px, in both palettes: one PNG each, and
    // every text whole.
    void grabAtWidths(const QString& name, int height = 720)
    {
        for (const int width : { 1280, 700, 640 }) {
            root->resize(width, height);
            pageLayer->setGeometry(root->rect());
            page->setGeometry(pageLayer->rect());
            // Sheets placed directly on the page, as showSheet does, got their geometry by hand
            // and do not follow the page's size by themselves.
            for (BackupSheet* shown : page->findChildren<BackupSheet*>(Qt::FindDirectChildrenOnly))
                shown->setGeometry(page->rect());
            for (const bool dark : { false, true }) {
                applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                // Lets the new size and palette take effect before texts are measured and the
                // image is taken.
                pumpEvents(std::chrono::milliseconds(400));
                EXPECT_TRUE(clippedTexts(root.get()).isEmpty())
                    << width << (dark ? " dark: " : " light: ")
                    << clippedTexts(root.get()).join('\n').toStdString();
                // Three widths in two palettes make six images per call. The name "backup_sheet"
                // gives backup_sheet_1280_light for the first of them.
                grabToPng(root.get(),
                    QStringLiteral("%1_%2_%3")
                        .arg(name)
                        .arg(width)
                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
        }
        // Puts the size and palette back, so that whatever the test does next runs in the usual
        // window.
        root->resize(1280, 720);
        pageLayer->setGeometry(root->rect());
        page->setGeometry(pageLayer->rect());
        applyPalette(AppPalette::light());
        pumpEvents(std::chrono::milliseconds(50));
    }

    // Takes the last match in child order, which is the newest when dialogs are added one after
    // another. Yields null when there is none, so it can serve as the condition of a wait or prove
    // that no dialog is up.
    template <class T> T* top() const
    {
        const QList<T*> found = root->findChildren<T*>();
        return found.isEmpty() ? nullptr : found.last();
    }
};

TEST_F(BackupSheetTest, ShowsTheStoredSwitchesAndLimitAndAnEmptyList)
{
    await(prefs->setBool(QStringLiteral("morrowick.backup_enabled"), false));
    // The limit is stored in bytes and shown in units of 1048576 bytes: 314572800 is read back
    // below as "300 MB".
    await(prefs->setInt(QStringLiteral("morrowick.backup_limit_bytes"), 300LL * 1048576));
    BackupSheet* sheet = showSheet();
    auto* enabled = sheet->findChild<ui::ToggleSwitch*>(QStringLiteral("BackupEnabledSwitch"));
    auto* beforeSync = sheet->findChild<ui::ToggleSwitch*>(QStringLiteral("BackupBeforeSyncSwitch"));
    ASSERT_TRUE(enabled && beforeSync);
    EXPECT_FALSE(enabled->isChecked());
    EXPECT_TRUE(beforeSync->isChecked()) << "keeps its value while greyed out";
    // Asks about the switch relative to the sheet, so the state of widgets further out has no say
    // in the answer. The main switch being off is what disables this one; its own value is left
    // alone.
    EXPECT_FALSE(beforeSync->isEnabledTo(sheet));
    EXPECT_EQ(
        sheet->findChild<ui::Label*>(QStringLiteral("BackupLimitValue"))->text(), QStringLiteral("300 MB"));
    EXPECT_EQ(sheet->findChild<ui::Label*>(QStringLiteral("BackupListEmpty"))->text(),
        QStringLiteral("还没有备份。第一次同步或导入前会自动生成。"));

    // Switched off, the manual backup still writes a file.
    afterRefresh(sheet, [&] { sheet->findChild<ui::Button*>(QStringLiteral("BackupNowButton"))->click(); });
    ASSERT_EQ(tiles(sheet).size(), 1);
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("已备份：")));
    EXPECT_TRUE(toastText().endsWith(QStringLiteral("-Office_PC-manual.db")));

    enabled->click();
    EXPECT_TRUE(beforeSync->isEnabledTo(sheet));
    // The click returns before the preference is sure to be written, so the test waits for the
    // stored value.
    EXPECT_TRUE(
        waitUntil([&] { return prefs->getBool(QStringLiteral("morrowick.backup_enabled")) == true; }));
    beforeSync->click();
    EXPECT_TRUE(
        waitUntil([&] { return prefs->getBool(QStringLiteral("morrowick.backup_before_sync")) == false; }));
}

TEST_F(BackupSheetTest, TheSliderStoresItsEndsInMegabytes)
{
    BackupSheet* sheet = showSheet();
    auto* slider = sheet->findChild<ui::Slider*>(QStringLiteral("BackupLimitSlider"));
    ASSERT_TRUE(slider);
    slider->setFocus();
    // The slider counts in megabytes and the preference in bytes: 10 is stored as 10485760, and
    // 2000 further down as 2097152000.
    slider->setRealValue(10);
    EXPECT_TRUE(waitUntil(
        [&] { return prefs->getInt(QStringLiteral("morrowick.backup_limit_bytes")) == 10LL * 1048576; }));
    EXPECT_EQ(toastText(), QStringLiteral("备份上限已设为 10 MB"));
    slider->setRealValue(2000);
    EXPECT_TRUE(waitUntil(
        [&] { return prefs->getInt(QStringLiteral("morrowick.backup_limit_bytes")) == 2000LL * 1048576; }));
    EXPECT_EQ(
        sheet->findChild<ui::Label*>(QStringLiteral("BackupLimitValue"))->text(), QStringLiteral("2000 MB"));
}

TEST_F(BackupSheetTest, ACloudDownloadListsWithItsKindAndAManualReason)
{
    // Put into the folder behind the service's back and before the page is shown, so the page has
    // to find it by listing the folder. The content is no database, which shows that listing does
    // not depend on a readable one.
    QFile file(service()->backupDirectory() + QStringLiteral("/cloud-latest.db"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
    file.close();
    BackupSheet* sheet = showSheet();
    ASSERT_EQ(tiles(sheet).size(), 1);
    // The file name holds no reason, and the tile then says manual. 2048 bytes read as 2 KB.
    EXPECT_EQ(tiles(sheet).first()->findChild<ui::Label*>(QStringLiteral("BackupTileSubtitle"))->text(),
        QStringLiteral("云端备份 · 手动 · 2 KB"));
    // This test stores no limit, so the 100.0 MB is the default.
    EXPECT_EQ(sheet->findChild<ui::Label*>(QStringLiteral("BackupListSummary"))->text(),
        QStringLiteral("共 1 份 · 占用 2 KB / 100.0 MB"));
}

TEST_F(BackupSheetTest, RestoringPausesSyncAndListsTheSafetyBackupFirst)
{
    addMessages(QStringLiteral("A"), 3);
    // This copy holds conv-A with its 3 messages only. The 4 messages of conv-B follow, so a full
    // restore has to bring the count from 7 down to 3.
    await(service()->backup(QStringLiteral("import")));
    addMessages(QStringLiteral("B"), 4);
    // A deletion recorded after that backup was taken.
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-B")));
    // The stored preference and the provider's state are set separately, so both start at merge
    // and both can be seen turning to none.
    await(saveSyncBehavior(prefs, SyncPolicy::merge));
    container->setState(syncBehaviorProvider, SyncPolicy::merge);
    bool databaseInvalidated = false;
    container->onInvalidated(
        databaseProvider, root.get(), [&](const QString&) { databaseInvalidated = true; });
    // The restore empties the deletion log right after the old rows are replaced: by then no
    // sync may start and merge newer versions over them.
    std::optional<std::pair<SyncPolicy, SyncPolicy>> whenReplaced;
    // Connected after the deletion above was recorded, so that change is not taken for the
    // restore's. Only the first change is kept, since a later one would overwrite the state at the
    // moment that matters.
    QObject::connect(&deletionLog, &KillerFileStore::changes, root.get(), [&] {
        if (!whenReplaced)
            whenReplaced.emplace(loadSyncBehavior(*prefs), container->read(syncBehaviorProvider));
    });

    BackupSheet* sheet = showSheet();
    ASSERT_EQ(tiles(sheet).size(), 1);
    tiles(sheet).first()->restoreButton()->click();
    ui::ConfirmDialog* confirm = nullptr;
    // The question does not open within the click, so the wait looks for the dialog and keeps the
    // pointer once it is found.
    ASSERT_TRUE(waitUntil([&] { return (confirm = top<ui::ConfirmDialog>()) != nullptr; }));
    EXPECT_EQ(confirm->title(), QStringLiteral("回溯到这份备份？"));
    // conv-B, which the backup lacks, goes; with no device to sync with, later syncs take it too.
    auto* warning = confirm->findChild<ui::Label*>(QStringLiteral("DepartureWarningText"));
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->text(),
        QStringLiteral(
            "本机有 1 个会话不在这份备份里：回溯后会从本机删除；以后与其他设备同步时，它们在那些设备上也"
            "会被删除。"));
    grabToPng(root.get(), QStringLiteral("backup_sheet_restore_confirm_light"));
    confirm->confirmButton()->click();

    ASSERT_TRUE(waitUntil([&] { return root->findChild<ui::Dialog*>(QStringLiteral("RestoreDoneDialog")); }));
    auto* doneDialog = root->findChild<ui::Dialog*>(QStringLiteral("RestoreDoneDialog"));
    EXPECT_EQ(doneDialog->title(), QStringLiteral("回溯完成，同步已暂停"));
    // The way back names the section and the behaviour as the settings show them.
    QStringList said;
    for (const ui::Label* label : doneDialog->findChildren<ui::Label*>())
        said << label->text();
    EXPECT_TRUE(said.contains(QStringLiteral(
        "为保护您的数据安全，同步已暂停。请前往「全局设置 → 默认同步行为」选择「智能合并」以恢复同步。")))
        << said.join('|').toStdString();
    {
        // Builds the real settings section to compare with, so renaming its heading without
        // changing the dialog's text makes this test fail.
        SyncBehaviorSection behaviours(container.get());
        QStringList shown;
        for (const ui::Label* label : behaviours.findChildren<ui::Label*>())
            shown << label->text();
        EXPECT_TRUE(shown.contains(QStringLiteral("默认同步行为"))) << shown.join('|').toStdString();
        EXPECT_TRUE(syncPolicyLabel(SyncPolicy::merge).startsWith(QStringLiteral("智能合并")));
    }
    EXPECT_EQ(messageCount(), 3);
    EXPECT_TRUE(databaseInvalidated);
    EXPECT_EQ(loadSyncBehavior(*prefs), SyncPolicy::none);
    EXPECT_EQ(container->read(syncBehaviorProvider), SyncPolicy::none);
    // Also fails if the log never changed during the restore, because an empty optional is not
    // equal to any pair.
    EXPECT_EQ(whenReplaced, std::pair(SyncPolicy::none, SyncPolicy::none));
    // This device's log stays whole (what the restore brought back is a write no deletion before
    // it has seen), and the conversation the backup lacks went as the user's deletion goes: its
    // tombstone is the restore's, seeing what this device held of it, and saved.
    ASSERT_EQ(deletionLog.current().size(), 1);
    const KillerRecord gone = deletionLog.current().records().front();
    EXPECT_EQ(gone.identityKey(), QStringLiteral("c|conv-B"));
    ASSERT_TRUE(gone.seen());
    EXPECT_EQ(gone.seen()->vector().counter(QStringLiteral("dev-a")), 1);
    EXPECT_TRUE(prefs->containsKey(QString::fromLatin1(KillerFile::kPreferenceKey)));
    // The backup that was restored plus the safety copy taken on the way make two tiles. The
    // safety copy is newer and so stands first.
    ASSERT_TRUE(waitUntil([&] { return tiles(sheet).size() == 2; }));
    EXPECT_TRUE(tiles(sheet)
                    .first()
                    ->findChild<ui::Label*>(QStringLiteral("BackupTileSubtitle"))
                    ->text()
                    .contains(QStringLiteral("回溯前")));
    // The done dialog has not been closed, so it is part of these images and its texts are
    // measured too.
    grabAtWidths(QStringLiteral("backup_sheet_restore_done"));
}

TEST_F(BackupSheetTest, AFailedRestoreIsAnErrorToastAndPutsSyncBack)
{
    const auto taken = await(service()->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(taken);
    await(saveSyncBehavior(prefs, SyncPolicy::localWins));
    container->setState(syncBehaviorProvider, SyncPolicy::localWins);
    BackupSheet* sheet = showSheet();
    // Removed once the page has listed it: the tile is still there to click, but the file behind
    // it is gone.
    QFile::remove(taken->path);
    tiles(sheet).first()->restoreButton()->click();
    // The file is checked before the question: one that cannot be restored is reported at once.
    ASSERT_TRUE(waitUntil([&] { return toastText().startsWith(QStringLiteral("回溯失败：")); }));
    EXPECT_FALSE(top<ui::ConfirmDialog>());
    EXPECT_EQ(toastText(), QStringLiteral("回溯失败：备份文件不存在: ") + taken->path);
    EXPECT_TRUE(AppToast::current(root.get())->isError());
    // The stored behaviour and the provider must both still hold the user's choice, or a failed
    // restore would leave sync paused.
    EXPECT_EQ(loadSyncBehavior(*prefs), SyncPolicy::localWins);
    EXPECT_EQ(container->read(syncBehaviorProvider), SyncPolicy::localWins);
}

// The question before a restore says how many conversations held here the backup lacks, and
// that they go from every paired device once sync is on again; declining changes nothing.
TEST_F(BackupSheetTest, TheRestoreQuestionSaysWhatTheRestoreTakesAway)
{
    addMessages(QStringLiteral("A"), 1);
    // Taken while only conv-A exists. X and Y come later, which makes the 2 conversations the
    // question must count.
    await(service()->backup(QStringLiteral("manual"), true));
    addMessages(QStringLiteral("X"), 1);
    addMessages(QStringLiteral("Y"), 1);
    // With a paired device the warning speaks of all paired devices; without one, as in the
    // restore test above, it speaks of later syncs.
    await(SharedPrefsPairedDeviceStore(prefs).upsert(
        { QStringLiteral("dev-other"), QStringLiteral("家里的电脑"), QDateTime::currentDateTimeUtc() }));
    BackupSheet* sheet = showSheet();
    ASSERT_EQ(tiles(sheet).size(), 1);
    tiles(sheet).first()->restoreButton()->click();
    ui::ConfirmDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = top<ui::ConfirmDialog>()) != nullptr; }));
    auto* warning = confirm->findChild<ui::Label*>(QStringLiteral("DepartureWarningText"));
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->text(),
        QStringLiteral(
            "本机有 2 个会话不在这份备份里：回溯后会从本机删除，恢复同步后也会从所有已配对的设备上删除。"));
    for (const int width : { 700, 640, 1280 }) {
        root->resize(width, 720);
        pageLayer->setGeometry(root->rect());
        page->setGeometry(pageLayer->rect());
        // The sheet was sized by hand in showSheet, so it has to be given the page's new size at
        // each width.
        sheet->setGeometry(page->rect());
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            pumpEvents(std::chrono::milliseconds(300));
            EXPECT_TRUE(clippedTexts(root.get()).isEmpty())
                << width << (dark ? " dark: " : " light: ")
                << clippedTexts(root.get()).join('\n').toStdString();
            grabToPng(root.get(),
                QStringLiteral("backup_sheet_restore_departing_%1_%2")
                    .arg(width)
                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
    root->resize(1280, 720);
    pageLayer->setGeometry(root->rect());
    page->setGeometry(pageLayer->rect());
    applyPalette(AppPalette::light());
    confirm->cancelButton()->click();
    // Nothing is expected to happen, so there is no event to wait for. The pause gives an unwanted
    // restore time to show itself.
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(messageCount(), 3);
    EXPECT_EQ(deletionLog.current().size(), 0);
    EXPECT_EQ(tiles(sheet).size(), 1) << "no safety backup taken";
}

TEST_F(BackupSheetTest, DeletingTheOnlyBackupShowsTheEmptyText)
{
    await(service()->backup(QStringLiteral("manual"), true));
    BackupSheet* sheet = showSheet();
    ASSERT_EQ(tiles(sheet).size(), 1);
    // Read before the deletion, because the tile may not outlive the rebuild of the list.
    const QString name = tiles(sheet).first()->entry().fileName;
    tiles(sheet).first()->deleteButton()->click();
    // No wait here: unlike the restore question, which follows a check of the file, this one must
    // be open as soon as the click returns.
    auto* confirm = top<ui::ConfirmDialog>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->title(), QStringLiteral("删除这份备份？"));
    afterRefresh(sheet, [&] { confirm->confirmButton()->click(); });
    EXPECT_TRUE(tiles(sheet).isEmpty());
    EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("BackupListEmpty")));
    EXPECT_EQ(toastText(), QStringLiteral("已删除 ") + name);
}

// Every safety copy is named for what it was made before, in the list and in its file name;
// files named by earlier versions keep reading as they did.
TEST_F(BackupSheetTest, EachSafetyCopyIsListedByWhatItWasMadeBefore)
{
    addMessages(QStringLiteral("A"), 2);
    // One way a backup comes about, with the reason its tile must show and the end its file name
    // must have.
    struct Case {
        const char* made;
        std::function<void()> make;
        QString label;
        QString fileEnd;
    };
    const Case cases[] = {
        { "clearing a conversation's memory points",
            [&] { await(service()->backup(QStringLiteral("clear_memories"))); },
            QStringLiteral("清空记忆点前"), QStringLiteral("-Office_PC-clear_memories.db") },
        { "importing a full-data package",
            [&] {
                const auto copy = await(service()->backup(QStringLiteral("manual"), true));
                ASSERT_TRUE(copy);
                const QByteArray bytes = fileBytes(copy->path);
                // The manual copy served only to get valid bytes. With it gone, the one file left
                // to list is the safety copy the import makes.
                QFile::remove(copy->path);
                await(FullDataTransferService::importAll(service(), bytes, prefs, secrets));
            },
            QStringLiteral("导入前"), QStringLiteral("-Office_PC-import.db") },
        { "importing conversations", [&] { await(service()->backupBeforeImport()); },
            QStringLiteral("导入前"), QStringLiteral("-Office_PC-import.db") },
        { "restoring a backup",
            [&] {
                const auto copy = await(service()->backup(QStringLiteral("manual"), true));
                ASSERT_TRUE(copy);
                // Both the manual copy and the restore's safety copy stay in the folder in this
                // case. The pause sets their times apart, as the safety copy has to be listed
                // first.
                pumpEvents(std::chrono::milliseconds(20));
                await(service()->restore(copy->path, true));
            },
            QStringLiteral("回溯前"), QStringLiteral("-Office_PC-restore.db") },
        { "a clearing's copy from an earlier version",
            [&] {
                // The folder was removed just before this runs, and QFile creates no folders, so
                // the case relies on backupDirectory() providing it again.
                QFile old(
                    service()->backupDirectory() + QStringLiteral("/20261201-101010-Office_PC-import.db"));
                ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                old.write("old");
            },
            QStringLiteral("导入前"), QStringLiteral("-Office_PC-import.db") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        // Starts each case with no backups, so the first tile can only come from this case's own
        // action.
        QDir(service()->backupDirectory()).removeRecursively();
        c.make();
        BackupSheet* sheet = showSheet();
        ASSERT_FALSE(tiles(sheet).isEmpty());
        BackupTile* newest = tiles(sheet).first();
        EXPECT_TRUE(newest->entry().fileName.endsWith(c.fileEnd)) << newest->entry().fileName.toStdString();
        const QString subtitle = newest->findChild<ui::Label*>(QStringLiteral("BackupTileSubtitle"))->text();
        // The reason is the second part of the subtitle: "云端备份 · 手动 · 2 KB" would yield "手动".
        // value() gives an empty string if there is no such part, so a subtitle of another shape
        // fails the comparison without stopping the run.
        EXPECT_EQ(subtitle.split(QStringLiteral(" · ")).value(1), c.label) << subtitle.toStdString();
        // Removes the page before the next case, which would otherwise stack another one over it.
        delete sheet;
    }
}

TEST_F(BackupSheetTest, Grabs)
{
    addMessages(QStringLiteral("A"), 30);
    auto backups = service();
    await(backups->backup(QStringLiteral("sync")));
    await(backups->backup(QStringLiteral("import")));
    await(backups->backup(QStringLiteral("clear_memories")));
    await(backups->backup(QStringLiteral("manual"), true));
    QFile file(backups->backupDirectory() + QStringLiteral("/cloud-20261201-PC-post_merge.db"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1500000, 'x'));
    file.close();
    // As the settings list shows it: a page over the window.
    auto* sheet = new BackupSheet(container.get());
    openSettingsPage(page, sheet);
    // Four backups made by the service and the cloud file written by hand make five tiles.
    ASSERT_TRUE(waitUntil([&] { return tiles(sheet).size() == 5; }));
    // Tall enough for the whole list, where the labels are.
    grabAtWidths(QStringLiteral("backup_sheet"), 1250);
}

} // namespace
