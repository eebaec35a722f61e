#include "pairing_screen_fixture.h"

#include "core/shared_prefs_provider.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/backup_tile.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "features/sync/ui/cos_sync_panel.h"
#include "features/sync/ui/paired_devices_section.h"
#include "features/sync/ui/pairing_panel.h"
#include "features/sync/ui/sync_mode_section.h"
#include "settings/sync_mode.h"
#include "support/held_runs.h"
#include "support/local_cos_server.h"
#include "support/real_double_click.h"
#include "sync/cos_config.h"
#include "sync/cos_sync_service.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/modal_layer.h"
#include "ui/text_field.h"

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
    QCoro::Task<void> untilSettled() override { return runs.hold(); }
    // Ends every run once one is waiting.
    void end()
    {
        waitUntil([&] { return runs.any(); });
        runs.end();
    }

    HeldRuns runs;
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
    // The text of the button that confirms the action's question, when it asks one.
    const char* confirm = nullptr;
    // The action ends within the first press (a refusal said at once): busy only until then.
    bool endsAtOnce = false;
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
        list.append({ "上传备份",
            [this] {
                return cosButton(QStringLiteral("CosUploadBackupsButton"), QStringLiteral("uploadBackups"));
            },
            [this] { return finished.value(QStringLiteral("uploadBackups")); }, {} });
        list.append({ "刷新云端列表",
            [this] { return cosButton(QStringLiteral("CosRefreshButton"), QStringLiteral("refresh")); },
            [this] { return finished.value(QStringLiteral("refresh")); }, {} });
        list.append({ "清空杀手文件（云端）",
            [this] {
                return cosButton(QStringLiteral("CosClearKillerButton"), QStringLiteral("clearKiller"));
            },
            [this] { return finished.value(QStringLiteral("clearKiller")); }, {}, "确认清空" });
        list.append({ "下载（云端文件）",
            [this] {
                return remoteRowButton(QStringLiteral("CosRemoteDownload"), QStringLiteral("download"));
            },
            [this] { return finished.value(QStringLiteral("download")); }, {} });
        list.append({ "删除（云端文件）",
            [this] {
                return remoteRowButton(QStringLiteral("CosRemoteDelete"), QStringLiteral("deleteSingle"));
            },
            [this] { return finished.value(QStringLiteral("deleteSingle")); }, {}, "确认删除" });
        list.append({ "删除（备份）",
            [this] {
                await(service()->backup(QStringLiteral("manual"), true));
                auto* sheet = place(new BackupSheet(container.get()));
                BackupTile* tile = nullptr;
                EXPECT_TRUE(waitUntil([&] { return (tile = sheet->findChild<BackupTile*>()) != nullptr; }));
                deletedBackups = backupFiles(QStringLiteral("manual"));
                return tile ? static_cast<QAbstractButton*>(tile->deleteButton()) : nullptr;
            },
            [this] { return deletedBackups - backupFiles(QStringLiteral("manual")); }, {}, "删除" });
        list.append({ "清空本地杀手文件",
            [this] {
                auto* section = place(new SyncModeSection(container.get()));
                QObject::connect(section, &SyncModeSection::actionFinished, section,
                    [this] { ++finished[QStringLiteral("syncModeClear")]; });
                return section->clearButton();
            },
            [this] { return finished.value(QStringLiteral("syncModeClear")); }, {}, "确认清空" });
        list.append({ "清除本机杀手文件",
            [this] {
                auto* section = place(new PairedDevicesSection(container.get()));
                QObject::connect(section, &PairedDevicesSection::actionFinished, section,
                    [this] { ++finished[QStringLiteral("devicesClear")]; });
                return section->clearButton();
            },
            [this] { return finished.value(QStringLiteral("devicesClear")); }, {}, "确认清除" });
        list.append({ "输入配对码并连接（配对码不对）",
            [this] {
                auto* panel = place(new PairingPanel(container.get()));
                EXPECT_TRUE(waitUntil([&] { return panel->joinButton()->isEnabled(); }));
                panel->codeField()->setText(QStringLiteral("12"));
                QObject::connect(panel, &PairingPanel::joinFinished, panel,
                    [this] { ++finished[QStringLiteral("join")]; });
                return panel->joinButton();
            },
            [this] { return finished.value(QStringLiteral("join")); }, {}, nullptr, true });
        return list;
    }

    // A button of the cloud panel's manual section, once the panel has listed the bucket.
    QAbstractButton* cosButton(const QString& name, const QString& action)
    {
        auto* panel = place(new CosSyncPanel(container.get(), true));
        EXPECT_TRUE(waitUntil([&] { return panel->remote().loaded && !panel->isBusy(); }));
        countFinished(panel, action);
        return panel->findChild<ui::Button*>(name);
    }

    // A button of the listed object of another device's backup folder.
    QAbstractButton* remoteRowButton(const QString& name, const QString& action)
    {
        cos.putObject(
            QStringLiteral("morrowick/backups/Laptop/lap.db"), "x", QDateTime::currentDateTimeUtc());
        auto* panel = place(new CosSyncPanel(container.get(), true));
        QAbstractButton* found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            if (!panel->remote().loaded || panel->isBusy())
                return false;
            for (ui::IconButton* button : panel->findChildren<ui::IconButton*>(name))
                if (button->isVisibleTo(panel))
                    found = button;
            return found != nullptr;
        }));
        countFinished(panel, action);
        return found;
    }

    // The confirming button of the question on top, once it is open.
    ui::Button* questionButton(const QString& text) const
    {
        ui::Button* found = nullptr;
        waitUntil([&] {
            ui::ModalLayer* top = ui::ModalLayer::top();
            if (!top || top->isFinished())
                return false;
            for (ui::Button* button : top->findChildren<ui::Button*>())
                if (button->text() == text)
                    found = button;
            return found != nullptr;
        });
        return found;
    }

    int openQuestions() const
    {
        int open = 0;
        for (ui::ModalLayer* layer : root->findChildren<ui::ModalLayer*>())
            open += layer->isVisible() && !layer->isFinished() ? 1 : 0;
        return open;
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
    int deletedBackups = 0;
};

// Each long-running button pressed twice within the double-click interval acts once and is busy
// from the first press: when the action ended before the second press came, and when it was
// still running.
TEST_F(LongActionButtonsTest, PressedTwiceWithinTheDoubleClickIntervalEachActsOnce)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        for (const bool endsBetween : { true, false }) {
            // An action that asks first is still running while its question is open.
            if (row.confirm && endsBetween)
                continue;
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
            if (!row.endsAtOnce)
                EXPECT_TRUE(busyAfterFirst) << "busy from the first press";
            if (row.confirm) {
                ui::Button* confirm = questionButton(QString::fromUtf8(row.confirm));
                ASSERT_TRUE(confirm);
                // Time for a second run to ask a second question.
                pumpEvents(std::chrono::milliseconds(150));
                EXPECT_EQ(openQuestions(), 1);
                EXPECT_TRUE(!button || !button->isEnabled()) << "busy while its question is open";
                realDoubleClick(confirm);
            }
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
