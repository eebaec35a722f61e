/*
 * Builds pairing and peer-to-peer sync out of the container's stores, settings and identity. The
 * engine is the centre: it watches the stores it works on, so replacing one releases the engine
 * and builds another, while things that may change during its life, such as the default policy or
 * the sync mode, are looked up through closures at each call. The status list follows the engine
 * it was built from, and the first engine build also starts the service that keeps this device
 * reachable. Cleanup is registered through onDispose next to what it cleans up.
 */
#include "sync/sync_providers.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "core/app_database.h"
#include "core/data_recipient.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "core/local_identity.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "peer_rtc/signaling_settings.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/sync_mode.h"
#include "sync/backup_service.h"
#include "sync/meeting_book.h"
#include "sync/paired_device_store.h"
#include "sync/pairing/pairing_service.h"
#include "sync/save_default_sync_behavior.h"
#include "sync/snapshot_merge_service.h"
#include "sync/sync_engine.h"
#include "sync/sync_engine_reach.h"
#include "sync/sync_policy.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_status_book.h"

#include <QObject>
#include <QPointer>

#include <algorithm>

namespace {

// Whether device sync may reach the other devices now; read at every use.
std::function<bool()> deviceSyncAllowed(
    std::shared_ptr<SharedPreferences> prefs, PlatformComplianceConfig config)
{
    // The preferences are shared and consulted at each call, but the config is a copy taken when
    // the closure is made. Both callers watch the compliance provider, so a changed config arrives
    // through a rebuild.
    return [prefs, config] { return DataRecipient(DataRecipient::deviceSync).isAllowedFor(*prefs, config); };
}

} // namespace

const di::AsyncProvider<std::shared_ptr<PairedDeviceStore>> pairedDeviceStoreProvider(
    "pairedDeviceStoreProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<PairedDeviceStore>> {
        std::shared_ptr<SharedPreferences> prefs = co_await ref.watchAsync(sharedPrefsProvider);
        co_return std::make_shared<SharedPrefsPairedDeviceStore>(prefs);
    });

const di::AsyncProvider<QList<PairedDevice>> pairedDevicesProvider(
    "pairedDevicesProvider", [](di::Ref ref) -> QCoro::Task<QList<PairedDevice>> {
        std::shared_ptr<PairedDeviceStore> store = co_await ref.watchAsync(pairedDeviceStoreProvider);
        auto loading = store->loadAll();
        QList<PairedDevice> devices = co_await std::move(loading);
        co_return devices;
    });

const di::AsyncProvider<std::shared_ptr<PairingService>> pairingServiceProvider(
    "pairingServiceProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<PairingService>> {
        const LocalIdentity identity = co_await ref.watchAsync(localIdentityProvider);
        std::shared_ptr<PairedDeviceStore> store = co_await ref.watchAsync(pairedDeviceStoreProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await ref.watchAsync(sharedPrefsProvider);
        std::shared_ptr<SecretStore> secrets = co_await ref.watchAsync(secretStoreProvider);
        const PlatformComplianceConfig config = ref.watch(platformComplianceProvider);
        PairingService::Options options;
        // Read during the build, unlike canConnect below, so changed signalling settings count for
        // a service built afterwards.
        options.signaling = peer_rtc::SignalingSettings::read(*prefs);
        // Asked at every attempt, so a consent given meanwhile counts at once.
        options.canConnect = deviceSyncAllowed(prefs, config);
        auto service = std::make_shared<PairingService>(identity, store, secrets, options);
        // The dispose callback must not prolong the service's life. If its owners have already let
        // go of it, the lock gives null and dispose() is skipped.
        std::weak_ptr<PairingService> weak = service;
        ref.onDispose([weak] {
            if (auto alive = weak.lock())
                alive->dispose();
        });
        co_return service;
    });

