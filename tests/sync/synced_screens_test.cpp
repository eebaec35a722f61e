/*
 * Checks that open screens follow rows another device wrote, however those rows arrive. The
 * fixture seeds device A, copies its database to a second device B, edits both sides so that some
 * versions conflict, and only then opens A's screens. The test compares each screen with the
 * stores, brings B's rows in by the path the parameter names, and compares again without telling
 * any screen to reload. A table of rows pairs what is shown with what is stored, so both rounds
 * run the same checks. The order of the setup matters, because B's edits reuse versions that A's
 * edits left in the fixture.
 */
#include "sync_device.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/models/compaction_view.h"
#include "data/models/session_summary.h"
#include "data/store/store_value_watch.h"
#include "data/store/table_follow.h"
#include "features/conversation_settings/ui/behavior_section.h"
#include "features/conversation_settings/ui/compression_sheet.h"
#include "features/conversation_settings/ui/conversation_settings_sheet.h"
#include "features/conversation_settings/ui/summary_section.h"
#include "platform/aes_gcm_secret_protector.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "sync/full_data_transfer_service.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/modal_layer.h"
#include "ui/overlay_host.h"
#include "ui/scroll_bars.h"
#include "ui/text_area.h"
#include "ui/text_edit_dialog.h"

#include <QApplication>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace std::chrono_literals;

const QString kA = QStringLiteral("dev-a");
const QString kB = QStringLiteral("dev-b");
const QString kConv = QStringLiteral("conv-shared");

// How the other device's rows arrive here.
enum class Path { merge, restore, import };

// The result becomes the last part of the test's name, so it may hold only letters and digits and
// must differ for each path.
std::string pathName(const ::testing::TestParamInfo<Path>& info)
{
    switch (info.param) {
    case Path::merge:
        return "Merge";
    case Path::restore:
        return "Restore";
    case Path::import:
        return "PackageImport";
    }
    return "Unknown";
}

// Another device's time has moved on: what it writes comes after what this device wrote.
void later()
{
    // Five milliseconds are enough for time stamps kept in milliseconds to differ, so which edit
    // is the later one does not hang on how fast the test runs.
    QThread::msleep(5);
}

