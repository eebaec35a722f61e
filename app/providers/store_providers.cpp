/*
 * Builds the app's stores as async providers that share one database connection. Each provider
 * awaits its dependencies one after another, opens the SQLite store with the results, ties the
 * store's disposal to its own and hands it out as the interface type. A dependency or an open that
 * throws ends the coroutine there, so later dependencies are not requested and no disposal is
 * registered. The message and memory stores also take this device's id and the same counter file.
 */
#include "providers/store_providers.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "platform/app_paths.h"
#include "providers/settings_providers.h"

namespace {

// Closes the store's announcements when its provider is dropped.
template <class Store> void disposeWith(const di::Ref& ref, const std::shared_ptr<Store>& store)
{
    // Held weakly, so the callback does not keep the store alive; if the last holder has already
    // let go, there is nothing left to dispose.
    std::weak_ptr<Store> weak = store;
    ref.onDispose([weak] {
        if (auto alive = weak.lock())
            alive->dispose();
    });
}

} // namespace

const di::AsyncProvider<std::shared_ptr<ConversationStore>> conversationStoreProvider(
    "conversationStoreProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<ConversationStore>> {
        auto database = ref.watchAsync(databaseProvider);
        std::shared_ptr<Database> db = co_await std::move(database);
        auto deletionLog = ref.watchAsync(killerFileStoreProvider);
        // A raw pointer: the log is borrowed from its provider, and nothing here deletes it.
        KillerFileStore* log = co_await std::move(deletionLog);
        auto opening = SqliteConversationStore::open(db, log);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        // Registered only once the open has succeeded, so the callback has a real store to close.
        disposeWith(ref, store);
        co_return store;
    });

const di::AsyncProvider<std::shared_ptr<MessageStore>> messageStoreProvider(
    "messageStoreProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<MessageStore>> {
        auto database = ref.watchAsync(databaseProvider);
        std::shared_ptr<Database> db = co_await std::move(database);
        auto identity = ref.watchAsync(localIdentityProvider);
        const LocalIdentity me = co_await std::move(identity);
        auto deletionLog = ref.watchAsync(killerFileStoreProvider);
        KillerFileStore* log = co_await std::move(deletionLog);
        // Before any write of this device, its counter starts from the file that keeps it.
        auto opening = SqliteMessageStore::open(db, log, me.deviceId,
            SqliteMessageStore::Options { .counterFile = AppPaths::deviceCounterFile() });
        std::shared_ptr<MessageStore> store = co_await std::move(opening);
        // Awaited before the store is returned, so whoever waits for this provider gets it after
        // pruning has finished or failed. The catch covers pruning alone: a failed open above
        // still reaches the waiter.
        try {
            auto pruning = store->pruneIdenticalConflicts();
            co_await std::move(pruning);
        } catch (...) {
            // Tidying up is optional: the store serves all the same.
        }
        disposeWith(ref, store);
        co_return store;
    });

const di::AsyncProvider<std::shared_ptr<ImportantMemoryStore>> memoryStoreProvider(
    "memoryStoreProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<ImportantMemoryStore>> {
        auto database = ref.watchAsync(databaseProvider);
        std::shared_ptr<Database> db = co_await std::move(database);
        auto identity = ref.watchAsync(localIdentityProvider);
        const LocalIdentity me = co_await std::move(identity);
        auto deletionLog = ref.watchAsync(killerFileStoreProvider);
        KillerFileStore* log = co_await std::move(deletionLog);
        // Memory points tick the same counter as messages: it starts here too when this store
        // opens first.
        auto opening = SqliteImportantMemoryStore::open(db, me.deviceId, AppPaths::deviceCounterFile(), log);
        std::shared_ptr<ImportantMemoryStore> store = co_await std::move(opening);
        // Disposal ends the store's announcements, not its lifetime: a holder of the shared
        // pointer keeps the object until it lets go.
        disposeWith(ref, store);
        co_return store;
    });

const di::AsyncProvider<std::shared_ptr<CompactionViewStore>> compactionViewStoreProvider(
    "compactionViewStoreProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<CompactionViewStore>> {
        // The database is the only dependency here, so a failure to load the identity or the
        // deletion log does not stop this store from opening.
        auto database = ref.watchAsync(databaseProvider);
        std::shared_ptr<Database> db = co_await std::move(database);
        auto opening = SqliteCompactionViewStore::open(db);
        std::shared_ptr<CompactionViewStore> store = co_await std::move(opening);
        disposeWith(ref, store);
        co_return store;
    });
