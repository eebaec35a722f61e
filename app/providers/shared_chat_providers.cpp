#include "providers/shared_chat_providers.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/store/message_search.h"
#include "data/store/table_follow.h"
#include "providers/live_binding.h"

#include <vector>

namespace {

using di::FamilyLifetime;

// How long the search waits for writes to go quiet before it runs again, as the message watches
// wait: a burst of writes (a merge, a reply with its memory points) costs one search.
constexpr int kSearchQuietMs = 120;

// A dropped entry is stale: whoever still holds it must not take further updates for news.
template <class T> void closeOnDispose(const di::Ref& ref, const std::shared_ptr<LiveValue<T>>& live)
{
    std::weak_ptr<LiveValue<T>> weak = live;
    ref.onDispose([weak] {
        if (auto alive = weak.lock())
            alive->close();
    });
}

template <class Store, class T>
std::shared_ptr<LiveValue<QList<T>>> watchedList(const di::Ref& ref,
    const di::AsyncProvider<std::shared_ptr<Store>>& storeProvider,
    std::function<std::unique_ptr<StoreListWatch<T>>(Store&)> startWatch)
{
    auto live = std::make_shared<LiveValue<QList<T>>>();
    closeOnDispose(ref, live);
    auto opening = ref.watchAsync(storeProvider);
    LiveBinding::forwardWatch<Store, QList<T>>(std::move(opening), live, std::move(startWatch));
    return live;
}

template <class V> using Reader = typename StoreValueWatch<V>::Reader;

// Waits for the entry's reader and the database, then reads the value, and again after every
// write to `tables` (to `conversationId`'s rows when one is given), whoever made it: a save
// here, a merge, a restore, an import, an overwrite. With a quiet period a burst of writes
// costs one read.
template <class V>
QCoro::Task<void> bindFollowing(QCoro::Task<Reader<V>> making,
    QCoro::Task<std::shared_ptr<Database>> database, std::weak_ptr<LiveValue<V>> entry, QStringList tables,
    QString conversationId, int quietMs)
{
    Reader<V> reader;
    std::shared_ptr<Database> db;
    try {
        reader = co_await std::move(making);
        db = co_await std::move(database);
    } catch (...) {
        LiveBinding::failEntry(entry, std::current_exception());
        co_return;
    }
    auto live = LiveBinding::openEntry(entry);
    if (!live)
        co_return;
    auto watch = std::make_shared<StoreValueWatch<V>>(std::move(reader), quietMs);
    TableFollow::follow(*db, watch.get(), tables, conversationId);
    LiveBinding::connectWatch(watch.get(), live.get());
    watch->start();
    live->holdSource(std::move(watch));
}

// What one conversation's value is read with: the store and the id.
template <class Store, class V> using ConversationRead = std::function<QCoro::Task<V>(Store&, QString)>;

template <class Store, class V>
QCoro::Task<V> readConversation(
    std::weak_ptr<Store> store, QString conversationId, ConversationRead<Store, V> read)
{
    std::shared_ptr<Store> held = store.lock();
    if (!held)
        throw std::runtime_error("store closed");
    auto reading = read(*held, conversationId);
    V value = co_await std::move(reading);
    co_return value;
}

// The store once open, held weakly by the reader: an entry someone still holds after the store
// was rebuilt keeps no old store alive.
template <class Store, class V>
QCoro::Task<Reader<V>> conversationReader(
    QCoro::Task<std::shared_ptr<Store>> opening, QString conversationId, ConversationRead<Store, V> read)
{
    std::shared_ptr<Store> store = co_await std::move(opening);
    co_return Reader<V>([weak = std::weak_ptr<Store>(store), conversationId, read] {
        return readConversation<Store, V>(weak, conversationId, read);
    });
}

// One conversation's value read from `tables`, then read again after every write to that
// conversation's rows of them, so that what a screen shows and what an edit starts from is what
// is stored.
template <class Store, class V>
std::shared_ptr<LiveValue<V>> followedValue(const di::Ref& ref,
    const di::AsyncProvider<std::shared_ptr<Store>>& storeProvider, QStringList tables,
    const QString& conversationId, ConversationRead<Store, V> read)
{
    auto live = std::make_shared<LiveValue<V>>();
    closeOnDispose(ref, live);
    auto opening = ref.watchAsync(storeProvider);
    auto making = conversationReader<Store, V>(std::move(opening), conversationId, std::move(read));
    auto database = ref.watchAsync(databaseProvider);
    bindFollowing<V>(std::move(making), std::move(database), live, std::move(tables), conversationId, -1);
    return live;
}

// The memory watches of a group's conversations; the list is published once each has read.
struct GroupMemoryWatches {
    std::vector<std::unique_ptr<MemoryListWatch>> watches;

