// The child side of the two-device tests: one whole device of the app (its own data root, the
// app's provider container and start-up sequence, settings pointing at the parent's local
// servers) doing what its user would, one command line from the parent at a time. Skipped when
// this program runs as the test suite.

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/data_recipient.h"
#include "core/database.h"
#include "core/database_writes.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "core/local_identity.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conflict_merge_strategy.h"
#include "data/models/conflict_record.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/application/compression_controller.h"
#include "features/chat/application/conversation_memory_mutex.h"
#include "features/chat/application/memory_candidate_keeper.h"
#include "features/conversation_settings/ui/summary_section.h"
#include "features/memory/ui/memories_section.h"
#include "features/sync/application/backup_sheet_restore.h"
#include "features/sync/application/peer_sync_engine_port.h"
#include "features/sync/ui/sync_mode_section.h"
#include "import/external_file_import.h"
#include "peer_rtc/signaling_settings.h"
#include "platform/shared_preferences.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "settings/sync_mode.h"
#include "shell/empty_conversation_cleanup.h"
#include "startup/bootstrap_provider.h"
#include "support/device_command_loop.h"
#include "support/qt_helpers.h"
#include "support/shifted_clock.h"
#include "support/two_device_env.h"
#include "sync/backup_service.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/cos_config.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/full_data_import_refresh.h"
#include "sync/full_data_transfer_service.h"
#include "sync/merge_report.h"
#include "sync/pairing/pairing_service.h"
#include "sync/peer_sync_status.h"
#include "sync/periodic_timer.h"
#include "sync/sync_engine.h"
#include "sync/sync_policy.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_providers.h"
#include "sync/sync_step_timer.h"
#include "sync/transport/registration_retry_schedule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

using DeviceCommandLoop::say;

// A compaction view that folds or cuts anything: an empty one changes nothing the model sees.
constexpr const char* kFoldingView = "(folded_ids NOT IN ('', '[]') OR excerpts NOT IN ('', '[]', '{}'))";

// The sync's step timings ("p2p step <name>: <ms> ms"), gathered until p2p-steps tells them;
// every other message goes where it went before.
QStringList& stepLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler& earlierHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void gatherSteps(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && qstrcmp(context.category, lcSyncSteps().categoryName()) == 0) {
        stepLines().append(message);
        return;
    }
    if (earlierHandler())
        earlierHandler()(type, context, message);
}

// Waits that end on a condition: generous, so a slow machine only makes the run longer, and
// within the parent's limit for one command.
constexpr auto kLongWait = std::chrono::seconds(100);

[[noreturn]] void fail(const QString& why)
{
    throw std::runtime_error(why.toStdString());
}

// The rest of the line after its first `skip` words.
QString tail(const QStringList& words, int skip)
{
    return words.mid(skip).join(QLatin1Char(' '));
}

class Device {
public:
    explicit Device(const QString& name)
        : name_(name)
    {
        // Settings first, as the user left them before this start: the services, the consents and
        // the name; then the app starts as it does for its user.
        prefs_ = await(container_.readAsync(sharedPrefsProvider));
        secrets_ = await(container_.readAsync(secretStoreProvider));
        await(prefs_->setString(peer_rtc::SignalingSettings::hostKey(), QStringLiteral("127.0.0.1")));
        await(prefs_->setInt(peer_rtc::SignalingSettings::portKey(),
            qEnvironmentVariableIntValue(two_devices::kSignalingPortVariable)));
        await(prefs_->setString(
            peer_rtc::SignalingSettings::apiKeyKey(), QString::fromLatin1(two_devices::kSignalingKey)));
        await(prefs_->setString(peer_rtc::SignalingSettings::stunHostsKey(), QStringLiteral("[]")));
        await(prefs_->setString(
            CosConfig::endpointKey(), qEnvironmentVariable(two_devices::kCosEndpointVariable)));
        for (DataRecipient recipient : DataRecipient::values)
            await(DataRecipient(recipient).setAllowed(prefs_, true));
        if (!await(container_.readAsync(bootstrapProvider)))
            fail(QStringLiteral("start-up did not finish"));
        // The user names the device and sets the AI service once, at its first start. At a later
        // start both are as the user (or an import) left them; saving them again would restart
        // the services that read them, the sync the start began among them.
        const QString marker = QDir::fromNativeSeparators(qEnvironmentVariable("MORROWICK_HOME"))
            + QStringLiteral("/two-device-child-set-up");
        if (!QFile::exists(marker)) {
            auto repository = await(container_.readAsync(settingsRepositoryProvider));
            await(repository->setDeviceName(name + QStringLiteral("的电脑")));
            container_.invalidate(localIdentityProvider);
            await(saveApiService(&container_,
                AiServiceConfig { qEnvironmentVariable(two_devices::kAiUrlVariable),
                    QString::fromLatin1(two_devices::kApiKey), QStringLiteral("本地服务") }));
            QFile done(marker);
            if (!done.open(QIODevice::WriteOnly))
                fail(QStringLiteral("set-up marker not written"));
        }
        identity_ = await(container_.readAsync(localIdentityProvider));
        conversations_ = await(container_.readAsync(conversationStoreProvider));
        messages_ = await(container_.readAsync(messageStoreProvider));
        memories_ = await(container_.readAsync(memoryStoreProvider));
        db_ = await(container_.readAsync(databaseProvider));
        log_ = await(container_.readAsync(killerFileStoreProvider));
        gate_ = container_.read(syncPolicyGateProvider);
        // Nobody sits at this device: a question would wait for minutes. Say so at once.
        QObject::connect(gate_.get(), &SyncPolicyGate::stateChanged, &context_, [this] {
            if (gate_->state() || gate_->waitingCount() > 0)
                questionAsked_ = true;
        });
    }

