/*
 * Walks the wired desktop shell through its pages at 640, 700 and 1280 px and fails where a text
 * is clipped. SetUp fills the preferences, a local bucket server and one conversation before any
 * shell exists; a test then calls openShell and loops over the widths. At a stop, expectWhole
 * collects the clipped texts and grabBoth saves a light and a dark picture. One shell serves all
 * the widths of a test, so a pass has to close its sheets and undo its selections and mode
 * changes, or the next width starts from a different state.
 */
#include "base/clock.h"
#include "core/db_lock.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/export/ui/export_sheet.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "features/settings/ui/settings_entry_tile.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "features/sync/ui/cos_setup_tutorial.h"
#include "features/sync/ui/cos_sync_panel.h"
#include "features/sync/ui/paired_devices_section.h"
#include "features/sync/ui/pairing_panel.h"
#include "settings/failed_question_mark.h"
#include "settings/sync_mode.h"
#include "shell/conversation_list/conversation_batch_bar.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/shell_fixture.h"
#include "shell/shell_wiring.h"
#include "shell/stand_in_engine.h"
#include "shell/windows_shell.h"
#include "support/held_runs.h"
#include "support/local_cos_server.h"
#include "support/scripted_file_dialogs.h"
#include "support/text_fit.h"
#include "sync/cos_config.h"
#include "sync/paired_device_store.h"
#include "sync/sync_policy.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/modal_layer.h"
#include "ui/picture_view.h"
#include "ui/scroll_bars.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The wired desktop shell at the widths a user meets: the narrowest window (640 px), a half
// screen (700 px) and a full one (1280 px). At each, nothing on the chat screen, in the settings
// sheet, in the cloud panel or in the pairing panel shows a partial character.
class NarrowWidthsTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(server.start());
        // The lambda captures `this` and returns whatever `engine` holds when the provider is
        // resolved. A test may therefore put another engine into the member after SetUp, as long
        // as it does so before the shell asks for it.
        container->overrideProvider(peerSyncEnginePortProvider,
            [this](di::Ref) -> std::shared_ptr<PeerSyncEnginePort> { return engine; });
        prefs = await(container->readAsync(sharedPrefsProvider));
        secrets = await(container->readAsync(secretStoreProvider));
        // Both stores come from the container that the shell is given later, so the bucket
        // settings written here are found through the shell's own providers. They must have been
        // read before this call.
        server.configureApp(prefs, secrets);
        await(saveCosDeviceName(prefs, QStringLiteral("书房电脑")));
        container->setState(syncBehaviorProvider, SyncPolicy::merge);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Three objects of 2 MiB, 2 bytes and 300 KiB, dated 10, 20 and 30 seconds back, give the
        // cloud panel a listing to show. The width test waits for a listing that is not empty, so
        // without them it would time out.
        server.putObject(QStringLiteral("morrowick/snapshots/snapshot.db"), QByteArray(2 * 1048576, 's'),
            now.addSecs(-10));
        server.putObject(QStringLiteral("morrowick/killer/killer.json"), "[]", now.addSecs(-20));
        server.putObject(QStringLiteral("morrowick/backups/dev-hp40k2x9a7q3/2026-03-07_10-30-00_sync.db"),
            QByteArray(300 * 1024, 'p'), now.addSecs(-30));
        // The two ids are equally long and differ in their last two characters. The pairing test
        // publishes engine states under the same ids, so a change here has to be made there too.
        SharedPrefsPairedDeviceStore devices(prefs);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC);
        await(devices.upsert(
            { QStringLiteral("dev-hp40k2x9a7q3mzw81"), QStringLiteral("书房的笔记本电脑"), at }));
        await(devices.upsert({ QStringLiteral("dev-hp40k2x9a7q3mzw94"), QStringLiteral("客厅台式机"), at }));

        seed(QStringLiteral("chat"), QStringLiteral("周末去杭州的行程安排"), 1'765'000'000'000);
        // The busy test expects exactly one message in this conversation, marks it as the failed
        // question and compares the composer with the same words. Changing this text, or adding a
        // second message, breaks that test.
        addMessage(
            QStringLiteral("chat"), QStringLiteral("帮我安排一个周末去杭州的两日游行程，预算两千元以内。"));
        hooks = makeShellHooks(container.get());
    }

    // The shell was given a raw pointer to the container, so it goes before the base class takes
    // the fixture down. `shell` is a QPointer: if no shell was opened, or its parent has already
    // deleted it, it is null and the delete does nothing.
    void TearDown() override
    {
        delete shell;
        ShellTest::TearDown();
    }

    void setWidth(int width) { resizeWindow(width, shell); }

    // Settles first, so that pending layout is done before anything is measured. The check is an
    // EXPECT: a clipped text is reported with the place it was found at and the walk goes on, so
    // one run lists the faults of several pages.
    void expectWhole(const QString& where)
    {
        settle();
        const QStringList faults = clippedTexts(root.get());
        EXPECT_TRUE(faults.isEmpty())
            << where.toStdString() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
    }

    // The name gets the palette as its ending, so "chat_640" gives "chat_640_light" and
    // "chat_640_dark". The palette is settled before the grab because a change of colours has to
    // reach the widgets first, and it is put back to light so that the next step starts from the
    // same look.
    void grabBoth(const QString& name)
    {
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            settle();
            grabToPng(root.get(), name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        }
        applyPalette(AppPalette::light());
    }

    // Start-up selects a conversation by itself, so the switch to "chat" waits until that has
    // happened. The chat screen is awaited as well, since callers look it up right after this
    // returns. The waits are EXPECTs because gtest's ASSERT macros can't be used in a function
    // that returns a value.
    WindowsShell* openShell()
    {
        shell = new WindowsShell(container.get(), hooks, page);
        shell->setGeometry(page->rect());
        shell->show();
        EXPECT_TRUE(waitUntil([&] { return !shell->selectedId().isEmpty(); }));
        shell->switchConversation(QStringLiteral("chat"));
        EXPECT_TRUE(waitUntil([&] { return root->findChild<ChatScreen*>() != nullptr; }));
        return shell;
    }

    LocalCosServer server;
    std::shared_ptr<StandInEngine> engine = std::make_shared<StandInEngine>();
    std::shared_ptr<SharedPreferences> prefs;
    std::shared_ptr<SecretStore> secrets;
    QPointer<WindowsShell> shell;
};