    bool allRead() const
    {
        return std::all_of(watches.begin(), watches.end(), [](const auto& w) { return w->hasValue(); });
    }
    // Each read after every write it heard of: the joined list is one the tables held.
    bool allSettled() const
    {
        return std::all_of(watches.begin(), watches.end(), [](const auto& w) { return w->isSettled(); });
    }
    QList<ImportantMemory> joined() const
    {
        QList<ImportantMemory> all;
        for (const auto& w : watches)
            all.append(w->value());
        return all;
    }
};

// The conversation and, for a group, its members in member order, each once.
QStringList memoryConversationsOf(
    const QString& conversationId, const std::optional<Conversation>& conversation)
{
    QStringList ids { conversationId };
    if (conversation && conversation->isGroup()) {
        for (const QString& member : conversation->memberIds()) {
            if (!ids.contains(member))
                ids << member;
        }
    }
    return ids;
}

// Watches the memories of `ids` for the entry, in place of what it watched before.
void watchGroupMemories(
    ImportantMemoryStore& memories, LiveValue<QList<ImportantMemory>>* target, const QStringList& ids)
{
    auto group = std::make_shared<GroupMemoryWatches>();
    GroupMemoryWatches* watches = group.get();
    for (const QString& id : ids) {
        group->watches.push_back(memories.watchAll(id));
        MemoryListWatch* source = group->watches.back().get();
        // One write may reach several members: until each has read it, the list shown mixes
        // their new points with others' old ones, and stays stale.
        QObject::connect(source, &StoreWatch::changed, target, [watches, target] {
            if (watches->allRead())
                target->publish(watches->joined(), watches->allSettled());
        });
        QObject::connect(source, &StoreWatch::failed, target, [watches, target](const QString& message) {
            target->fail(LiveBinding::watchError(message), watches->allSettled());
        });
        QObject::connect(source, &StoreWatch::changeAnnounced, target, [target] { target->markStale(); });
    }
    target->holdSource(std::move(group));
}

// Reads the group's members and watches their memories, unless `watched` are those already.
QCoro::Task<void> readGroupMembers(std::weak_ptr<ImportantMemoryStore> memoryStore,
    std::weak_ptr<ConversationStore> conversationStore,
    std::weak_ptr<LiveValue<QList<ImportantMemory>>> entry, std::shared_ptr<QStringList> watched,
    QString conversationId)
{
    std::optional<Conversation> conversation;
    try {
        std::shared_ptr<ConversationStore> conversations = conversationStore.lock();
        if (!conversations)
            co_return;
        auto loading = conversations->get(conversationId);
        conversation = co_await std::move(loading);
    } catch (...) {
        LiveBinding::failEntry(entry, std::current_exception());
        co_return;
    }
    auto live = LiveBinding::openEntry(entry);
    std::shared_ptr<ImportantMemoryStore> memories = memoryStore.lock();
    if (!live || !memories)
        co_return;
    const QStringList ids = memoryConversationsOf(conversationId, conversation);
    if (*watched == ids)
        co_return;
    *watched = ids;
    watchGroupMemories(*memories, live.get(), ids);
}

QCoro::Task<void> bindGroupMemories(QCoro::Task<std::shared_ptr<ImportantMemoryStore>> memoryOpening,
    QCoro::Task<std::shared_ptr<ConversationStore>> conversationOpening,
    QCoro::Task<std::shared_ptr<Database>> database, std::weak_ptr<LiveValue<QList<ImportantMemory>>> entry,
    QString conversationId)
{
    std::shared_ptr<ImportantMemoryStore> memories;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<Database> db;
    try {
        memories = co_await std::move(memoryOpening);
        conversations = co_await std::move(conversationOpening);
        db = co_await std::move(database);
    } catch (...) {
        LiveBinding::failEntry(entry, std::current_exception());
        co_return;
    }
    auto live = LiveBinding::openEntry(entry);
    if (!live)
        co_return;
    // The members are read again whenever the group's row is written (members added here or on
    // another device), and the watches change with them.
    auto reread = [memories = std::weak_ptr<ImportantMemoryStore>(memories),
                      conversations = std::weak_ptr<ConversationStore>(conversations), entry,
                      watched = std::make_shared<QStringList>(), conversationId] {
        readGroupMembers(memories, conversations, entry, watched, conversationId);
    };
    TableFollow::onWrite(*db, live.get(), { QStringLiteral("conversations") }, conversationId, reread);
    reread();
}

QCoro::Task<QList<SearchGroup>> search(std::weak_ptr<MessageStore> messageStore,
    std::weak_ptr<ConversationStore> conversationStore, QString query)
{
    std::shared_ptr<MessageStore> messages = messageStore.lock();
    std::shared_ptr<ConversationStore> conversations = conversationStore.lock();
    if (!messages || !conversations)
        throw std::runtime_error("store closed");
    auto searching = messages->searchAcrossConversations(query);
    const QList<ChatMessage> hits = co_await std::move(searching);
    auto listing = conversations->watchAllStreamSource();
    const QList<Conversation> all = co_await std::move(listing);
    co_return MessageSearch::groupWithConversations(hits, all, query);
}

QCoro::Task<Reader<QList<SearchGroup>>> searchReader(
    QCoro::Task<std::shared_ptr<MessageStore>> messageOpening,
    QCoro::Task<std::shared_ptr<ConversationStore>> conversationOpening, QString query)
{
    std::shared_ptr<MessageStore> messages = co_await std::move(messageOpening);
    std::shared_ptr<ConversationStore> conversations = co_await std::move(conversationOpening);
    co_return Reader<QList<SearchGroup>>([messages = std::weak_ptr<MessageStore>(messages),
                                             conversations = std::weak_ptr<ConversationStore>(conversations),
                                             query] { return search(messages, conversations, query); });
}

} // namespace