    void run(const QString& line)
    {
        const QStringList words = line.split(QLatin1Char(' '));
        const QString& verb = words.first();
        if (verb == QLatin1String("identity")) {
            say(QStringLiteral("device ") + identity_.deviceId);
            say(QStringLiteral("home ") + QDir::fromNativeSeparators(qEnvironmentVariable("MORROWICK_HOME")));
        } else if (verb == QLatin1String("names")) {
            // The names its user reads: this device's own (the device section), then each paired
            // device's in the pairing panel's list.
            say(QStringLiteral("name ") + await(container_.readAsync(localIdentityProvider)).deviceName);
            for (const PairedDevice& device : await(container_.readAsync(pairedDevicesProvider)))
                say(QStringLiteral("paired ") + device.deviceId + QLatin1Char(' ') + device.deviceName);
        } else if (verb == QLatin1String("chat")) {
            chat(words.value(1), tail(words, 2));
        } else if (verb == QLatin1String("chat-on")) {
            // In a conversation the list shows: one this device no longer holds cannot be opened.
            if (!await(conversations_->get(words.value(1))))
                fail(QStringLiteral("no such conversation"));
            chat(words.value(1), tail(words, 2));
        } else if (verb == QLatin1String("memory")) {
            ensureConversation(words.value(1));
            const ImportantMemory memory
                = ImportantMemory::create(words.value(1), identity_.deviceId, tail(words, 2), {}, 0.9);
            await(memories_->insertOrMerge(memory));
            say(QStringLiteral("memory-id ") + memory.id());
        } else if (verb == QLatin1String("edit-message")) {
            editMessage(words.value(1), words.value(2), tail(words, 3));
        } else if (verb == QLatin1String("edit-memory")) {
            editMemory(words.value(1), words.value(2), tail(words, 3));
        } else if (verb == QLatin1String("delete-memory")) {
            // The memory list's batch delete of one selected card, confirmed.
            await(memories_->deleteMemory(words.value(1)));
        } else if (verb == QLatin1String("memory-code")) {
            memoryCode(words.value(1), words.value(2));
        } else if (verb == QLatin1String("summary")) {
            summary(words.value(1));
        } else if (verb == QLatin1String("edit-summary")) {
            editSummary(words.value(1), tail(words, 2));
        } else if (verb == QLatin1String("summary-text")) {
            const std::optional<SessionSummary> shown = await(conversations_->getSummary(words.value(1)));
            say(QStringLiteral("summary-text ") + (shown ? shown->summaryText() : QStringLiteral("-")));
        } else if (verb == QLatin1String("undo-compression")) {
            auto controller = container_.get(compressionControllerProvider, words.value(1));
            say(QStringLiteral("undone ") + await(controller->undo()));
        } else if (verb == QLatin1String("view")) {
            // What the conversation's view folds and shortens, as the chat applies it.
            auto views = await(container_.readAsync(compactionViewStoreProvider));
            const std::optional<CompactionView> view = await(views->get(words.value(1)));
            say(view ? QStringLiteral("view %1 %2").arg(view->foldedCount()).arg(view->excerptCount())
                     : QStringLiteral("view none"));
        } else if (verb == QLatin1String("memory-settle")) {
            // Until the memory work queued after the replies (extraction, curation) has ended.
            if (!waitUntil([id = words.value(1)] { return !ConversationMemoryMutex::isBusy(id); }, kLongWait))
                fail(QStringLiteral("memory work still running"));
        } else if (verb == QLatin1String("memory-row")) {
            for (const SqlRow& row : await(db_->rawQuery(
                     QStringLiteral(
                         "SELECT deleted, reextract_count, summary FROM important_memories WHERE id = ?"),
                     { words.value(1) })))
                say(QStringLiteral("memory-row %1 %2 %3")
                        .arg(row.value(QStringLiteral("deleted")).toString(),
                            row.value(QStringLiteral("reextract_count")).toString(),
                            row.value(QStringLiteral("summary")).toString()));
        } else if (verb == QLatin1String("delete-message")) {
            auto controller = container_.get(chatControllerProvider, words.value(1));
            if (!await(controller->deleteSingleMessage(words.value(2))))
                fail(QStringLiteral("message not deleted"));
        } else if (verb == QLatin1String("delete-conversation")) {
            await(conversations_->deleteConversation(words.value(1)));
        } else if (verb == QLatin1String("die-after-delete")) {
            // The user deletes one conversation, and the process dies the moment the removal
            // commits: a crash, a forced kill, a power cut, before anything after it runs.
            dieAfterTheNextCommitTo(QStringLiteral("conversations"));
            await(conversations_->deleteConversation(words.value(1)));
            fail(QStringLiteral("still running after the deletion"));
        } else if (verb == QLatin1String("die-after-batch-delete")) {
            dieAfterTheNextCommitTo(QStringLiteral("conversations"));
            batchDelete(words.value(1), words.value(2).toInt());
            fail(QStringLiteral("still running after the deletion"));
        } else if (verb == QLatin1String("fill-log")) {
            // Earlier deletions of this month fill the deletion log until its room has less than
            // the bytes given.
            fillLog(words.value(1).toLongLong());
        } else if (verb == QLatin1String("delete-conversations")) {
            // The conversation list's batch delete of the selected conversations, confirmed once.
            deleteSelected(words.mid(1));
        } else if (verb == QLatin1String("compress")) {
            compress(words.value(1));
        } else if (verb == QLatin1String("re-extract")) {
            reExtract(words.value(1), words.value(2));
        } else if (verb == QLatin1String("clock-back")) {
            // The device's clock set back (a dual-boot clock, a reset battery) until it closes.
            Clock::setInstance(std::make_shared<ShiftedClock>(-words.value(1).toLongLong() * 1000));
        } else if (verb == QLatin1String("clock-ahead")) {
            // The device's clock runs ahead (a dual-boot machine keeping local time) until it closes.
            Clock::setInstance(std::make_shared<ShiftedClock>(words.value(1).toLongLong() * 1000));
        } else if (verb == QLatin1String("seed-conversations")) {
            seedConversations(words.value(1), words.value(2).toInt());
        } else if (verb == QLatin1String("batch-delete")) {
            batchDelete(words.value(1), words.value(2).toInt());
        } else if (verb == QLatin1String("rename")) {
            editConversation(words.value(1), [title = tail(words, 2)](const Conversation&) {
                return Conversation::Changes { .title = title };
            });
        } else if (verb == QLatin1String("members")) {
            // The group's members chosen again: "members <conversation> <id>,<id>...".
            editConversation(words.value(1), [ids = words.value(2)](const Conversation&) {
                return Conversation::Changes { .memberIds = ids.split(QLatin1Char(','), Qt::SkipEmptyParts) };
            });
        } else if (verb == QLatin1String("pin")) {
            editConversation(words.value(1), [](const Conversation& stored) {
                return Conversation::Changes { .pinned = !stored.pinned() };
            });
        } else if (verb == QLatin1String("resolve")) {
            const auto strategy = words.value(1) == QLatin1String("local") ? ConflictMergeStrategy::local
                                                                           : ConflictMergeStrategy::remote;
            say(QStringLiteral("resolved %1").arg(await(messages_->resolveConflictsBulk(strategy))));
        } else if (verb == QLatin1String("cloud-mode")) {
            switchMode(SyncMode::cos);
        } else if (verb == QLatin1String("p2p-mode")) {
            switchMode(SyncMode::p2p);
        } else if (verb == QLatin1String("cloud-config")) {
            configureCloud();
        } else if (verb == QLatin1String("cloud-sync")) {
            cloudSync();
        } else if (verb == QLatin1String("cloud-tick")) {
            cloudTick();
        } else if (verb == QLatin1String("cloud-rounds")) {
            // A run after every reply ("on") or none, as the panel saves it.
            CosAutoSyncConfig config;
            config.roundsEnabled = words.value(1) == QLatin1String("on");
            config.rounds = 1;
            if (!await(config.save(prefs_)))
                fail(QStringLiteral("automatic sync settings not stored"));
        } else if (verb == QLatin1String("cloud-auto-off")) {
            // The panel's automatic runs all switched off: on a timer, after replies, at start-up.
            CosAutoSyncConfig config;
            config.intervalEnabled = false;
            config.roundsEnabled = false;
            config.startupEnabled = false;
            if (!await(config.save(prefs_)))
                fail(QStringLiteral("automatic sync settings not stored"));
        } else if (verb == QLatin1String("cloud-settle")) {
            cloudSettle();
        } else if (verb == QLatin1String("behaviour")) {
            // As the global settings store the default sync behaviour.
            const SyncPolicy policy = policyNamed(words.value(1));
            await(saveSyncBehavior(prefs_, policy));
            container_.setState(syncBehaviorProvider, policy);
        } else if (verb == QLatin1String("answer")) {
            answerQuestion(policyNamed(words.value(1)));
        } else if (verb == QLatin1String("pair-show")) {
            pairShow();
        } else if (verb == QLatin1String("pair-enter")) {
            pairEnter(words.value(1));
        } else if (verb == QLatin1String("pair-confirm")) {
            // The side that showed the code learns the other's identity a moment after the other
            // learned its own; its user can confirm only once the card asks.
            waitForPairing<PairingAwaitingPeerConfirm>();
            await(pairing_->confirm());
        } else if (verb == QLatin1String("pair-wait")) {
            pairWait();
        } else if (verb == QLatin1String("p2p-sync")) {
            p2pSync();
        } else if (verb == QLatin1String("p2p-expect")) {
            // The other device's user syncs; this one only waits to hear of it, from the engine in
            // use now (a restore or a new schedule built another).
            engine();
            mark_ = reports_.size();
        } else if (verb == QLatin1String("p2p-exchanging")) {
            p2pExchanging();
        } else if (verb == QLatin1String("p2p-merged-other")) {
            // Until this device has merged a paired device's snapshot in the sync under way.
            p2pMergedOther();
        } else if (verb == QLatin1String("cloud-sync-said")) {
            // The one-tap run, and what it said, whatever it came to.
            const MergeReport report = await(container_.read(cosSyncCoordinatorProvider)->syncNow());
            say(QStringLiteral("said ")
                + report.error.value_or(QStringLiteral("synced ") + report.summary()));
        } else if (verb == QLatin1String("p2p-receiving")) {
            // Until the first chunks of a paired device's snapshot have arrived here.
            p2pReceiving();
        } else if (verb == QLatin1String("p2p-idle")) {
            p2pIdle();
        } else if (verb == QLatin1String("p2p-wait")) {
            // As long as the parent says (seconds), or the long wait; "asked" when the sync ends
            // with a question to this device's user (answer takes it), which then fails nothing.
            if (words.value(1) == QLatin1String("asked"))
                p2pWait(kLongWait, true);
            else
                p2pWait(words.size() > 1 ? std::chrono::seconds(words.value(1).toInt()) : kLongWait);
        } else if (verb == QLatin1String("p2p-steps")) {
            // Summed per step: a step may run more than once in a round.
            QStringList names;
            QHash<QString, qint64> totals;
            static const QRegularExpression line(QStringLiteral("^p2p step (.+): (\\d+) ms$"));
            for (const QString& text : std::exchange(stepLines(), {})) {
                const QRegularExpressionMatch match = line.match(text);
                if (!match.hasMatch())
                    continue;
                if (!totals.contains(match.captured(1)))
                    names << match.captured(1);
                totals[match.captured(1)] += match.captured(2).toLongLong();
            }
            for (const QString& name : names)
                say(QStringLiteral("step %1: %2").arg(name).arg(totals.value(name)));
        } else if (verb == QLatin1String("p2p-launch-wait")) {
            p2pLaunchWait();
        } else if (verb == QLatin1String("p2p-reports")) {
            for (const PeerSyncState& state : reports_)
                say(describe(state));
        } else if (verb == QLatin1String("secrets")) {
            secrets();
        } else if (verb == QLatin1String("meeting-id")) {
            // What a device that was paired with this one knows of it.
            say(QStringLiteral("meeting ") + secrets_->read(SecretStore::meetingIdKey()));
        } else if (verb == QLatin1String("export-package")) {
            exportPackage(tail(words, 1));
        } else if (verb == QLatin1String("seed")) {
            seed(words.value(1), words.value(2).toInt(), words.value(3).toInt());
        } else if (verb == QLatin1String("db-size")) {
            // Written through to the database file first, as a snapshot copy sees it.
            await(db_->rawQuery(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
            say(QStringLiteral("bytes %1").arg(databaseBytes()));
        } else if (verb == QLatin1String("dump")) {
            dump();
        } else if (verb == QLatin1String("sql")) {
            for (const SqlRow& row : await(db_->rawQuery(words.mid(1).join(QLatin1Char(' '))))) {
                QStringList cells;
                for (auto it = row.begin(); it != row.end(); ++it)
                    cells << it.key() + QLatin1Char('=') + it.value().toString();
                say(QStringLiteral("sql ") + cells.join(QLatin1Char('|')));
            }
        } else if (verb == QLatin1String("rows")) {
            rows();
        } else if (verb == QLatin1String("new-chat")) {
            // The "新对话" button: an empty conversation under the given id.
            await(conversations_->upsert(Conversation::create(words.value(1), QStringLiteral("新对话"))));
        } else if (verb == QLatin1String("leave")) {
            // The user opens another conversation: the one left goes when it is still empty.
            say(await(removeIfLeftEmpty(&container_, words.value(1))) ? QStringLiteral("left removed")
                                                                      : QStringLiteral("left kept"));
        } else if (verb == QLatin1String("listed")) {
            // The conversation's live messages in the order its screen lists them: what a recall
            // takes is the question and what the user sees below it.
            for (const ChatMessage& message : await(messages_->readAll(words.value(1))))
                say(QStringLiteral("listed ") + message.id());
        } else if (verb == QLatin1String("recall")) {
            auto controller = container_.get(chatControllerProvider, words.value(1));
            const std::optional<RecallResult> recalled = await(controller->recall(words.value(2)));
            say(QStringLiteral("recalled %1").arg(recalled ? recalled->removed : 0));
        } else if (verb == QLatin1String("backup")) {
            // The backup sheet's backup button.
            auto backups = await(container_.readAsync(backupServiceProvider));
            const std::optional<BackupEntry> entry = await(backups->backup(QStringLiteral("manual"), true));
            if (!entry)
                fail(QStringLiteral("no backup taken"));
            say(QStringLiteral("backup ") + entry->path);
        } else if (verb == QLatin1String("backups")) {
            auto backups = await(container_.readAsync(backupServiceProvider));
            for (const BackupEntry& entry : await(backups->list()))
                say(QStringLiteral("file ") + entry.path);
        } else if (verb == QLatin1String("backups-blocked")) {
            blockBackups(words.value(1) == QLatin1String("on"));
        } else if (verb == QLatin1String("backup-limit")) {
            auto backups = await(container_.readAsync(backupServiceProvider));
            await(backups->setLimitBytes(words.value(1).toLongLong()));
        } else if (verb == QLatin1String("restore-backup")) {
            restoreBackup(tail(words, 1));
        } else if (verb == QLatin1String("quick-retries")) {
            // The retry schedule of a lost registration, shortened so that an outage longer than
            // all of it takes seconds rather than minutes: the Peer's own tries within 0.3 s,
            // then new registrations after 0.3 s and 0.6 s, then every 1.5 s, give or take 0.5 s.
            // The engine is built again on it.
            RegistrationRetrySchedule quick;
            quick.reregisterDelaysMs = { 0, 100, 200 };
            quick.quick = { std::chrono::milliseconds(300), std::chrono::milliseconds(600) };
            quick.slow = std::chrono::milliseconds(1500);
            quick.jitter = std::chrono::milliseconds(500);
            container_.setState(registrationRetryScheduleProvider, quick);
        } else if (verb == QLatin1String("registration")) {
            // Whether this device is registered where its paired devices look for it, now.
            say(QStringLiteral("registration ")
                + (registered() ? QStringLiteral("held") : QStringLiteral("lost")));
        } else if (verb == QLatin1String("registered")) {
            // Until it is, at most the seconds given: the test looks, nobody presses anything.
            const int seconds = words.value(1).toInt();
            if (!waitUntil([this] { return registered(); },
                    seconds > 0 ? std::chrono::milliseconds(std::chrono::seconds(seconds)) : kLongWait))
                fail(QStringLiteral("not registered"));
            say(QStringLiteral("registration held"));
        } else if (verb == QLatin1String("sync-on")) {
            // The settings' sync behaviour, chosen again after a restore paused it.
            await(saveSyncBehavior(prefs_, SyncPolicy::merge));
            container_.setState(syncBehaviorProvider, SyncPolicy::merge);
        } else if (verb == QLatin1String("import-package")) {
            importPackage(tail(words, 1));
        } else if (verb == QLatin1String("import-file")) {
            const ExternalImportResult result = await(importExternalFile(&container_, tail(words, 1)));
            if (result.failed)
                fail(QStringLiteral("import failed: ") + result.message);
            say(QStringLiteral("imported ") + result.message);
        } else {
            fail(QStringLiteral("unknown command ") + verb);
        }
    }

private:
    void ensureConversation(const QString& id)
    {
        if (!await(conversations_->get(id)))
            await(conversations_->upsert(Conversation::create(id, id)));
    }

    // A rename or a pin as the conversation list's menu makes it.
    void editConversation(const QString& id, const ConversationChange& change)
    {
        if (!await(conversations_->edit(id, change)))
            fail(QStringLiteral("no such conversation"));
    }

    // Sends as the chat screen does and says the ids of the question and the answer stored.
    void chat(const QString& conversationId, const QString& text)
    {
        ensureConversation(conversationId);
        QStringList before;
        for (const ChatMessage& message : await(messages_->readAll(conversationId, true)))
            before << message.id();
        auto controller = container_.get(chatControllerProvider, conversationId);
        await(controller->send(text, {}, false, false));
        if (controller->state().error)
            fail(QStringLiteral("chat failed: ") + *controller->state().error);
        QStringList added;
        for (const ChatMessage& message : await(messages_->readAll(conversationId, true)))
            if (!before.contains(message.id()))
                added << message.id();
        if (added.size() != 2)
            fail(QStringLiteral("expected a question and an answer, stored: ") + added.join(' '));
        say(QStringLiteral("sent ") + added.join(QLatin1Char(' ')));
    }

    void editMessage(const QString& conversationId, const QString& messageId, const QString& text)
    {
        for (const ChatMessage& message : await(messages_->readAll(conversationId))) {
            if (message.id() != messageId)
                continue;
            ChatMessage::Changes changes;
            changes.content = text;
            await(messages_->insertOrMerge(message.copyWith(changes).touch(identity_.deviceId)));
            return;
        }
        fail(QStringLiteral("no such message"));
    }

    void editMemory(const QString& conversationId, const QString& memoryId, const QString& summary)
    {
        for (const ImportantMemory& memory : await(memories_->readAll(conversationId))) {
            if (memory.id() != memoryId)
                continue;
            ImportantMemory::Edit edit;
            edit.newSummary = summary;
            await(memories_->insertOrMerge(memory.edit(identity_.deviceId, edit)));
            return;
        }
        fail(QStringLiteral("no such memory"));
    }

    // The memory section of the conversation settings: the memory-sync switch turned on when it
    // is off, then the four-character code typed into its field.
    void memoryCode(const QString& conversationId, const QString& code)
    {
        if (!await(conversations_->get(conversationId)))
            fail(QStringLiteral("no such conversation"));
        auto section = std::make_unique<MemoriesSection>(&container_, conversationId);
        if (!await(conversations_->getSettings(conversationId)).memorySync())
            await(section->patchSettings({}, true, {}));
        await(section->commitCode(code));
        const ConversationSettings stored = await(conversations_->getSettings(conversationId));
        if (!stored.memorySync() || stored.memoryCode() != code.toUpper())
            fail(QStringLiteral("memory code not stored"));
    }

    // "生成摘要" of the conversation settings' summary section; says the new summary's id.
    void summary(const QString& conversationId)
    {
        const std::optional<SessionSummary> before = await(conversations_->getSummary(conversationId));
        auto section = std::make_unique<SummarySection>(&container_, conversationId);
        await(section->generateSummary());
        const std::optional<SessionSummary> after = await(conversations_->getSummary(conversationId));
        if (!after || (before && before->id() == after->id()))
            fail(QStringLiteral("no summary generated"));
        say(QStringLiteral("summary-id ") + after->id());
        say(QStringLiteral("summary-text ") + after->summaryText().simplified());
        // Part of what the summary says as well: two of one text over exchanges of different
        // lengths differ.
        say(QStringLiteral("summary-count %1").arg(after->sourceMessageCount()));
    }

    // "编辑摘要" of the summary section, its dialog answered with `text`.
    void editSummary(const QString& conversationId, const QString& text)
    {
        const std::optional<SessionSummary> shown = await(conversations_->getSummary(conversationId));
        if (!shown)
            fail(QStringLiteral("no summary to edit"));
        await(conversations_->saveSummary(shown->edit(identity_.deviceId, text)));
    }

    // "立即压缩" of the compression sheet; says the view that now folds part of the conversation,
    // or "-" when the compression had nothing to fold (a short conversation, an open conflict).
    void compress(const QString& conversationId)
    {
        auto controller = container_.get(compressionControllerProvider, conversationId);
        say(QStringLiteral("compressed ") + await(controller->compressNow()).simplified());
        const SqlRows views = await(db_->rawQuery(QStringLiteral("SELECT view_id FROM compaction_views WHERE "
                                                                 "conversation_id = ? AND %1")
                                                      .arg(QLatin1String(kFoldingView)),
            { conversationId }));
        say(QStringLiteral("view ")
            + (views.isEmpty() ? QStringLiteral("-")
                               : views.first().value(QStringLiteral("view_id")).toString()));
    }

    // The memory extraction after a reply meets a fact the conversation already keeps, word for
    // word: the extraction's own keeper sees it again rather than adding it.
    void reExtract(const QString& conversationId, const QString& memoryId)
    {
        const QList<ImportantMemory> existing = await(memories_->readAll(conversationId));
        const auto found = std::find_if(existing.begin(), existing.end(),
            [&](const ImportantMemory& memory) { return memory.id() == memoryId; });
        if (found == existing.end())
            fail(QStringLiteral("no such memory"));
        MemoryCandidateKeeper keeper(memories_, await(container_.readAsync(settingsRepositoryProvider)));
        const ImportantMemory fresh
            = ImportantMemory::create(conversationId, identity_.deviceId, found->summary(), {}, 0.9);
        const bool added = await(keeper.keep(await(container_.readAsync(aiProviderProvider)), fresh, existing,
            identity_.deviceId, MemoryCandidateKeeper::RepeatScope::wholeConversation));
        if (added)
            fail(QStringLiteral("the same fact was kept as a new memory point"));
    }

    // Through the sync-mode section, as the user taps the segment.
    void switchMode(SyncMode mode)
    {
        if (!modeSection_)
            modeSection_ = std::make_unique<SyncModeSection>(&container_);
        await(modeSection_->switchMode(mode));
        if (container_.read(syncModeProvider) != mode)
            fail(QStringLiteral("sync mode not switched"));
    }

    // As the cloud panel saves the bucket, region, credentials and device name.
    void configureCloud()
    {
        CosConfig config;
        config.secretId = QStringLiteral("AKIDlocalTestSecretId000000000000000");
        config.secretKey = QStringLiteral("localTestSecretKey00000000000000");
        config.bucket = QStringLiteral("morrowick-1250000000");
        config.region = CosConfig::defaultRegion();
        if (!await(config.save(prefs_, secrets_)) || !await(saveCosDeviceName(prefs_, name_)))
            fail(QStringLiteral("cloud settings not stored"));
    }

    void cloudSync()
    {
        std::shared_ptr<CosSyncCoordinator> coordinator = container_.read(cosSyncCoordinatorProvider);
        const MergeReport report = await(coordinator->syncNow());
        if (report.error)
            fail(QStringLiteral("cloud sync failed: ") + *report.error);
        if (questionAsked_)
            fail(QStringLiteral("a sync question was asked"));
        say(QStringLiteral("report ") + report.summary());
    }

    // One tick of the automatic-sync timer, then until its run ended.
    void cloudTick()
    {
        std::function<void()> tick;
        CosAutoSyncScheduler scheduler(
            &container_, [&tick](std::chrono::milliseconds, std::function<void()> fire) {
                tick = std::move(fire);
                return std::make_unique<PeriodicTimer>();
            });
        scheduler.restart();
        if (!tick)
            fail(QStringLiteral("the automatic sync timer did not start"));
        tick();
        cloudSettle();
    }

    // Until no cloud run goes on (one a reply or a tick started runs by itself).
    void cloudSettle()
    {
        std::shared_ptr<CosSyncCoordinator> coordinator = container_.read(cosSyncCoordinatorProvider);
        if (!waitUntil([&] { return !coordinator->isRunning(); }, kLongWait))
            fail(QStringLiteral("the cloud run did not end"));
        if (questionAsked_)
            fail(QStringLiteral("a sync question was asked"));
        say(QStringLiteral("settled"));
    }

    std::shared_ptr<PairingService> pairingService()
    {
        if (!pairing_) {
            pairing_ = await(container_.readAsync(pairingServiceProvider));
        }
        return pairing_;
    }

    template <class Kind> const Kind& waitForPairing()
    {
        if (!waitUntil(
                [&] {
                    return std::holds_alternative<Kind>(pairing_->state())
                        || std::holds_alternative<PairingRejected>(pairing_->state());
                },
                kLongWait)
            || !std::holds_alternative<Kind>(pairing_->state()))
            fail(QStringLiteral("pairing ended in ") + pairingStateName(pairing_->state())
                + describePairing());
        return std::get<Kind>(pairing_->state());
    }

    QString describePairing() const
    {
        if (const auto* rejected = std::get_if<PairingRejected>(&pairing_->state()))
            return QStringLiteral(": ") + rejected->reason;
        return {};
    }

    void pairShow()
    {
        pairingService()->generateCode();
        say(QStringLiteral("code ") + waitForPairing<PairingCodeGenerated>().code);
    }

    void pairEnter(const QString& code)
    {
        await(pairingService()->enterCode(code));
        const auto& asked = waitForPairing<PairingAwaitingPeerConfirm>();
        say(QStringLiteral("peer ") + asked.peer.deviceId);
    }

    // Both users confirmed: the device is stored, and the first sync starts as the pairing panel
    // starts it.
    void pairWait()
    {
        const PairingPaired& paired = waitForPairing<PairingPaired>();
        say(QStringLiteral("paired ") + paired.device.deviceId);
        // As the pairing panel does on a first pairing: the list shows the new device, and the
        // first sync starts (p2p-wait tells how it ended).
        container_.invalidate(pairedDevicesProvider);
        p2pSync();
    }

    std::shared_ptr<PeerSyncEnginePort> engine()
    {
        std::shared_ptr<PeerSyncEnginePort> port = container_.read(peerSyncEnginePortProvider);
        std::shared_ptr<LiveValue<QList<PeerSyncState>>> live = port->statuses();
        if (live != statuses_) {
            statuses_ = live;
            QObject::connect(live.get(), &LiveValueBase::changed, &context_, [this, raw = live.get()] {
                if (!raw->hasValue())
                    return;
                for (const PeerSyncState& state : raw->value())
                    if (!lastSeen_.contains(state.deviceId) || lastSeen_.value(state.deviceId) != state) {
                        lastSeen_.insert(state.deviceId, state);
                        reports_.append(state);
                    }
            });
        }
        return port;
    }

    static QString describe(const PeerSyncState& state)
    {
        return QStringLiteral("state %1 %2 %3")
            .arg(state.deviceId, peerSyncStatusText(state.status),
                state.error.value_or(state.info.value_or(QString())));
    }

    // The engine in use holds its registration on the signalling server.
    bool registered() const
    {
        const std::optional<std::shared_ptr<SyncEngine>> engine = container_.readLoaded(syncEngineProvider);
        return engine && !(*engine)->isDisposed() && (*engine)->transport().hasPeer();
    }

    // The sync button of the pairing panel: every paired device once. Returns once it is under
    // way; p2p-wait tells how it ended.
    void p2pSync()
    {
        std::shared_ptr<PeerSyncEnginePort> port = engine();
        mark_ = reports_.size();
        // A sync that will not run says why; waiting for it would only time out.
        if (const std::optional<QString> refused = await(port->syncNow()))
            fail(QStringLiteral("the sync did not start: ") + *refused);
    }

    // Until a sync with a paired device has its channel open, since the last p2p-sync: its data
    // is on its way.
    void p2pExchanging()
    {
        engine();
        const auto began = [&] {
            for (qsizetype i = mark_; i < reports_.size(); ++i)
                if (reports_[i].status == PeerSyncStatus::exchanging)
                    return true;
            return false;
        };
        if (!waitUntil(began, kLongWait))
            fail(QStringLiteral("no exchange began"));
    }

    void p2pMergedOther()
    {
        engine();
        const auto merged = [&] {
            for (qsizetype i = mark_; i < reports_.size(); ++i)
                if (reports_[i].info.value_or(QString()).startsWith(QStringLiteral("已合并对端")))
                    return true;
            return false;
        };
        if (!waitUntil(merged, kLongWait))
            fail(QStringLiteral("the other device's snapshot was not merged"));
    }

    void p2pReceiving()
    {
        const QList<PairedDevice> devices = await(container_.readAsync(pairedDevicesProvider));
        const auto receiving = [&] {
            const std::optional<std::shared_ptr<SyncEngine>> engine
                = container_.readLoaded(syncEngineProvider);
            if (!engine || (*engine)->isDisposed())
                return false;
            return std::any_of(devices.begin(), devices.end(),
                [&](const PairedDevice& d) { return (*engine)->transport().hasPartialTransfer(d.deviceId); });
        };
        if (!waitUntil(receiving, kLongWait))
            fail(QStringLiteral("no snapshot began to arrive"));
    }

    // Until no sync runs here, whoever started it: this device's own run has ended, and the row
    // of every device, one that dialled in among them, has settled.
    void p2pIdle()
    {
        std::shared_ptr<PeerSyncEnginePort> port = engine();
        await(port->untilSettled());
        const auto settled = [&] {
            if (!statuses_ || !statuses_->hasValue())
                return true;
            const QList<PeerSyncState> states = statuses_->value();
            return std::all_of(
                states.begin(), states.end(), [](const PeerSyncState& state) { return state.isSettled(); });
        };
        if (!waitUntil(settled, kLongWait))
            fail(QStringLiteral("a sync is still under way"));
    }

    // Until every paired device settled in the sync this start began by itself; says how. The
    // statuses already shown count: the sync may have ended before this device was asked.
    void p2pLaunchWait()
    {
        std::shared_ptr<PeerSyncEnginePort> port = engine();
        mark_ = reports_.size();
        if (statuses_ && statuses_->hasValue())
            for (const PeerSyncState& state : statuses_->value())
                reports_.append(state);
        p2pWait();
    }

    // "local", "remote", "none" or anything else for merging, as the settings name them here.
    static SyncPolicy policyNamed(const QString& name)
    {
        return name == QLatin1String("local") ? SyncPolicy::localWins
            : name == QLatin1String("remote") ? SyncPolicy::remoteWins
            : name == QLatin1String("none")   ? SyncPolicy::none
                                              : SyncPolicy::merge;
    }

    // The user comes to the device, reads the sync question waiting there and answers it.
    void answerQuestion(SyncPolicy answer)
    {
        gate_->registerUI();
        if (!waitUntil([&] { return gate_->state() != nullptr; }, kLongWait))
            fail(QStringLiteral("no sync question waits"));
        say(QStringLiteral("question ") + gate_->state()->detail());
        gate_->answer(answer);
        gate_->unregisterUI();
        questionAsked_ = gate_->state() || gate_->waitingCount() > 0;
    }

    // Something lies where the backup folder should be, or no longer does: no backup can be
    // written while it is there (whoever runs the app), and the backups stay aside meanwhile.
    void blockBackups(bool on)
    {
        auto backups = await(container_.readAsync(backupServiceProvider));
        const QString folder = backups->backupDirectory();
        const QString aside = folder + QStringLiteral("-aside");
        if (on) {
            QFile::remove(aside);
            if (!QDir().rename(folder, aside))
                fail(QStringLiteral("backup folder not moved aside"));
            QFile blocking(folder);
            if (!blocking.open(QIODevice::WriteOnly))
                fail(QStringLiteral("backup folder not blocked"));
            return;
        }
        if (!QFile::remove(folder) || !QDir().rename(aside, folder))
            fail(QStringLiteral("backup folder not given back"));
    }

    // Until every paired device settled after the last p2p-sync; says how. A question to this
    // device's user fails it, unless `asked`: then the sync's end is waited for as it is.
    void p2pWait(std::chrono::milliseconds limit = kLongWait, bool asked = false)
    {
        const QList<PairedDevice> devices = await(container_.readAsync(pairedDevicesProvider));
        if (devices.isEmpty())
            fail(QStringLiteral("no paired device"));
        auto settled = [&](const QString& deviceId) -> std::optional<PeerSyncState> {
            for (qsizetype i = reports_.size() - 1; i >= mark_; --i)
                if (reports_[i].deviceId == deviceId && reports_[i].isSettled())
                    return reports_[i];
            return std::nullopt;
        };
        const bool done = waitUntil(
            [&] {
                return (questionAsked_ && !asked)
                    || std::all_of(devices.begin(), devices.end(),
                        [&](const PairedDevice& d) { return settled(d.deviceId).has_value(); });
            },
            limit);
        if (questionAsked_ && !asked)
            fail(QStringLiteral("a sync question was asked"));
        if (!done) {
            QStringList seen;
            for (qsizetype i = std::max<qsizetype>(0, mark_ - 3); i < reports_.size(); ++i)
                seen << (i < mark_ ? QStringLiteral("(before) ") : QString()) + describe(reports_[i]);
            QStringList shown;
            if (statuses_ && statuses_->hasValue())
                for (const PeerSyncState& state : statuses_->value())
                    shown << describe(state);
            fail(QStringLiteral("no device settled; reports: ") + seen.join(QStringLiteral("; "))
                + QStringLiteral("; shown now: ") + shown.join(QStringLiteral("; ")));
        }
        for (const PairedDevice& device : devices)
            say(describe(*settled(device.deviceId)));
    }

    // `count` messages of `size` characters in one conversation, stored in batches as an import
    // stores them: the data of a device that has been used for a long time.
    void seed(const QString& conversationId, int count, int size)
    {
        ensureConversation(conversationId);
        const QString body
            = QStringLiteral("Seeded message text, 混合中文与英文 ").repeated(size / 30 + 1).left(size);
        constexpr int kBatch = 2000;
        for (int from = 0; from < count; from += kBatch) {
            QList<ChatMessage> batch;
            for (int i = from; i < std::min(count, from + kBatch); ++i) {
                ChatMessage::CreateOptions options;
                options.id = conversationId + QStringLiteral("-%1").arg(i, 6, 10, QLatin1Char('0'));
                batch << ChatMessage::create(body + QString::number(i), conversationId, identity_.deviceId,
                    i % 2 ? MessageRole::assistant : MessageRole::user, options);
            }
            await(messages_->insertOrMergeAll(batch));
        }
    }

    // The id of the `i`th seeded conversation: as long as the app's own (a UUID's 36 characters).
    static QString seededConversationId(const QString& prefix, int i)
    {
        return prefix
            + QStringLiteral("%1").arg(
                i, int(std::max<qsizetype>(1, 36 - prefix.size())), 10, QLatin1Char('0'));
    }

    // `count` conversations of one exchange each, stored at once: the list of a device used for
    // a long time.
    void seedConversations(const QString& prefix, int count)
    {
        QList<ChatMessage> exchanges;
        for (int i = 0; i < count; ++i) {
            const QString id = seededConversationId(prefix, i);
            await(conversations_->upsert(Conversation::create(id, QStringLiteral("会话 %1").arg(i))));
            exchanges << ChatMessage::create(
                QStringLiteral("问题 %1").arg(i), id, identity_.deviceId, MessageRole::user);
            exchanges << ChatMessage::create(
                QStringLiteral("回答 %1").arg(i), id, identity_.deviceId, MessageRole::assistant);
        }
        await(messages_->insertOrMergeAll(exchanges));
    }

    // Ends the process, without its quit steps, as soon as a job that wrote `table` has
    // committed: before the job's caller resumes.
    void dieAfterTheNextCommitTo(const QString& table)
    {
        QObject::connect(
            db_->writes(), &DatabaseWrites::written, &context_, [table](const WrittenRows& rows) {
                if (!rows.touches(table))
                    return;
                say(QStringLiteral("dying"));
                std::fflush(stdout);
                std::_Exit(two_devices::kDiedExitCode);
            });
    }

    void fillLog(qint64 left)
    {
        std::vector<KillerRecord> filler;
        for (qint64 room = log_->roomLeftBytes(); room >= left;) {
            KillerRecord record
                = KillerRecord::conversation(QStringLiteral("filler-%1-4b8a-4c3e-9a71-5d0e8f2a1b3c")
                                                 .arg(qint64(filler.size()), 6, 10, QLatin1Char('0')));
            room -= KillerFile::addedBytes(record);
            filler.push_back(std::move(record));
        }
        await(log_->recordAll(std::move(filler)));
        say(QStringLiteral("room %1").arg(log_->roomLeftBytes()));
    }

    // The conversation list's batch delete: those of the seeded conversations the list shows,
    // selected and deleted with one confirmation, as the list hands them to the store.
    void batchDelete(const QString& prefix, int count)
    {
        QSet<QString> listed;
        for (const Conversation& c : await(conversations_->watchAllStreamSource()))
            listed.insert(c.id());
        QStringList selected;
        for (int i = 0; i < count; ++i)
            if (const QString id = seededConversationId(prefix, i); listed.contains(id))
                selected << id;
        deleteSelected(selected);
    }

    void deleteSelected(const QStringList& selected)
    {
        const ConversationStore::BatchDeletion deletion
            = await(conversations_->deleteConversations(selected));
        if (!deletion.failed.isEmpty())
            fail(QStringLiteral("not deleted: ") + deletion.firstError);
        say(QStringLiteral("deleted %1").arg(deletion.deleted.size()));
    }

    // The database's bytes on disk, its write-ahead log included.
    qint64 databaseBytes() const
    {
        const QString base = QDir::fromNativeSeparators(qEnvironmentVariable("MORROWICK_HOME"))
            + QStringLiteral("/databases/morrowick.db");
        return QFileInfo(base).size() + QFileInfo(base + QStringLiteral("-wal")).size();
    }

    // What this device keeps as secrets, to be looked for in its files.
    void secrets()
    {
        for (const PairedDevice& device : await(container_.readAsync(pairedDevicesProvider)))
            say(QStringLiteral("secret ") + secrets_->read(SecretStore::pairSecretKeyFor(device.deviceId)));
        for (const QString& key : SecretStore::fixedKeys())
            if (const QString value = secrets_->read(key); !value.isEmpty())
                say(QStringLiteral("secret ") + value);
    }

    // The full-data export of the backup section, saved to `path`.
    void exportPackage(const QString& path)
    {
        auto backups = await(container_.readAsync(backupServiceProvider));
        const FullDataExportResult result = await(FullDataTransferService::exportAll(
            backups, container_.read(dbLockProvider), prefs_, container_.read(dbSnapshotAdapterProvider)));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(result.bytes) != result.bytes.size())
            fail(QStringLiteral("package not written"));
    }

    // The stores again, on the database a restore or an import put in place.
    void reopen()
    {
        conversations_ = await(container_.readAsync(conversationStoreProvider));
        messages_ = await(container_.readAsync(messageStoreProvider));
        memories_ = await(container_.readAsync(memoryStoreProvider));
        db_ = await(container_.readAsync(databaseProvider));
    }

    // The backup sheet's restore of the listed file at `path`, confirmed by its user.
    void restoreBackup(const QString& path)
    {
        auto backups = await(container_.readAsync(backupServiceProvider));
        for (const BackupEntry& entry : await(backups->list())) {
            if (entry.path != path)
                continue;
            await(restoreFromBackupSheet(&container_, entry));
            reopen();
            say(QStringLiteral("restored ") + entry.fileName);
            return;
        }
        fail(QStringLiteral("no such backup"));
    }

    // The backup section's full-data import of the package at `path`, confirmed by its user.
    void importPackage(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("package not readable"));
        auto backups = await(container_.readAsync(backupServiceProvider));
        auto repo = await(container_.readAsync(settingsRepositoryProvider));
        await(
            FullDataTransferService::importAll(backups, file.readAll(), repo->prefs(), repo->secretStore()));
        refreshAfterFullDataImport(container_);
        reopen();
        say(QStringLiteral("package imported"));
    }