const di::AsyncProvider<std::shared_ptr<LiveValue<int>>> killerRecordCountProvider(
    "killerRecordCountProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<LiveValue<int>>> {
        auto reading = ref.watchAsync(killerFileStoreProvider);
        KillerFileStore* log = co_await std::move(reading);
        // Nothing suspends between taking this first count and connecting, so no change on this
        // thread falls in between. A log with 3 records starts at 3, and a change that leaves 4
        // publishes 4.
        auto count = std::make_shared<LiveValue<int>>(log->current().size());
        // The live value is also the context object, so Qt drops the connection when it is
        // destroyed. The lambda takes a raw pointer because a shared one would let the connection
        // keep its own receiver alive.
        const QMetaObject::Connection subscription = QObject::connect(log, &KillerFileStore::changes,
            count.get(), [raw = count.get()](const KillerFile& current) { raw->publish(current.size()); });
        ref.onDispose([count, subscription] {
            // Disconnected first, so that a later change in the log can't publish into a closed
            // value.
            QObject::disconnect(subscription);
            count->close();
        });
        co_return count;
    });

const di::StateProvider<RegistrationRetrySchedule> registrationRetryScheduleProvider(
    "registrationRetryScheduleProvider", [](di::Ref) { return RegistrationRetrySchedule {}; });

const di::Provider<std::shared_ptr<SyncEngineReach>> syncEngineReachProvider(
    "syncEngineReachProvider", [](di::Ref ref) -> std::shared_ptr<SyncEngineReach> {
        return std::make_shared<SyncEngineReach>(&ref.container());
    });

