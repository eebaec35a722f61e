#include "sync/sync_providers.h"

#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "peer_rtc/signaling_settings.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "sync/paired_device_store.h"
#include "sync/pairing/pairing_service.h"

#include <QObject>

namespace {

// Forwards the deletion log's size into `live` once the store is bound, and after each change.
QCoro::Task<void> followRecordCount(
    QCoro::Task<KillerFileStore*> opening, std::weak_ptr<LiveValue<int>> entry)
{
    KillerFileStore* store = nullptr;
    try {
        store = co_await std::move(opening);
    } catch (...) {
        if (auto live = entry.lock())
            live->fail(std::current_exception());
        co_return;
    }
    auto live = entry.lock();
    if (!live || live->isClosed())
        co_return;
    LiveValue<int>* target = live.get();
    QObject::connect(store, &KillerFileStore::changes, target,
        [target](const KillerFile& current) { target->publish(current.size()); });
    live->publish(store->current().size());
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
        options.signaling = peer_rtc::SignalingSettings::read(*prefs);
        // Asked at every attempt, so a consent given meanwhile counts at once.
        options.canConnect = [prefs, config]() -> std::optional<bool> {
            return DataRecipient(DataRecipient::deviceSync).isAllowedFor(*prefs, config);
        };
        auto service = std::make_shared<PairingService>(identity, store, secrets, options);
        std::weak_ptr<PairingService> weak = service;
        ref.onDispose([weak] {
            if (auto alive = weak.lock())
                alive->dispose();
        });
        co_return service;
    });

const di::Provider<std::shared_ptr<LiveValue<int>>> killerRecordCountProvider(
    "killerRecordCountProvider", [](di::Ref ref) {
        auto live = std::make_shared<LiveValue<int>>();
        std::weak_ptr<LiveValue<int>> weak = live;
        ref.onDispose([weak] {
            if (auto alive = weak.lock())
                alive->close();
        });
        followRecordCount(ref.watchAsync(killerFileStoreProvider), weak);
        return live;
    });
