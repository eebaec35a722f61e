#include "pairing_screen_fixture.h"

#include "core/shared_prefs_provider.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/backup_tile.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "features/sync/ui/cos_sync_panel.h"
#include "features/sync/ui/paired_devices_section.h"
#include "settings/sync_mode.h"
#include "support/local_cos_server.h"
#include "support/real_double_click.h"
#include "sync/cos_config.h"
#include "sync/cos_sync_service.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QScrollArea>

#include <chrono>

#include <functional>
#include <optional>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace long_action_buttons_test {

namespace {

// The engine's runs are held open until the test lets them end, as a sync with a far device is.
class HeldEnginePort : public ScriptedEnginePort {
public:
    QCoro::Task<void> untilSettled() override
    {
        auto run = std::make_shared<QPromise<void>>();
        run->start();
        runs.push_back(run);
        QFuture<void> ended = run->future();
        co_await ended;
    }
    // Ends every run once one is waiting.
    void end()
    {
        waitUntil([&] { return !runs.empty(); });
        for (const auto& run : runs)
            run->finish();
        runs.clear();
    }

    std::vector<std::shared_ptr<QPromise<void>>> runs;
};

// A file dialog takes the user a moment, as a real one does.
class SlowFileDialogs : public ScriptedFileDialogs {
public:
    QCoro::Task<std::optional<QString>> saveFile(SaveRequest request) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        auto answering = ScriptedFileDialogs::saveFile(std::move(request));
        std::optional<QString> path = co_await std::move(answering);
        co_return path;
    }
    QCoro::Task<QStringList> openFiles(OpenRequest request) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        auto answering = ScriptedFileDialogs::openFiles(std::move(request));
        QStringList paths = co_await std::move(answering);
        co_return paths;
    }
};

// A screen's long-running button, how many times its action ran, and how to let the action end
// when it does not end by itself.
struct Row {
    const char* name;
    std::function<QAbstractButton*()> show;
    std::function<int()> actions;
    // Empty: the action ends by itself.
    std::function<void()> release;
};

class LongActionButtonsTest : public PairingScreenTest {
protected:
    void SetUp() override
    {
        PairingScreenTest::SetUp();
        held = std::make_shared<HeldEnginePort>();
        engine = held;
        auto slow = std::make_shared<SlowFileDialogs>();
        dialogs = slow;
        FileDialogs::setInstance(slow);
        ASSERT_TRUE(cos.start());
        // The panel reads the keys through the container's own secret store.
        cos.configureApp(prefs, await(container->readAsync(secretStoreProvider)));
        await(saveCosDeviceName(prefs, QStringLiteral("PC")));
        container->setState(syncModeProvider, SyncMode::cos);
        container->setState(syncBehaviorProvider, SyncPolicy::merge);
    }

    template <class T> T* place(T* widget)
    {
        widget->setParent(page);
        widget->setGeometry(page->rect());
        widget->show();
        return widget;
    }

    int backupFiles(const QString& reason) const
    {
        const QDir folder(QDir(TestHomeListener::home()).filePath(QStringLiteral("databases/backups")));
        return int(
            folder.entryList({ QStringLiteral("*-") + reason + QStringLiteral("*.db") }, QDir::Files).size());
    }

    QList<Row> rows()
    {
        QList<Row> list;
        list.append({ "立即备份",
            [this] {
                auto* sheet = place(new BackupSheet(container.get()));
                QAbstractButton* button = nullptr;
                EXPECT_TRUE(waitUntil([&] {
                    return (button = sheet->findChild<ui::Button*>(QStringLiteral("BackupNowButton")));
                }));
                return button;
            },
            [this] { return backupFiles(QStringLiteral("manual")); }, {} });
        list.append({ "导出全部",
            [this] { return place(new BackupTransferSection(container.get()))->exportButton(); },
            [this] { return int(dialogs->saveRequests.size()); }, {} });
        list.append({ "导入全部",
            [this] { return place(new BackupTransferSection(container.get()))->importButton(); },
            [this] { return int(dialogs->openRequests.size()); }, {} });
        list.append({ "立即同步",
            [this] { return place(new PairedDevicesSection(container.get()))->syncNowButton(); },
            [this] { return held->syncs; }, [this] { held->end(); } });
        list.append({ "上传对话快照",
            [this] {
                auto* panel = place(new CosSyncPanel(container.get(), true));
                // Its own listing of the bucket first.
                EXPECT_TRUE(waitUntil([&] { return panel->remote().loaded && !panel->isBusy(); }));
                countFinished(panel, QStringLiteral("uploadSnapshot"));
                return panel->findChild<ui::Button*>(QStringLiteral("CosUploadSnapshotButton"));
            },
            [this] { return finished.value(QStringLiteral("uploadSnapshot")); }, {} });
        list.append({ "合并（云端文件）",
            [this] {
                cos.putObject(
                    QStringLiteral("morrowick/backups/Laptop/lap.db"), "x", QDateTime::currentDateTimeUtc());
                auto* panel = place(new CosSyncPanel(container.get(), true));
                QAbstractButton* merge = nullptr;
                EXPECT_TRUE(waitUntil([&] {
                    if (!panel->remote().loaded || panel->isBusy())
                        return false;
                    for (ui::IconButton* button :
                        panel->findChildren<ui::IconButton*>(QStringLiteral("CosRemoteMerge")))
                        if (button->isVisibleTo(panel))
                            merge = button;
                    return merge != nullptr;
                }));
                countFinished(panel, QStringLiteral("merge"));
                return merge;
            },
            [this] { return finished.value(QStringLiteral("merge")); }, {} });
        return list;
    }

