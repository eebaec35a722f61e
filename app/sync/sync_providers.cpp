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

const di::AsyncProvider<std::shared_ptr<LiveValue<int>>> killerRecordCountProvider(
    "killerRecordCountProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<LiveValue<int>>> {
        auto reading = ref.watchAsync(killerFileStoreProvider);
        KillerFileStore* log = co_await std::move(reading);
        auto count = std::make_shared<LiveValue<int>>(log->current().size());
        const QMetaObject::Connection subscription = QObject::connect(log, &KillerFileStore::changes,
            count.get(), [raw = count.get()](const KillerFile& current) { raw->publish(current.size()); });
        ref.onDispose([count, subscription] {
            QObject::disconnect(subscription);
            count->close();
        });
        co_return count;
    });