    // Messages, memories, conversations (with pin and title), the list's order, tombstones and
    // open conflicts, each kind sorted; what two devices that synced must agree on.
    void dump()
    {
        for (const SqlRow& row : await(db_->rawQuery(QStringLiteral(
                 "SELECT id, conversation_id, deleted, content FROM chat_messages ORDER BY id"))))
            say(QStringLiteral("message %1 %2 %3 %4")
                    .arg(row.value(QStringLiteral("id")).toString(),
                        row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("deleted")).toString(),
                        row.value(QStringLiteral("content")).toString().simplified()));
        for (const SqlRow& row : await(db_->rawQuery(QStringLiteral(
                 "SELECT id, conversation_id, deleted, summary FROM important_memories ORDER BY id"))))
            say(QStringLiteral("memory %1 %2 %3 %4")
                    .arg(row.value(QStringLiteral("id")).toString(),
                        row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("deleted")).toString(),
                        row.value(QStringLiteral("summary")).toString()));
        for (const SqlRow& row :
            await(db_->rawQuery(QStringLiteral("SELECT id, pinned, title FROM conversations ORDER BY id"))))
            say(QStringLiteral("conversation %1 %2 %3")
                    .arg(row.value(QStringLiteral("id")).toString(),
                        row.value(QStringLiteral("pinned")).toString(),
                        row.value(QStringLiteral("title")).toString()));
        // The conversation list as its user sees it.
        QStringList order;
        for (const Conversation& conversation : await(conversations_->watchAllStreamSource()))
            order << conversation.id();
        say(QStringLiteral("list ") + order.join(QLatin1Char(' ')));
        QStringList keys;
        for (const KillerRecord& record : log_->current().records())
            keys << record.identityKey();
        keys.sort();
        for (const QString& key : keys)
            say(QStringLiteral("tombstone ") + key);
        for (const ConflictRecord& conflict : await(messages_->readConflicts()))
            say(QStringLiteral("conflict ") + conflict.messageId());
    }

    // The rows both devices must agree on once they synced, live ones only: conversations with
    // pin and title, messages, memories, each conversation's memory settings, summary and
    // compaction view, and the open conflicts; each kind sorted.
    void rows()
    {
        for (const SqlRow& row :
            await(db_->rawQuery(QStringLiteral("SELECT id, pinned, title FROM conversations ORDER BY id"))))
            say(QStringLiteral("conversation %1 %2 %3")
                    .arg(row.value(QStringLiteral("id")).toString(),
                        row.value(QStringLiteral("pinned")).toString(),
                        row.value(QStringLiteral("title")).toString()));
        for (const SqlRow& row : await(db_->rawQuery(QStringLiteral(
                 "SELECT id, conversation_id, content FROM chat_messages WHERE deleted = 0 ORDER BY id"))))
            say(QStringLiteral("message %1 %2 %3")
                    .arg(row.value(QStringLiteral("id")).toString(),
                        row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("content")).toString().simplified()));
        for (const SqlRow& row :
            await(db_->rawQuery(QStringLiteral("SELECT id, conversation_id, summary FROM important_memories "
                                               "WHERE deleted = 0 ORDER BY id"))))
            say(QStringLiteral("memory %1 %2 %3")
                    .arg(row.value(QStringLiteral("id")).toString(),
                        row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("summary")).toString()));
        for (const SqlRow& row : await(db_->rawQuery(
                 QStringLiteral("SELECT conversation_id, memory_sync, memory_code FROM conversation_settings "
                                "ORDER BY conversation_id"))))
            say(QStringLiteral("settings %1 %2 %3")
                    .arg(row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("memory_sync")).toString(),
                        row.value(QStringLiteral("memory_code")).isNull()
                            ? QStringLiteral("-")
                            : row.value(QStringLiteral("memory_code")).toString()));
        // A summary by its text: two generated over the same exchange read the same whatever
        // their ids, and a hand edit keeps the id. One without text is none.
        for (const SqlRow& row : await(db_->rawQuery(QStringLiteral(
                 "SELECT conversation_id, summary_text FROM session_summaries WHERE summary_text <> '' "
                 "ORDER BY conversation_id"))))
            say(QStringLiteral("summary %1 %2")
                    .arg(row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("summary_text")).toString().simplified()));
        // A view that folds nothing (an empty one) is none.
        for (const SqlRow& row : await(db_->rawQuery(
                 QStringLiteral("SELECT conversation_id, view_id FROM compaction_views WHERE %1 "
                                "ORDER BY conversation_id")
                     .arg(QLatin1String(kFoldingView)))))
            say(QStringLiteral("view %1 %2")
                    .arg(row.value(QStringLiteral("conversation_id")).toString(),
                        row.value(QStringLiteral("view_id")).toString()));
        QStringList conflicts;
        for (const ConflictRecord& conflict : await(messages_->readConflicts()))
            conflicts << QStringLiteral("conflict ") + conflict.messageId();
        conflicts.sort();
        for (const QString& line : conflicts)
            say(line);
    }

    QString name_;
    di::ProviderContainer container_;
    std::shared_ptr<SharedPreferences> prefs_;
    std::shared_ptr<SecretStore> secrets_;
    LocalIdentity identity_;
    std::shared_ptr<ConversationStore> conversations_;
    std::shared_ptr<MessageStore> messages_;
    std::shared_ptr<ImportantMemoryStore> memories_;
    std::shared_ptr<Database> db_;
    KillerFileStore* log_ = nullptr;
    std::shared_ptr<SyncPolicyGate> gate_;
    bool questionAsked_ = false;
    std::unique_ptr<SyncModeSection> modeSection_;
    std::shared_ptr<PairingService> pairing_;
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses_;
    QHash<QString, PeerSyncState> lastSeen_;
    QList<PeerSyncState> reports_;
    qsizetype mark_ = 0;
    // The receiver of every signal from the app's services, which outlive this object while the
    // container closes down: last, so it goes first.
    QObject context_;
};