    // Waits until the action of `row` has ended, letting it end where it does not by itself.
    void settle(const Row& row, QPointer<QAbstractButton> button)
    {
        if (row.release)
            row.release();
        // A row's button may go with the listing its action refreshed.
        EXPECT_TRUE(waitUntil([&] { return !button || button->isEnabled(); }, std::chrono::seconds(10)));
        pumpEvents(std::chrono::milliseconds(50));
    }

    void clearPage()
    {
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
        flushDeletes();
        AppToast::dismissCurrent();
    }

    // Counts the panel's ends of `action`.
    void countFinished(CosSyncPanel* panel, const QString& action)
    {
        QObject::connect(panel, &CosSyncPanel::actionFinished, panel,
            [this, action](const QString& ended) { finished[action] += ended == action ? 1 : 0; });
    }

    std::shared_ptr<HeldEnginePort> held;
    LocalCosServer cos;
    QHash<QString, int> finished;
};

// Each long-running button pressed twice within the double-click interval acts once and is busy
// from the first press: when the action ended before the second press came, and when it was
// still running.
TEST_F(LongActionButtonsTest, PressedTwiceWithinTheDoubleClickIntervalEachActsOnce)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        for (const bool endsBetween : { true, false }) {
            SCOPED_TRACE(endsBetween ? "the action ended between the presses" : "the action still runs");
            QPointer<QAbstractButton> button = row.show();
            ASSERT_TRUE(button);
            // Where the pointer can reach it.
            for (QScrollArea* area : page->findChildren<QScrollArea*>()) {
                if (area->widget() && area->widget()->isAncestorOf(button))
                    area->ensureWidgetVisible(button, 0, 40);
            }
            pumpEvents(std::chrono::milliseconds(20));
            const int before = row.actions();
            bool busyAfterFirst = false;
            realDoubleClick(button, {}, [&] {
                busyAfterFirst = !button->isEnabled();
                if (endsBetween && !row.release)
                    waitUntil([&] { return !button || button->isEnabled(); }, std::chrono::seconds(10));
            });
            EXPECT_TRUE(busyAfterFirst) << "busy from the first press";
            settle(row, button);
            EXPECT_EQ(row.actions(), before + 1);
            clearPage();
        }
    }
}

// A restore asks first; its "确认回溯" pressed twice restores once, and the tile's button is busy
// until the restore has ended.
TEST_F(LongActionButtonsTest, ARestoreConfirmedByADoubleClickRestoresOnce)
{
    await(service()->backup(QStringLiteral("manual"), true));
    auto* sheet = place(new BackupSheet(container.get()));
    BackupTile* tile = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (tile = sheet->findChild<BackupTile*>()) != nullptr; }));
    ui::IconButton* restore = tile->restoreButton();
    realDoubleClick(restore);
    ui::ConfirmDialog* confirm = openConfirm();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(root->findChildren<ui::ConfirmDialog*>().size(), 1);
    EXPECT_FALSE(restore->isEnabled()) << "busy while its question is open";
    bool finished = false;
    QObject::connect(sheet, &BackupSheet::restoreFinished, [&] { finished = true; });
    realDoubleClick(confirm->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return finished; }, std::chrono::seconds(10)));
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(backupFiles(QStringLiteral("restore")), 1);
    EXPECT_FALSE(sheet->isBusy());
}

} // namespace

} // namespace long_action_buttons_test
