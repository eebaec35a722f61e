#pragma once

#include "base/di/provider.h"
#include "base/live_value.h"
#include "sync/paired_device.h"
#include "sync/peer_sync_state.h"

#include <QList>

#include <memory>

class PairedDeviceStore;
class PairingService;
class SyncEngine;

// The paired-device list kept in the preferences store.
extern const di::AsyncProvider<std::shared_ptr<PairedDeviceStore>> pairedDeviceStoreProvider;
// The paired devices; the pairing panel invalidates it after a pairing or a removal.
extern const di::AsyncProvider<QList<PairedDevice>> pairedDevicesProvider;
// The pairing service; disposed when released, and released when device-sync consent is
// withdrawn.
extern const di::AsyncProvider<std::shared_ptr<PairingService>> pairingServiceProvider;
// The peer sync engine, idle until start or syncNow. Releasing it disposes it, so this device
// leaves the signalling server: consent withdrawn, a paired device removed, the sync mode
// switched to the cloud path, or a store it works on rebuilt.
extern const di::AsyncProvider<std::shared_ptr<SyncEngine>> syncEngineProvider;
// How many records the live deletion log holds, now and after every change.
extern const di::AsyncProvider<std::shared_ptr<LiveValue<int>>> killerRecordCountProvider;
// The latest report of every device the engine reported on, in the order the devices first
// reported; empty for a new engine.
extern const di::AsyncProvider<std::shared_ptr<LiveValue<QList<PeerSyncState>>>> syncStatusesProvider;