TEST_F(NarrowWidthsTest, EveryTextShowsWholeAtEveryWidth)
{
    // In this mode rail page 1 holds the cloud panel. The pairing test below leaves the mode alone
    // and finds the pairing panel at the same index.
    container->setState(syncModeProvider, SyncMode::cos);
    openShell();
    for (const int width : { 640, 700, 1280 }) {
        SCOPED_TRACE(width);
        const QString at = QString::number(width);
        setWidth(width);

        // The chat screen with its composer.
        shell->setRailIndex(0);
        expectWhole(QStringLiteral("chat screen at ") + at);
        // The composer's switches keep their words where there is room, else show their icons
        // with the words as tooltips; never a cut word.
        for (ui::Chip* chip : root->findChild<ChatScreen*>()->findChildren<ui::Chip*>()) {
            if (chip->text() != QStringLiteral("深度思考") && chip->text() != QStringLiteral("联网搜索"))
                continue;
            // Compact is expected at 640 and 700, the written words at 1280. The tooltip has to
            // equal the words on a compact chip and be empty on a full one, so it shows up just
            // when the words don't. text() keeps the words in both forms; the filter above relies
            // on that.
            EXPECT_EQ(chip->isCompact(), width < 1280) << chip->text().toStdString();
            EXPECT_EQ(chip->toolTip(), chip->isCompact() ? chip->text() : QString());
        }
        grabBoth(QStringLiteral("chat_") + at);

        // The global settings sheet, opened from the chat screen.
        auto* screen = root->findChild<ChatScreen*>();
        ASSERT_TRUE(screen);
        // The request is sent as the screen's own signal, so the wiring from the chat screen to
        // the sheet is part of what is tested.
        Q_EMIT screen->globalSettingsRequested();
        GlobalSettingsSheet* sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (sheet = root->findChild<GlobalSettingsSheet*>()) != nullptr; }));
        // The wait above ends as soon as the sheet exists, which can be before it has come to
        // rest. This gives it time before the texts are measured.
        pumpEvents(100ms);
        expectWhole(QStringLiteral("settings sheet at ") + at);
        grabBoth(QStringLiteral("settings_") + at);
        sheet->scrollArea()->verticalScrollBar()->setValue(
            sheet->scrollArea()->verticalScrollBar()->maximum() / 2);
        grabBoth(QStringLiteral("settings_middle_") + at);
        // top() is asked again on each turn, so stacked layers are closed from the uppermost down
        // until none covers the window. The loop relies on finish() taking the layer off the stack
        // at once.
        while (ui::ModalLayer* top = ui::ModalLayer::top())
            top->finish(ui::ModalLayer::Rejected);
        settle();

        // The same settings as the side pane's page, 280 px wide at every window width.
        shell->setRailIndex(2);
        settle();
        expectWhole(QStringLiteral("settings page at ") + at);
        grabBoth(QStringLiteral("settings_page_") + at);
        // The page's scroll area isn't singled out: every visible one in the shell moves to two
        // fifths of its range, so a maximum of 1000 gives 400. Hidden areas keep their position.
        for (QScrollArea* area : shell->findChildren<QScrollArea*>()) {
            if (area->isVisible())
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() * 2 / 5);
        }
        grabBoth(QStringLiteral("settings_page_fonts_") + at);

        // The cloud panel with files, in the side pane.
        shell->setRailIndex(1);
        CosSyncPanel* panel = nullptr;
        // The lookup sits inside the condition because the panel may not exist yet right after the
        // rail has changed; a pointer taken once before the wait could stay null.
        ASSERT_TRUE(
            waitUntil([&] { return (panel = root->findChild<CosSyncPanel*>()) && panel->isLoaded(); }));
        // The panel being loaded and its remote listing being there are two separate steps. The
        // listing comes from the local server over the network, hence the longer limit, and an
        // empty one would leave no files to measure or grab.
        ASSERT_TRUE(
            waitUntil([&] { return panel->remote().loaded && !panel->remote().listing.isEmpty(); }, 10s));
        expectWhole(QStringLiteral("cloud panel at ") + at);
        grabBoth(QStringLiteral("cloud_") + at);
        for (QScrollArea* area : panel->findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        grabBoth(QStringLiteral("cloud_files_") + at);

        // The set-up tutorial open: its pictures keep a readable width and scroll sideways.
        auto* tutorial = panel->findChild<CosSetupTutorial*>();
        ASSERT_TRUE(tutorial);
        tutorial->setExpanded(true);
        settle();
        expectWhole(QStringLiteral("cloud tutorial at ") + at);
        const QList<ui::PictureView*> pictures = tutorial->findChildren<ui::PictureView*>();
        ASSERT_FALSE(pictures.isEmpty());
        // A picture whose own size hint is below the readable width only has to reach that hint.
        // If the readable width were 500, a picture with a hint of 300 would need 300 and one with
        // a hint of 900 would need 500.
        for (ui::PictureView* picture : pictures)
            EXPECT_GE(picture->widget()->width(),
                std::min(ui::PictureView::kReadableWidth, picture->sizeHint().width()));
        QScrollArea* scroll = nullptr;
        // findChildren also returns scroll areas that lie inside the tutorial. Scrolling one of
        // those would not bring the tutorial itself into view, so the search takes the first area
        // that contains it.
        for (QScrollArea* area : panel->findChildren<QScrollArea*>()) {
            if (area->isAncestorOf(tutorial)) {
                scroll = area;
                break;
            }
        }
        ASSERT_TRUE(scroll);
        scroll->ensureWidgetVisible(pictures.at(2), 0, 0);
        grabBoth(QStringLiteral("cloud_tutorial_") + at);
        // Folded up again, so that the next width checks and grabs the cloud panel without the
        // tutorial's contents.
        tutorial->setExpanded(false);
    }
}