// This device (A) as the app wires it, with its screens of one conversation open: the settings
// sheet with its summary section, the compression sheet, and the providers the other screens
// read. The other device (B) starts from a copy of A's data and then changes one row of every
// synced table, as its user and its syncs would; B's rows then reach A by a merge, a restore or
// a package import, with no caller telling any screen.
class SyncedScreensTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        const QDir home(TestHomeListener::home());
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, kA);
        prefs = await(container->readAsync(sharedPrefsProvider));
        conversations = await(container->readAsync(conversationStoreProvider));
        messages = await(container->readAsync(messageStoreProvider));
        memories = await(container->readAsync(memoryStoreProvider));
        views = await(container->readAsync(compactionViewStoreProvider));
        await(deletionLog.attach(prefs));
        // The service gets the deletion log by plain pointer; deletionLog is declared before
        // backups and so outlives it.
        backups = std::make_shared<BackupService>(db, prefs, QStringLiteral("A"), lock,
            std::make_shared<PlatformDbSnapshotAdapter>(), &deletionLog, kA);

        seedShared();
        const QString bRoot = home.filePath(QStringLiteral("device-b"));
        QDir().mkpath(bRoot + QStringLiteral("/databases"));
        PlatformDbSnapshotAdapter adapter;
        // Taken after the seeding and before either side edits, so both devices start from the
        // same rows with the same ids. The file must be in place before SyncDevice opens that
        // directory.
        await(adapter.writeDatabaseSnapshot(db, bRoot + QStringLiteral("/databases/morrowick.db")));
        b = SyncDevice::open(kB, bRoot);
        later();
        // Has to run before editThere, which hands mineM1 and the last of mineMemories to B.
        editHere();
        later();
        editThere();

        // The screens open on A's own state, before any of B's rows are here. What they show later
        // can therefore only come from a refresh, not from their first load.
        buildScreens();
    }

    void TearDown() override
    {
        // The toast goes while the window that hosts it still exists. Both windows then go before
        // the container, because their sheets were opened with a plain pointer to it.
        AppToast::dismissCurrent();
        settingsRoot.reset();
        compressionRoot.reset();
        container.reset();
        // Objects released with deleteLater wait for an event loop, and none runs between tests,
        // so their deletion is forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The active palette is global, and grab may have left the dark one set for the next test.
        ActiveTheme::setPalette(AppPalette::light());
    }

    // The data both devices hold before either changes anything: a conversation with its
    // settings, a summary, ten messages, a memory point and a compression of the first five.
    void seedShared()
    {
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("共同的标题"))));
        await(conversations->saveSettings(
            ConversationSettings::forNew(kConv).copyWith({ .systemPrompt = QStringLiteral("A 的提示词") })));
        await(
            conversations->saveSummary(SessionSummary::create(kConv, kA, 10, QStringLiteral("A 写的摘要"))));
        for (int i = 0; i < 10; ++i) {
            ChatMessage::Fields f
                = ChatMessage::create(QStringLiteral("消息 %1").arg(i), kConv, kA, MessageRole::user)
                      .fields();
            // Fixed ids let editHere, editThere and the compression below name the same messages
            // on both devices.
            f.id = QStringLiteral("m%1").arg(i);
            // Messages lie one minute apart from a fixed start, so m3 is 180 000 ms after m0 and
            // their order does not depend on the clock.
            f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(i) * 60000, Qt::UTC);
            f.updatedAt = f.createdAt;
            await(messages->insertOrMerge(ChatMessage(f)));
        }
        for (const QString& id : { QStringLiteral("mem-1"), QStringLiteral("mem-2") }) {
            ImportantMemory::Fields memory
                = ImportantMemory::create(kConv, kA, QStringLiteral("共同的记忆点 ") + id, {}, 0.8).fields();
            memory.id = id;
            await(memories->insertOrMerge(ImportantMemory(memory)));
        }
        QList<CompactionView::Excerpt> excerpts;
        QStringList folded;
        for (int i = 0; i < 5; ++i) {
            folded << QStringLiteral("m%1").arg(i);
            // The loop folds m0 to m4 and, with the offset of five, excerpts m5 to m9. That gives
            // the five folded and five truncated messages the compression sheet is expected to
            // report.
            excerpts << CompactionView::Excerpt { QStringLiteral("m%1").arg(i + 5), QStringLiteral("片段") };
        }
        await(views->save(CompactionView::create(
            kConv, kA, excerpts, folded, CompressionLevel::medium, QStringLiteral("前情"))));
    }

    ChatMessage storedMessage(MessageStore& store, const QString& id)
    {
        for (const ChatMessage& m : await(store.readAll(kConv)))
            if (m.id() == id)
                return m;
        // Throwing ends the test at the cause; an empty message returned instead would be edited
        // and stored as though it were real.
        throw std::runtime_error("no such message");
    }

    ImportantMemory storedMemory(ImportantMemoryStore& store, const QString& id)
    {
        for (const ImportantMemory& m : await(store.readAll(kConv)))
            if (m.id() == id)
                return m;
        throw std::runtime_error("no such memory point");
    }

    // This device changes a message and both memory points as well, so that B's versions of
    // them are concurrent ones.
    void editHere()
    {
        // Kept in the fixture exactly as stored, because editThere must give B this very version
        // for the two edits to meet as a conflict there.
        mineM1 = storedMessage(*messages, QStringLiteral("m1"))
                     .copyWith({ .content = QStringLiteral("A 改过的消息 1") })
                     .touch(kA);
        await(messages->insertOrMerge(mineM1));
        for (const QString& id : { QStringLiteral("mem-1"), QStringLiteral("mem-2") }) {
            // Filled in the order mem-1, mem-2, so last() is the version being stored in this pass
            // and, after the loop, the one of mem-2.
            mineMemories
                << storedMemory(*memories, id).edit(kA, { .newSummary = QStringLiteral("A 改过的 ") + id });
            await(memories->insertOrMerge(mineMemories.last()));
        }
    }

    // B's user renames the conversation, changes its role prompt, rewrites the summary by hand,
    // writes a message and a memory point, changes the same message and memory points as A, and
    // undoes the compression; B has also heard of A's change of the message and of the second
    // memory point, so B's copy holds their conflicts (and the first memory point is still
    // concurrent with A's for a merge).
    void editThere()
    {
        await(b->conversations->edit(kConv, [](const Conversation&) {
            return Conversation::Changes { .title = QStringLiteral("B 改的标题") };
        }));
        // Starts from the stored settings and replaces the prompt alone, so the other settings
        // travel unchanged.
        const ConversationSettings settings = await(b->conversations->getSettings(kConv));
        await(b->conversations->saveSettings(
            settings.copyWith({ .systemPrompt = QStringLiteral("B 的提示词") })));
        // Dereferences the optional directly, which relies on seedShared having saved a summary
        // before the copy was made.
        const SessionSummary summary = *await(b->conversations->getSummary(kConv));
        await(b->conversations->saveSummary(summary.edit(kB, QStringLiteral("B 手改的摘要"))));
        ChatMessage::Fields added
            = ChatMessage::create(QStringLiteral("B 的新消息"), kConv, kB, MessageRole::user).fields();
        // An id outside m0 to m9, so this arrives at A as a new message and not as another version
        // of a seeded one.
        added.id = QStringLiteral("m-b");
        await(b->messages->insertOrMerge(ChatMessage(added)));
        await(b->messages->insertOrMerge(storedMessage(*b->messages, QStringLiteral("m1"))
                                             .copyWith({ .content = QStringLiteral("B 改过的消息 1") })
                                             .touch(kB)));
        // Comes after B's own edit of m1 is stored, so A's version meets a different one and is
        // recorded as a conflict instead of simply replacing the seeded text.
        await(b->messages->insertOrMerge(mineM1));
        await(b->memories->insertOrMerge(
            ImportantMemory::create(kConv, kB, QStringLiteral("B 的记忆点"), {}, 0.9)));
        for (const QString& id : { QStringLiteral("mem-1"), QStringLiteral("mem-2") })
            await(b->memories->insertOrMerge(
                storedMemory(*b->memories, id).edit(kB, { .newSummary = QStringLiteral("B 改过的 ") + id })));
        // Only mem-2 is passed on. B thus holds one memory conflict, while A's edit of mem-1 is
        // still unknown to B.
        await(b->memories->insertOrMerge(mineMemories.last()));
        await(b->views->clearView(kConv, kB));
        // One conflict for m1 and one for mem-2. Without them the two conflict tables would have
        // nothing new to bring to A, and the later check that every table changed would fail for a
        // reason unrelated to the screens.
        ASSERT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM conflict_records")), 1);
        ASSERT_EQ(b->count(QStringLiteral("SELECT COUNT(*) FROM memory_conflicts")), 1);
    }

    // Builds a window of three nested levels: the root hosts toasts, the layer inside it hosts
    // overlays, and the page inside that is what a sheet opens from. The holder owns all of them
    // through Qt parentage, so the returned page is only borrowed and dies with the holder.
    QWidget* makeRoot(std::unique_ptr<QWidget>& holder, QSize size)
    {
        holder = std::make_unique<QWidget>();
        holder->resize(size);
        holder->setAutoFillBackground(true);
        AppToast::markOverlayHost(holder.get());
        auto* layer = new QWidget(holder.get());
        layer->setGeometry(holder->rect());
        ui::markOverlayHost(layer);
        auto* page = new QWidget(layer);
        page->setGeometry(layer->rect());
        new QVBoxLayout(page);
        // No layout ties the layer and the page to the window's size, so grab has to resize them
        // itself and finds them through this list.
        filling << layer << page;
        AppTheme::build(ActiveTheme::palette()).applyTo(holder.get());
        holder->show();
        return page;
    }

    // The screens a user has open: the conversation settings with the summary section open,
    // the compression sheet, and whatever reads the other tables, held as their screens hold
    // them. memory_conflicts has no screen; a reader of it follows the table the same way.
    void buildScreens()
    {
        // Set before makeRoot, which builds each window's style from the active palette.
        ActiveTheme::setPalette(AppPalette::light());
        QWidget* settingsPage = makeRoot(settingsRoot, QSize(1280, 720));
        settingsSheet = ConversationSettingsSheet::open(settingsPage, kConv, container.get(), {});
        settings = qobject_cast<ConversationSettingsSheet*>(settingsSheet->content());
        ASSERT_TRUE(settings);
        // The behavior section does not exist until the sheet has built it, so the sections can be
        // expanded only after this wait.
        ASSERT_TRUE(waitUntil([&] { return settings->behaviorSection() != nullptr; }));
        settings->behaviorSection()->setExpanded(true);
        settings->summarySection()->setExpanded(true);

        QWidget* compressionPage = makeRoot(compressionRoot, QSize(1280, 720));
        compressionSheet = CompressionSheet::open(compressionPage, kConv, container.get());
        compression = qobject_cast<CompressionSheet*>(compressionSheet->content());
        ASSERT_TRUE(compression);

        // The live values are kept in members so that they stay held for the whole test, as an
        // open screen would hold them.
        conversationList = container->read(conversationsProvider);
        messageList = container->get(messagesProvider, kConv);
        conflictList = container->read(conflictsProvider);
        memoryList = container->get(memoriesProvider, kConv);
        // The reader holds its own share of the database through the capture. It is given -1 to
        // begin with, which no real count can equal.
        memoryConflictCount = std::make_unique<StoreValueWatch<int>>(
            [database = db]() -> QCoro::Task<int> {
                auto counting = database->rawQuery(
                    QStringLiteral("SELECT COUNT(*) AS n FROM memory_conflicts WHERE conversation_id = ?"),
                    { kConv });
                const SqlRows rows = co_await std::move(counting);
                co_return int(rows.first().value(QStringLiteral("n")).toLongLong());
            },
            -1);
        // Following is set up before the first read starts, so a write to the table after that
        // read cannot slip by unnoticed. Only changes for this conversation are asked for.
        TableFollow::follow(*db, memoryConflictCount.get(), { QStringLiteral("memory_conflicts") }, kConv);
        memoryConflictCount->start();
    }

    // What 编辑 opens with: the dialog's text, which is then dismissed.
    QString editOpensWith()
    {
        // Both failures come back as bracketed texts rather than as a crash, so the caller's
        // comparison with the stored summary fails and prints which step went wrong.
        ui::Button* edit = settings->summarySection()->editButton();
        if (!edit)
            return QStringLiteral("（无编辑按钮）");
        edit->click();
        ui::TextEditDialog* dialog = nullptr;
        // An earlier dialog may still be on top while it closes, so one that has already finished
        // does not count as the newly opened one.
        if (!waitUntil([&] {
                dialog = qobject_cast<ui::TextEditDialog*>(ui::ModalLayer::top());
                return dialog && !dialog->isFinished();
            }))
            return QStringLiteral("（未打开）");
        // Read before the dialog is finished. Rejecting it then leaves the summary as it was, and
        // the short pump gives the dialog time to go away.
        const QString text = dialog->answer();
        dialog->finish(ui::ModalLayer::Rejected);
        pumpEvents(20ms);
        return text;
    }

    // Writes a view the way the sheet words it, so both sides compare as plain text. No view and
    // an empty view read the same, since an undone compression may be stored as either. With five
    // folded and five excerpted messages the line names 5 and 5.
    static QString viewLine(const std::optional<CompactionView>& view)
    {
        if (!view || view->isEmpty())
            return QStringLiteral("无压缩");
        return QStringLiteral("已折叠 %1 条、截断 %2 条（原文都还在）")
            .arg(view->foldedCount())
            .arg(view->excerptCount());
    }

    // Sorts the texts before joining them, so the screen's order and the store's order need not
    // agree: "b", "a" and "a", "b" both give "a / b". A duplicate still shows, as it adds a
    // further part. Callers name T themselves because it cannot be deduced from a lambda passed as
    // a std::function.
    template <class T>
    static QString joined(const QList<T>& list, const std::function<QString(const T&)>& text)
    {
        QStringList out;
        for (const T& item : list)
            out << text(item);
        out.sort();
        return out.join(QStringLiteral(" / "));
    }

    // Gives null until a value has arrived. The pointer leads into the live value itself, so
    // callers read it at once and do not keep it across an event loop turn.
    template <class T> static const T* valueOf(const std::shared_ptr<LiveValue<T>>& live)
    {
        return live && live->hasValue() ? &live->value() : nullptr;
    }

    // One synced table and the two ways to read it. The functions are called afresh for every
    // comparison, shown again and again while the test waits, so they must not change what they
    // read.
    struct Row {
        const char* table;
        // What the open screen (or the provider, as its screen reads it) shows.
        std::function<QString()> shown;
        // What the database holds, read from the stores directly.
        std::function<QString()> stored;
        // What the screen's edit starts from, where it has one apart from what it shows.
        std::function<QString()> editOpensWith = nullptr;
    };

    // Lists the eight tables the test compares. A screen that is not ready yields a text that
    // cannot equal the stored one, so the caller's polling simply goes on until it is.
    std::vector<Row> rows()
    {
        const auto messageText = [](const ChatMessage& m) { return m.content(); };
        const auto memoryText = [](const ImportantMemory& m) { return m.summary(); };
        const auto conflictText = [](const ConflictRecord& c) { return c.messageId(); };
        return {
            { "conversations",
                [&] {
                    const QList<Conversation>* list = valueOf(conversationList);
                    if (!list)
                        return QString();
                    // Falls through to an empty text when the conversation is not in the list,
                    // which cannot match because the stored title is never empty here.
                    for (const Conversation& c : *list)
                        if (c.id() == kConv)
                            return c.title();
                    return QString();
                },
                [&] { return await(conversations->get(kConv))->title(); } },
            { "conversation_settings",
                [&] {
                    // The section or its field may be absent; the empty text returned then differs
                    // from both prompts used in this test.
                    BehaviorSection* behavior = settings->behaviorSection();
                    return behavior && behavior->promptField() ? behavior->promptField()->text() : QString();
                },
                [&] { return await(conversations->getSettings(kConv)).systemPrompt().value_or(QString()); } },
            { "session_summaries",
                [&] {
                    ui::Label* label = settings->summarySection()->summaryLabel();
                    return label ? label->text() : QString();
                },
                [&] { return await(conversations->getSummary(kConv))->summaryText(); },
                [&] { return editOpensWith(); } },
            { "chat_messages",
                [&] {
                    const QList<ChatMessage>* list = valueOf(messageList);
                    return list ? joined<ChatMessage>(*list, messageText) : QString();
                },
                [&] { return joined<ChatMessage>(await(messages->readAll(kConv)), messageText); } },
            { "conflict_records",
                [&] {
                    const QList<ConflictRecord>* list = valueOf(conflictList);
                    // An empty conflict list also joins to an empty text, and A starts with no
                    // conflicts. A list that has not loaded therefore needs a mark of its own, or
                    // it would pass for a correct empty one.
                    return list ? joined<ConflictRecord>(*list, conflictText) : QStringLiteral("?");
                },
                [&] { return joined<ConflictRecord>(await(messages->readConflicts()), conflictText); } },
            { "important_memories",
                [&] {
                    const QList<ImportantMemory>* list = valueOf(memoryList);
                    return list ? joined<ImportantMemory>(*list, memoryText) : QString();
                },
                [&] { return joined<ImportantMemory>(await(memories->readAll(kConv)), memoryText); } },
            { "memory_conflicts",
                [&] {
                    // Empty while nothing has been read, which differs from the "0" of a table
                    // that was read and holds no row.
                    return memoryConflictCount->hasValue() ? QString::number(memoryConflictCount->value())
                                                           : QString();
                },
                [&] {
                    const SqlRows rows = await(db->rawQuery(
                        QStringLiteral(
                            "SELECT COUNT(*) AS n FROM memory_conflicts WHERE conversation_id = ?"),
                        { kConv }));
                    return QString::number(rows.first().value(QStringLiteral("n")).toLongLong());
                } },
            { "compaction_views",
                [&] {
                    // Asks whether the row is hidden within the sheet, whatever the state of the
                    // window around it. A hidden row counts as no compression, even if its label
                    // still carries an old text.
                    const QString line = compression->viewRow()->isVisibleTo(compression)
                        ? compression->viewLabel()->text()
                        : QStringLiteral("无压缩");
                    // Adding the button to the text makes the comparison cover it too: undo has to
                    // be offered exactly when a view that is not empty is stored.
                    const bool undo = compression->undoButton()->isVisibleTo(compression);
                    return line + (undo ? QStringLiteral(" · 撤销压缩") : QString());
                },
                [&] {
                    const std::optional<CompactionView> view = await(views->get(kConv));
                    return viewLine(view)
                        + (view && !view->isEmpty() ? QStringLiteral(" · 撤销压缩") : QString());
                } },
        };
    }

    void bringTheOtherDevicesRows()
    {
        // Written by B after all its edits, and used by the merge and the restore. The package
        // import makes its own export instead.
        const QString snapshot = b->writeSnapshot();
        switch (GetParam()) {
        case Path::merge: {
            // Works on A's database, stores and lock, so what it writes lands where the open
            // screens read.
            SnapshotMergeService merger(db,
                SnapshotMergeService::Stores { messages, memories, conversations, views }, lock,
                std::make_shared<PlatformDbSnapshotAdapter>(),
                [](int) -> QCoro::Task<bool> { co_return true; });
            const MergeReport report = await(merger.mergeFromSnapshot(snapshot));
            // A failed merge is returned in the report and would otherwise show up only as screens
            // that did not change. The message dereferences the error safely because it is
            // evaluated only when the assertion fails.
            ASSERT_FALSE(report.error.has_value()) << report.error->toStdString();
            break;
        }
        case Path::restore:
            // As a peer's overwrite puts its data in place: the sender's rows as they are.
            await(backups->restore(snapshot, true, RestoredDeletionLog::keepLocal()));
            break;
        case Path::import: {
            // Built wholly from B's database, preferences, lock and log, so the export holds B's
            // data. The import below goes through A's service and preferences.
            auto bBackups = std::make_shared<BackupService>(b->db, b->prefs, QStringLiteral("B"), b->lock,
                std::make_shared<PlatformDbSnapshotAdapter>(), b->log.get(), kB);
            const FullDataExportResult package = await(FullDataTransferService::exportAll(
                bBackups, b->lock, b->prefs, std::make_shared<PlatformDbSnapshotAdapter>()));
            // The protector gets a fixed key of 32 bytes, the length AES-256 takes, and the store
            // built on it writes into A's preferences.
            auto secrets = std::make_shared<PrefsSecretStore>(
                prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
            await(FullDataTransferService::importAll(backups, package.bytes, prefs, secrets));
            break;
        }
        }
    }

    // Shows the conversation settings at the summary (then with 编辑 open) and the compression
    // sheet at its top and at its end, in the palette and width given.
    void grab(const QString& tag, const AppPalette& palette, int width)
    {
        ActiveTheme::setPalette(palette);
        // Each window carries its own style, so a new palette has to be applied to both.
        for (QWidget* root : { settingsRoot.get(), compressionRoot.get() }) {
            root->resize(width, 720);
            AppTheme::build(palette).applyTo(root);
        }
        for (QWidget* widget : std::as_const(filling))
            widget->setGeometry(QRect(QPoint(), QSize(width, 720)));
        // Lets the new width and style take effect before anything is measured. At 700 pixels
        // texts may wrap differently than at 1280, which moves the summary section.
        pumpEvents(60ms);
        ui::ScrollArea* scroll = settings->scrollArea();
        // The section's position within the scrolled content, not within the window. Scrolling to
        // 16 pixels less leaves a small gap above it in the picture.
        const int summaryTop = settings->summarySection()->mapTo(scroll->widget(), QPoint()).y();
        scroll->verticalScrollBar()->setValue(summaryTop - 16);
        auto* compressionScroll = compression->findChild<ui::ScrollArea*>();
        ASSERT_TRUE(compressionScroll);
        compressionScroll->verticalScrollBar()->setValue(0);
        pumpEvents(30ms);
        grabToPng(settingsRoot.get(), QStringLiteral("synced_summary_section_%1").arg(tag));
        grabToPng(compressionRoot.get(), QStringLiteral("synced_compression_sheet_top_%1").arg(tag));
        // The end is read from the bar at this point because the maximum depends on the width and
        // style just applied.
        compressionScroll->verticalScrollBar()->setValue(compressionScroll->verticalScrollBar()->maximum());
        pumpEvents(30ms);
        grabToPng(compressionRoot.get(), QStringLiteral("synced_compression_sheet_end_%1").arg(tag));

        settings->summarySection()->editButton()->click();
        ui::TextEditDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = qobject_cast<ui::TextEditDialog*>(ui::ModalLayer::top());
            return dialog && !dialog->isFinished();
        }));
        pumpEvents(60ms);
        grabToPng(settingsRoot.get(), QStringLiteral("synced_summary_edit_%1").arg(tag));
        // The dialog has to be gone before the next call, which photographs the section without it
        // first.
        dialog->finish(ui::ModalLayer::Rejected);
        pumpEvents(30ms);
    }

    // Declared first and so destroyed last, after the stores, the services and the reader that use
    // it.
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<SharedPreferences> prefs;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<ImportantMemoryStore> memories;
    std::shared_ptr<CompactionViewStore> views;
    std::shared_ptr<DbLock> lock = std::make_shared<DbLock>();
    std::shared_ptr<BackupService> backups;
    std::unique_ptr<SyncDevice> b;
    // A's stored versions, filled by editHere and read by editThere.
    ChatMessage mineM1;
    QList<ImportantMemory> mineMemories;

    // The overlay layers and pages of the two windows, which fill their window.
    QList<QWidget*> filling;
    std::unique_ptr<QWidget> settingsRoot;
    std::unique_ptr<QWidget> compressionRoot;
    // These four point into the widget trees of the two windows and own nothing, so they are good
    // only until TearDown resets the roots.
    ui::BottomSheet* settingsSheet = nullptr;
    ui::BottomSheet* compressionSheet = nullptr;
    ConversationSettingsSheet* settings = nullptr;
    CompressionSheet* compression = nullptr;
    std::shared_ptr<LiveValue<QList<Conversation>>> conversationList;
    std::shared_ptr<LiveValue<QList<ChatMessage>>> messageList;
    std::shared_ptr<LiveValue<QList<ConflictRecord>>> conflictList;
    std::shared_ptr<LiveValue<QList<ImportantMemory>>> memoryList;
    std::unique_ptr<StoreValueWatch<int>> memoryConflictCount;
};

