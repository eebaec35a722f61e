#pragma once

#include "base/di/provider.h"
#include "base/live_value.h"
#include "sync/paired_device.h"
#include "sync/peer_sync_state.h"
#include "sync/transport/registration_retry_schedule.h"

#include <QList>

#include <memory>

class PairedDeviceStore;
class PairingService;
class SyncEngine;
class SyncEngineReach;

// The services of pairing and peer-to-peer sync, and what the pairing panel and the sync
// sections watch.

// The paired devices kept in the preferences store.
extern const di::AsyncProvider<std::shared_ptr<PairedDeviceStore>> pairedDeviceStoreProvider;
// The stored list, in its order. Read once: invalidate it after a pairing or a removal.
extern const di::AsyncProvider<QList<PairedDevice>> pairedDevicesProvider;
// The one pairing service of the app, over this device's identity, the paired-device store,
// the secret store and the consent for device sync; disposed when released.
extern const di::AsyncProvider<std::shared_ptr<PairingService>> pairingServiceProvider;
// The number of records in the live deletion log: the count now, then after every change.
extern const di::AsyncProvider<std::shared_ptr<LiveValue<int>>> killerRecordCountProvider;
// The peer sync engine, idle until start or syncNow. Releasing it disposes it, so this device
// leaves the signalling server: consent withdrawn, a paired device removed, the sync mode
// switched to the cloud path, or a store it works on rebuilt.
extern const di::AsyncProvider<std::shared_ptr<SyncEngine>> syncEngineProvider;
// How the engine tries a registration the server lost again. Tests shorten it; setting it builds
// the engine again on it.
extern const di::StateProvider<RegistrationRetrySchedule> registrationRetryScheduleProvider;
// Keeps this device reachable by its paired devices while the container lives: made with the
// first engine, it builds the next one whenever one is let go.
extern const di::Provider<std::shared_ptr<SyncEngineReach>> syncEngineReachProvider;
// The latest report of every device the engine reported on, in the order the devices first
// reported; empty for a new engine. Closes when its engine is released.
extern const di::AsyncProvider<std::shared_ptr<LiveValue<QList<PeerSyncState>>>> syncStatusesProvider;
