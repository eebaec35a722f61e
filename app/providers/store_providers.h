#pragma once

#include "base/di/provider.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"

#include <memory>

// The four stores, each opened once on the app's one database connection. Each waits for
// databaseProvider (and the other providers named below), so invalidating databaseProvider
// disposes the open stores (their watches finish) and the next read opens new ones on the
// connection it yields. The connection itself belongs to databaseProvider.

// Over the database and the deletion log.
extern const di::AsyncProvider<std::shared_ptr<ConversationStore>> conversationStoreProvider;
// Over the database, the deletion log and this device's id; identical conflicts are pruned once
// when it opens.
extern const di::AsyncProvider<std::shared_ptr<MessageStore>> messageStoreProvider;
// Over the database; this device's id marks the memories it deletes.
extern const di::AsyncProvider<std::shared_ptr<ImportantMemoryStore>> memoryStoreProvider;
extern const di::AsyncProvider<std::shared_ptr<CompactionViewStore>> compactionViewStoreProvider;