TEST(TwoDeviceChild, Serve)
{
    const QString name = qEnvironmentVariable(two_devices::kNameVariable);
    if (name.isEmpty())
        GTEST_SKIP() << "runs only as a device of the two-device tests";
    // The data root the parent looks into, instead of the one every test gets.
    qputenv("MORROWICK_HOME", qgetenv(two_devices::kRootVariable));
    QLoggingCategory::setFilterRules(QStringLiteral("morrowick.sync.steps.info=true"));
    earlierHandler() = qInstallMessageHandler(gatherSteps);
    // A clock the parent set wrong for this device (milliseconds to add to the real time), from
    // this start on: installed before anything of the app reads it.
    QFile shift(QDir(qEnvironmentVariable("MORROWICK_HOME"))
                    .filePath(QString::fromLatin1(two_devices::kClockShiftFile)));
    if (shift.open(QIODevice::ReadOnly)) {
        bool read = false;
        const qint64 ms = QString::fromLatin1(shift.readAll()).trimmed().toLongLong(&read);
        if (read)
            Clock::setInstance(std::make_shared<ShiftedClock>(ms));
    }
    std::unique_ptr<Device> device;
    try {
        device = std::make_unique<Device>(name);
    } catch (const std::exception& e) {
        say(QStringLiteral("@@fail ") + QString::fromUtf8(e.what()));
        return;
    }
    DeviceCommandLoop::serve([&](const QString& command) { device->run(command); });
}

} // namespace