const di::AsyncProvider<std::shared_ptr<SyncEngine>> syncEngineProvider(
    "syncEngineProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<SyncEngine>> {
        SyncEngine::Inputs in;
        // Each store is watched, not just read: an engine never goes on with a store that has been
        // replaced, since the replacement builds a new engine.
        auto m = ref.watchAsync(messageStoreProvider);
        in.messages = co_await std::move(m);
        auto c = ref.watchAsync(conversationStoreProvider);
        in.conversations = co_await std::move(c);
        auto d = ref.watchAsync(pairedDeviceStoreProvider);
        in.pairedDevices = co_await std::move(d);
        auto i = ref.watchAsync(localIdentityProvider);
        in.identity = co_await std::move(i);
        auto v = ref.watchAsync(compactionViewStoreProvider);
        in.views = co_await std::move(v);
        auto mem = ref.watchAsync(memoryStoreProvider);
        in.memories = co_await std::move(mem);
        auto p = ref.watchAsync(sharedPrefsProvider);
        in.prefs = co_await std::move(p);
        auto b = ref.watchAsync(backupServiceProvider);
        in.backups = co_await std::move(b);
        auto k = ref.watchAsync(killerFileStoreProvider);
        in.deletionLog = co_await std::move(k);
        in.lock = ref.watch(dbLockProvider);
        in.snapshots = ref.watch(dbSnapshotAdapterProvider);
        const PlatformComplianceConfig compliance = ref.watch(platformComplianceProvider);
        // Read through the container and not watched, as is the secret store below: a rebuild of
        // either leaves this engine running with the object it already has.
        in.gate = ref.container().read(syncPolicyGateProvider);
        auto s = ref.container().readAsync(secretStoreProvider);
        std::shared_ptr<SecretStore> secrets = co_await std::move(s);

        // The engine can outlast the container while its disposal is still running. The QPointer
        // turns null once the container is destroyed, and each closure that uses it checks for
        // that first.
        QPointer<di::ProviderContainer> container(&ref.container());
        in.connectionAllowed = deviceSyncAllowed(in.prefs, compliance);
        // Looked up at each call, so a new default applies without rebuilding the engine. Without
        // a container the answer is none.
        in.defaultPolicy
            = [container] { return container ? container->read(syncBehaviorProvider) : SyncPolicy::none; };
        in.saveDefault = [container](SyncPolicy policy) -> QCoro::Task<void> {
            // With the container gone the choice is dropped quietly, as there is nothing left to
            // save it through.
            if (!container)
                co_return;
            auto saving = saveDefaultSyncBehavior(container.data(), policy);
            co_await std::move(saving);
        };
        // A missing container counts as not being in peer-to-peer mode.
        in.peerToPeerMode
            = [container] { return container && container->read(syncModeProvider) == SyncMode::p2p; };
        in.beforeSyncBackup = [backups = in.backups]() -> QCoro::Task<void> {
            auto taking = backups->backupBeforeSync();
            co_await std::move(taking);
        };
        // The captured container belongs to the closure and not to the coroutine frame, so it is
        // used only before the first co_await. The path and the callback are parameters by value,
        // which the frame keeps until the merge ends.
        in.mergeSnapshot = [container](QString path,
                               std::function<void()> beforeSettingsQuestion) -> QCoro::Task<MergeReport> {
            if (!container)
                throw std::runtime_error("app is closing");
            // Fetched when a merge starts, so the merge service is no dependency of the engine and
            // its rebuild doesn't release it.
            auto reading = container->readAsync(snapshotMergeServiceProvider);
            std::shared_ptr<SnapshotMergeService> merger = co_await std::move(reading);
            auto merging = merger->mergeFromSnapshot(path, std::move(beforeSettingsQuestion));
            // What the merge wrote reaches every screen through the database's write notice.
            MergeReport report = co_await std::move(merging);
            co_return report;
        };
        in.pairSecret = PeerTransport::pairSecretFrom(secrets);
        in.transport.signaling = peer_rtc::SignalingSettings::read(*in.prefs);
        in.transport.meetings = std::make_shared<SecretMeetingBook>(secrets, in.pairedDevices);
        in.transport.retry = ref.watch(registrationRetryScheduleProvider);
        // From the first engine on, the next one is built as soon as one is let go: this device
        // stays reachable whatever rebuilt the engine (not a dependency: it outlives them all).
        ref.container().read(syncEngineReachProvider);

        // The inputs are moved away here, so whatever reads them has to come earlier. The closures
        // hold their own copies of the preferences and the backup service for the same reason.
        auto engine = std::make_shared<SyncEngine>(std::move(in));
        // Every report from the first one on, whenever the statuses are first read.
        new SyncStatusBook(engine.get());
        // Disposing leaves the signalling server; the engine lives until that is done.
        ref.onDispose([engine] {
            // The engine is passed as a parameter and not captured: this lambda object dies when
            // the callback returns, while a parameter stays in the coroutine frame until dispose()
            // has finished.
            auto disposing = [](std::shared_ptr<SyncEngine> held) -> QCoro::Task<void> {
                auto ending = held->dispose();
                co_await std::move(ending);
            };
            // The returned task is dropped on purpose; the coroutine runs on by itself and lets go
            // of its engine reference at the end.
            disposing(engine);
        });
        co_return engine;
    });

const di::AsyncProvider<std::shared_ptr<LiveValue<QList<PeerSyncState>>>> syncStatusesProvider(
    "syncStatusesProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<LiveValue<QList<PeerSyncState>>>> {
        auto reading = ref.watchAsync(syncEngineProvider);
        std::shared_ptr<SyncEngine> engine = co_await std::move(reading);
        SyncStatusBook* book = SyncStatusBook::of(*engine);
        // Without a status book the list starts empty and stays so, because nothing is connected
        // to it below.
        auto list = std::make_shared<LiveValue<QList<PeerSyncState>>>(
            book ? book->states() : QList<PeerSyncState>());
        // Stays unset when there is no book; disconnecting an unset connection is harmless in Qt.
        // The lambda may hold the book as a raw pointer because the book is the sender, so it runs
        // only while the book exists.
        QMetaObject::Connection subscription;
        if (book)
            subscription = QObject::connect(book, &SyncStatusBook::changed, list.get(),
                [raw = list.get(), book] { raw->publish(book->states()); });
        ref.onDispose([list, subscription] {
            // Comes before close(), so a report sent while the engine is shutting down doesn't
            // reach a closed list.
            QObject::disconnect(subscription);
            list->close();
        });
        co_return list;
    });