TEST_P(SyncedScreensTest, EveryOpenScreenShowsWhatTheOtherDevicesRowsLeftStored)
{
    const std::vector<Row> table = rows();
    // Each row's screen shows what is stored, and its edit starts from it.
    const auto showsWhatIsStored = [](const Row& row) {
        // Read once, before the polling, so the screen is measured against a fixed target.
        const QString stored = row.stored();
        QString shown;
        // The assignment inside the condition keeps the last text seen, so a failure after 20
        // seconds reports what the screen was stuck on. Waiting also runs the event loop, which
        // the refresh needs.
        EXPECT_TRUE(waitUntil([&] { return (shown = row.shown()) == stored; }, 20s))
            << "shows " << shown.toStdString() << ", stores " << stored.toStdString();
        if (row.editOpensWith) {
            EXPECT_EQ(row.editOpensWith(), stored) << "what the edit opens with";
        }
        return stored;
    };
    // Kept by table name so that the second round can tell whether the incoming rows changed
    // anything.
    std::map<std::string, QString> before;
    for (const Row& row : table) {
        SCOPED_TRACE(std::string("before: ") + row.table);
        before[row.table] = showsWhatIsStored(row);
    }
    // Pins two starting values outright, since a screen and a store that agree could also both be
    // wrong.
    ASSERT_EQ(before["session_summaries"], QStringLiteral("A 写的摘要"));
    ASSERT_EQ(before["compaction_views"], QStringLiteral("已折叠 5 条、截断 5 条（原文都还在） · 撤销压缩"));

    bringTheOtherDevicesRows();

    std::map<std::string, QString> after;
    for (const Row& row : table) {
        SCOPED_TRACE(std::string("after: ") + row.table);
        after[row.table] = showsWhatIsStored(row);
        // Without a change in the store, a screen that ignored the new rows would still match it
        // and the test would prove nothing for that table.
        EXPECT_NE(after[row.table], before[row.table]) << "the other device's rows change what is stored";
    }
    // The same results are expected on every path: B's edits of these rows came later than A's
    // data, so they win in a merge just as they do when the rows are put in place or imported.
    EXPECT_EQ(after["conversations"], QStringLiteral("B 改的标题"));
    EXPECT_EQ(after["conversation_settings"], QStringLiteral("B 的提示词"));
    EXPECT_EQ(after["session_summaries"], QStringLiteral("B 手改的摘要"));
    EXPECT_EQ(after["compaction_views"], QStringLiteral("无压缩"));

    // The file names carry the palette and width but not the path, so pictures from another path
    // would overwrite these. Each call saves four images, sixteen in all.
    if (GetParam() == Path::merge) {
        grab(QStringLiteral("light_1280"), AppPalette::light(), 1280);
        grab(QStringLiteral("dark_1280"), AppPalette::dark(), 1280);
        grab(QStringLiteral("light_700"), AppPalette::light(), 700);
        grab(QStringLiteral("dark_700"), AppPalette::dark(), 700);
    }
}

// Runs the whole test once per path with a fresh fixture, so the names end in Merge, Restore and
// PackageImport.
INSTANTIATE_TEST_SUITE_P(
    Paths, SyncedScreensTest, ::testing::Values(Path::merge, Path::restore, Path::import), pathName);

} // namespace