TEST_F(NarrowWidthsTest, ThePairingPanelWithTwoDevicesShowsWhole)
{
    openShell();
    // Published once, after the shell is open and before the loop, so the same states are on show
    // at each width. One device has synced and one has failed, which puts a long success text and
    // a long failure text through the check.
    engine->live->publish({ PeerSyncState::synced(QStringLiteral("dev-hp40k2x9a7q3mzw81"),
                                QStringLiteral("快照：自动合并 0 条消息、2 条记忆点，已上传本机最新快照")),
        PeerSyncState::failed(
            QStringLiteral("dev-hp40k2x9a7q3mzw94"), QStringLiteral("对方无响应（可能离线或网络不通）")) });
    for (const int width : { 640, 700, 1280 }) {
        SCOPED_TRACE(width);
        const QString at = QString::number(width);
        setWidth(width);
        shell->setRailIndex(1);
        PairingPanel* panel = nullptr;
        // A panel on a rail page that isn't shown can still be found as a child, so visibility is
        // part of the condition: the check needs the page that is on screen.
        ASSERT_TRUE(
            waitUntil([&] { return (panel = root->findChild<PairingPanel*>()) && panel->isVisible(); }));
        pumpEvents(100ms);
        expectWhole(QStringLiteral("pairing panel at ") + at);
        grabBoth(QStringLiteral("pairing_") + at);
    }
}