const di::Provider<std::shared_ptr<LiveValue<QList<Conversation>>>> conversationsProvider(
    "conversationsProvider", [](di::Ref ref) {
        return watchedList<ConversationStore, Conversation>(
            ref, conversationStoreProvider, [](ConversationStore& store) { return store.watchAll(); });
    });

const di::Provider<std::shared_ptr<LiveValue<QList<ConflictRecord>>>> conflictsProvider(
    "conflictsProvider", [](di::Ref ref) {
        return watchedList<MessageStore, ConflictRecord>(
            ref, messageStoreProvider, [](MessageStore& store) { return store.watchConflicts(); });
    });

const di::Family<LiveValue<QList<ChatMessage>>> messagesProvider(
    "messagesProvider",
    [](di::Ref ref, const QString& id) {
        return watchedList<MessageStore, ChatMessage>(
            ref, messageStoreProvider, [id](MessageStore& store) { return store.watchAll(id); });
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<QList<ImportantMemory>>> memoriesProvider(
    "memoriesProvider",
    [](di::Ref ref, const QString& id) {
        return watchedList<ImportantMemoryStore, ImportantMemory>(
            ref, memoryStoreProvider, [id](ImportantMemoryStore& store) { return store.watchAll(id); });
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<QList<ImportantMemory>>> groupMemoriesProvider(
    "groupMemoriesProvider",
    [](di::Ref ref, const QString& id) {
        auto live = std::make_shared<LiveValue<QList<ImportantMemory>>>();
        closeOnDispose(ref, live);
        auto memories = ref.watchAsync(memoryStoreProvider);
        auto conversations = ref.watchAsync(conversationStoreProvider);
        auto database = ref.watchAsync(databaseProvider);
        bindGroupMemories(std::move(memories), std::move(conversations), std::move(database), live, id);
        return live;
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<ConversationSettings>> settingsProvider(
    "settingsProvider",
    [](di::Ref ref, const QString& id) {
        return followedValue<ConversationStore, ConversationSettings>(ref, conversationStoreProvider,
            { QStringLiteral("conversation_settings") }, id,
            [](ConversationStore& store, QString conversationId) {
                return store.getSettings(conversationId);
            });
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<std::optional<CompactionView>>> compactionViewProvider(
    "compactionViewProvider",
    [](di::Ref ref, const QString& id) {
        return followedValue<CompactionViewStore, std::optional<CompactionView>>(ref,
            compactionViewStoreProvider, { QStringLiteral("compaction_views") }, id,
            [](CompactionViewStore& store, QString conversationId) { return store.get(conversationId); });
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<std::optional<SessionSummary>>> summaryProvider(
    "summaryProvider",
    [](di::Ref ref, const QString& id) {
        return followedValue<ConversationStore, std::optional<SessionSummary>>(ref, conversationStoreProvider,
            { QStringLiteral("session_summaries") }, id,
            [](ConversationStore& store, QString conversationId) {
                return store.getSummary(conversationId);
            });
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<bool>> sendingInProgressProvider(
    "sendingInProgressProvider",
    [](di::Ref, const QString&) { return std::make_shared<LiveValue<bool>>(false); },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<QList<DraftAttachment>>> draftAttachmentsProvider(
    "draftAttachmentsProvider",
    [](di::Ref, const QString&) {
        return std::make_shared<LiveValue<QList<DraftAttachment>>>(QList<DraftAttachment> {});
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<QList<SearchGroup>>> messageSearchProvider(
    "messageSearchProvider", [](di::Ref ref, const QString& typed) {
        const QString query = typed.trimmed();
        if (query.isEmpty())
            return std::make_shared<LiveValue<QList<SearchGroup>>>(QList<SearchGroup> {});
        auto live = std::make_shared<LiveValue<QList<SearchGroup>>>();
        closeOnDispose(ref, live);
        auto messages = ref.watchAsync(messageStoreProvider);
        auto conversations = ref.watchAsync(conversationStoreProvider);
        auto making = searchReader(std::move(messages), std::move(conversations), query);
        auto database = ref.watchAsync(databaseProvider);
        // The hits change with the messages, their group titles with the conversations.
        bindFollowing<QList<SearchGroup>>(std::move(making), std::move(database), live,
            { QStringLiteral("chat_messages"), QStringLiteral("conversations") }, QString(), kSearchQuietMs);
        return live;
    });

const di::StateProvider<QString> currentConversationIdProvider(
    "currentConversationIdProvider", [](di::Ref) { return QString(); });
