#pragma once

#include "base/di/provider.h"
#include "base/live_value.h"
#include "sync/paired_device.h"

#include <QList>

#include <memory>

class PairedDeviceStore;
class PairingService;

// The services of pairing and what the pairing panel and the sync sections watch.

// The paired devices kept in the preferences store.
extern const di::AsyncProvider<std::shared_ptr<PairedDeviceStore>> pairedDeviceStoreProvider;
// The stored list, in its order. Read once: invalidate it after a pairing or a removal.
extern const di::AsyncProvider<QList<PairedDevice>> pairedDevicesProvider;
// The one pairing service of the app, over this device's identity, the paired-device store,
// the secret store and the consent for device sync; disposed when released.
extern const di::AsyncProvider<std::shared_ptr<PairingService>> pairingServiceProvider;
// The number of records in the live deletion log: the count now, then after every change.
extern const di::AsyncProvider<std::shared_ptr<LiveValue<int>>> killerRecordCountProvider;