// The sync engine's side whose run goes on until the test lets it end.
class HeldEngine : public StandInEngine {
public:
    // Whoever awaits this stays suspended until end() is called. That turns a sync that might be
    // over at once into one that lasts as long as the look at its button needs.
    QCoro::Task<void> untilSettled() override { return runs.hold(); }
    void end() { runs.end(); }

    HeldRuns runs;
};

// The screens whose long actions show that they are busy, caught busy at each width: the pressed
// button's spinner, the others greyed, every text whole. The chat screen opens with the words of
// its failed send back in the composer.
TEST_F(NarrowWidthsTest, BusyButtonsAndTheFailedQuestionShowWholeAtEveryWidth)
{
    auto held = std::make_shared<HeldEngine>();
    // The provider hands out the `engine` member, so the swap has to come before openShell. `held`
    // keeps the derived type, which the test needs for end() and for asking whether a run has
    // begun.
    engine = held;
    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    FileDialogs::setInstance(dialogs);
    const QString question = QStringLiteral("帮我安排一个周末去杭州的两日游行程，预算两千元以内。");
    const QList<ChatMessage> stored = await(messages()->readAll(QStringLiteral("chat")));
    // Guards first() on the next line and makes sure that the marked message is the one from
    // SetUp.
    ASSERT_EQ(stored.size(), 1);
    // Written before the shell opens, because the chat screen takes the failed question back into
    // its composer when it opens.
    await(FailedQuestionMark::write(prefs, QStringLiteral("chat"), stored.first().id()));
    openShell();

    // Sizes go from the outside in: each widget takes the rect of the one set just before it. In
    // another order an inner widget would copy the size of the previous width. The height stays at
    // 720.
    auto sized = [&](int width) {
        root->resize(width, 720);
        pageLayer->setGeometry(root->rect());
        page->setGeometry(pageLayer->rect());
        shell->setGeometry(page->rect());
        settle();
    };
    // Grabs and checks the window while `button` is busy.
    auto whileBusy = [&](QAbstractButton* button, const QString& name) {
        // A disabled button is taken as the sign that its action is under way, so this has to be
        // called before the action ends. Two of the save dialogs' callers do that from inside the
        // dialog's callback, as does the export sheet.
        EXPECT_FALSE(button->isEnabled()) << name.toStdString();
        // Scrolls the button into view in each visible area that contains it, nested ones
        // included, and keeps 40 px of room above and below. Without this a button further down
        // the page would be busy but not in the picture.
        for (QScrollArea* area : root->findChildren<QScrollArea*>()) {
            if (area->isVisible() && area->widget() && area->widget()->isAncestorOf(button))
                area->ensureWidgetVisible(button, 0, 40);
        }
        expectWhole(name);
        grabBoth(name);
    };

    for (const int width : { 640, 700, 1280 }) {
        SCOPED_TRACE(width);
        const QString at = QString::number(width);
        sized(width);

        // The failed question is back in the composer.
        shell->setRailIndex(0);
        // Looked up on every try: the screen of the last width may still be on its way out.
        ASSERT_TRUE(waitUntil([&] {
            const auto* screen = root->findChild<ChatScreen*>();
            return screen && screen->composer()->text() == question;
        }));
        expectWhole(QStringLiteral("chat with the failed question at ") + at);
        grabBoth(QStringLiteral("busy_chat_failed_question_") + at);

        // "导出所选" of the conversation list, while its file is being chosen.
        ConversationListContent* list = shell->conversationList();
        // Selects the row so that the batch actions have something to work on. The export and the
        // delete below share this selection, and clearSelection ends it.
        list->toggleRow(0);
        settle();
        // The callback runs while the file is being chosen, which is when the button is busy. It
        // refers to locals of this pass, so it is taken off the dialogs again once the export is
        // over.
        dialogs->whileSaving = [&](const FileDialogs::SaveRequest&) {
            whileBusy(list->batchBar()->exportButton(), QStringLiteral("busy_batch_export_") + at);
        };
        list->batchBar()->exportButton()->click();
        ASSERT_TRUE(waitUntil([&] { return list->batchBar()->exportButton()->isEnabled(); }));
        dialogs->whileSaving = nullptr;

        // "删除所选" of the conversation list, while its question is open.
        list->batchBar()->deleteButton()->click();
        ASSERT_TRUE(waitUntil([&] { return ui::ModalLayer::top() != nullptr; }));
        whileBusy(list->batchBar()->deleteButton(), QStringLiteral("busy_batch_delete_") + at);
        // Rejected, so nothing is deleted: the export sheet below and the next widths still need
        // the conversation. Closing the question is also what ends the button's busy state.
        ui::ModalLayer::top()->finish(ui::ModalLayer::Rejected);
        ASSERT_TRUE(waitUntil([&] { return list->batchBar()->deleteButton()->isEnabled(); }));
        list->clearSelection();

        // The export sheet's button.
        ui::BottomSheet* exportSheet = ExportSheet::open(shell, QStringLiteral("chat"), container.get());
        auto* exporter = qobject_cast<ExportSheet*>(exportSheet->content());
        ASSERT_TRUE(exporter);
        // Loading has to be over before the press, or the look could catch the sheet while it
        // loads instead of while it exports.
        ASSERT_TRUE(waitUntil([&] { return !exporter->isLoading(); }));
        settle();
        dialogs->whileSaving = [&](const FileDialogs::SaveRequest&) {
            whileBusy(exporter->exportButton(), QStringLiteral("busy_export_sheet_") + at);
        };
        exporter->exportButton()->click();
        ASSERT_TRUE(waitUntil([&] { return exporter->exportButton()->isEnabled(); }));
        while (ui::ModalLayer* top = ui::ModalLayer::top())
            top->finish(ui::ModalLayer::Rejected);
        settle();

        // "立即同步" of the pairing panel, while the run goes on.
        shell->setRailIndex(1);
        PairedDevicesSection* devices = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (devices = root->findChild<PairedDevicesSection*>()) && devices->isVisible(); }));
        devices->syncNowButton()->click();
        // The click has reached the engine once a run is held. Looking or calling end() earlier
        // could come before there is a run at all.
        ASSERT_TRUE(waitUntil([&] { return held->runs.any(); }));
        whileBusy(devices->syncNowButton(), QStringLiteral("busy_pairing_sync_") + at);
        // Has to come before the wait that follows: the button is enabled again only when the run
        // is over, and the run is over only when it is released here.
        held->end();
        ASSERT_TRUE(waitUntil([&] { return devices->syncNowButton()->isEnabled(); }));
        // A toast left on screen could lie over the next page and turn up in its checks and
        // pictures.
        AppToast::dismissCurrent();

        // "导出全部" of the settings page, while its file is being chosen.
        shell->setRailIndex(2);
        BackupTransferSection* transfer = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (transfer = root->findChild<BackupTransferSection*>()) && transfer->isVisible(); }));
        dialogs->whileSaving = [&](const FileDialogs::SaveRequest&) {
            whileBusy(transfer->exportButton(), QStringLiteral("busy_transfer_export_") + at);
        };
        transfer->exportButton()->click();
        ASSERT_TRUE(waitUntil([&] { return transfer->exportButton()->isEnabled(); }, 10s));
        dialogs->whileSaving = nullptr;
        AppToast::dismissCurrent();

        // "立即备份" of the backup page, while the database is held by another job.
        Q_EMIT transfer->backupTile()->clicked();
        BackupSheet* backups = nullptr;
        ui::Button* backupNow = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // A sheet that has been closed can remain a child of the window until its delayed
            // deletion is carried out, so only a visible one is taken. The flushDeletes at the end
            // of this step clears such leftovers before the next width.
            for (BackupSheet* sheet : root->findChildren<BackupSheet*>()) {
                if (sheet->isVisible())
                    backups = sheet;
            }
            return backups
                && (backupNow = backups->findChild<ui::Button*>(QStringLiteral("BackupNowButton")));
        }));
        // `holding` decides how long the database stays locked: the job below keeps the lock until
        // the promise is finished. The job has to be started before the click, so that the backup
        // finds the lock taken and its button stays busy for the look.
        QPromise<void> holding;
        holding.start();
        QFuture<void> released = holding.future();
        std::shared_ptr<DbLock> lock = container->read(dbLockProvider);
        auto locking = lock->run([released]() -> QCoro::Task<void> {
            // The captures of a coroutine lambda live in the closure, not in the coroutine's
            // frame. The future is therefore copied into a local before the first suspension, so
            // that resuming doesn't depend on the closure still being there.
            QFuture<void> waiting = released;
            co_await waiting;
        });
        backupNow->click();
        settle();
        whileBusy(backupNow, QStringLiteral("busy_backup_") + at);
        // The promise is finished first and the job awaited second. The other way round the await
        // would never end, as the job itself waits for this promise.
        holding.finish();
        await(std::move(locking));
        ASSERT_TRUE(waitUntil([&] { return !backups->isBusy(); }, 10s));
        AppToast::dismissCurrent();
        while (ui::ModalLayer* top = ui::ModalLayer::top())
            top->finish(ui::ModalLayer::Rejected);
        settle();
        flushDeletes();

        // "上传对话快照" of the cloud panel, while the bucket takes its time to answer.
        container->setState(syncModeProvider, SyncMode::cos);
        shell->setRailIndex(1);
        CosSyncPanel* cloud = nullptr;
        // The panel has to be idle before the press, so that the busy state seen afterwards comes
        // from the upload and not from something the panel was still doing.
        ASSERT_TRUE(waitUntil(
            [&] {
                cloud = root->findChild<CosSyncPanel*>();
                return cloud && cloud->isVisible() && cloud->remote().loaded && !cloud->isBusy();
            },
            10s));
        // A PUT is answered with success, but its 16-byte body is trickled out, which keeps the
        // upload going while the button is looked at. For other methods the handler gives no
        // answer of its own.
        server.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
            if (request.method == "PUT")
                return LocalCosResponse::trickled(200, QByteArray(16, ' '), 60);
            return std::nullopt;
        });
        auto* upload = cloud->findChild<ui::Button*>(QStringLiteral("CosUploadSnapshotButton"));
        ASSERT_TRUE(upload);
        upload->click();
        settle();
        whileBusy(upload, QStringLiteral("busy_cloud_upload_") + at);
        // The slow answer has to run its course here, hence the longer limit. The handler is taken
        // off only after that, so it covers the whole upload.
        ASSERT_TRUE(waitUntil([&] { return !cloud->isBusy(); }, 20s));
        server.setHandler({});
        AppToast::dismissCurrent();
        // Back to p2p, because the next width looks for the pairing panel on rail page 1 before it
        // comes to the cloud panel again.
        container->setState(syncModeProvider, SyncMode::p2p);
        settle();
    }
    // The dialogs are set for the whole process and not for the fixture, so they are taken out
    // again before another test runs.
    FileDialogs::setInstance(nullptr);
}

} // namespace
