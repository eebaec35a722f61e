#pragma once

#include <QStringList>

struct SyncDevice;

// `count` new conversations on `device`, each with an exchange written there (a user message and
// a reply): the tombstone of each one's deletion is the one the list makes. Their ids, in order.
QStringList addExchanges(SyncDevice& device, int count);
