#pragma once

#include "sync/backup_entry.h"

#include <QCoro/QCoroTask>

namespace di {
class ProviderContainer;
}

// The backup sheet's restore of one of its files, once its user confirmed. Both sync paths pause
// first and stay paused until the user chooses again. The restored rows are a new write of this
// device, and the deletion log that goes with them holds this device's tombstones up to the
// backup's time: what was deleted before the backup stays deleted, and no tombstone of a later
// deletion takes what the user brought back. Every store and screen then opens the restored
// data again. Throws with the user's words; nothing was replaced then, and the pause is undone.
QCoro::Task<void> restoreFromBackupSheet(di::ProviderContainer* container, BackupEntry entry);
