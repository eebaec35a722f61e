#include "providers/shared_chat_providers.h"

#include "base/di/provider_container.h"
#include "data/store/message_search.h"
#include "providers/live_binding.h"

#include <vector>

namespace {

using di::FamilyLifetime;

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
    LiveBinding::forwardWatch<Store, T>(std::move(opening), live, std::move(startWatch));
    return live;
}

template <class Store, class T>
std::shared_ptr<LiveValue<T>> readValue(const di::Ref& ref,
    const di::AsyncProvider<std::shared_ptr<Store>>& storeProvider,
    std::function<QCoro::Task<T>(std::shared_ptr<Store>)> read)
{
    auto live = std::make_shared<LiveValue<T>>();
    closeOnDispose(ref, live);
    auto opening = ref.watchAsync(storeProvider);
    LiveBinding::publishOnce<Store, T>(std::move(opening), live, std::move(read));
    return live;
}

// The memory watches of a group's conversations; the list is published once each has read.
struct GroupMemoryWatches {
    std::vector<std::unique_ptr<MemoryListWatch>> watches;

    bool allRead() const
    {
        return std::all_of(watches.begin(), watches.end(), [](const auto& w) { return w->hasValue(); });
    }
    QList<ImportantMemory> joined() const
    {
        QList<ImportantMemory> all;
        for (const auto& w : watches)
            all.append(w->value());
        return all;
    }
};

QCoro::Task<void> bindGroupMemories(QCoro::Task<std::shared_ptr<ImportantMemoryStore>> memoryOpening,
    QCoro::Task<std::shared_ptr<ConversationStore>> conversationOpening,
    std::weak_ptr<LiveValue<QList<ImportantMemory>>> entry, QString conversationId)
{
    std::shared_ptr<ImportantMemoryStore> memories;
    std::optional<Conversation> conversation;
    try {
        memories = co_await std::move(memoryOpening);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(conversationOpening);
        auto loading = conversations->get(conversationId);
        conversation = co_await std::move(loading);
    } catch (...) {
        if (auto live = entry.lock())
            live->fail(std::current_exception());
        co_return;
    }
    auto live = entry.lock();
    if (!live || live->isClosed())
        co_return;
    QStringList ids { conversationId };
    if (conversation && conversation->isGroup()) {
        for (const QString& member : conversation->memberIds()) {
            if (!ids.contains(member))
                ids << member;
        }
    }
    auto group = std::make_shared<GroupMemoryWatches>();
    LiveValue<QList<ImportantMemory>>* target = live.get();
    GroupMemoryWatches* watches = group.get();
    for (const QString& id : ids) {
        group->watches.push_back(memories->watchAll(id));
        MemoryListWatch* source = group->watches.back().get();
        QObject::connect(source, &StoreWatch::changed, target, [watches, target] {
            if (watches->allRead())
                target->publish(watches->joined());
        });
        QObject::connect(source, &StoreWatch::failed, target,
            [target](const QString& message) { target->fail(LiveBinding::watchError(message)); });
    }
    live->holdSource(std::move(group));
}

QCoro::Task<void> bindSearch(QCoro::Task<std::shared_ptr<MessageStore>> messageOpening,
    QCoro::Task<std::shared_ptr<ConversationStore>> conversationOpening,
    std::weak_ptr<LiveValue<QList<SearchGroup>>> entry, QString query)
{
    std::exception_ptr error;
    try {
        std::shared_ptr<MessageStore> messages = co_await std::move(messageOpening);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(conversationOpening);
        auto searching = messages->searchAcrossConversations(query);
        const QList<ChatMessage> hits = co_await std::move(searching);
        auto listing = conversations->watchAllStreamSource();
        const QList<Conversation> all = co_await std::move(listing);
        if (auto live = entry.lock())
            live->publish(MessageSearch::groupWithConversations(hits, all, query));
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (auto live = entry.lock())
        live->fail(error);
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
        bindGroupMemories(std::move(memories), std::move(conversations), live, id);
        return live;
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<ConversationSettings>> settingsProvider(
    "settingsProvider",
    [](di::Ref ref, const QString& id) {
        return readValue<ConversationStore, ConversationSettings>(ref, conversationStoreProvider,
            [id](std::shared_ptr<ConversationStore> store) { return store->getSettings(id); });
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<std::optional<CompactionView>>> compactionViewProvider(
    "compactionViewProvider",
    [](di::Ref ref, const QString& id) {
        return readValue<CompactionViewStore, std::optional<CompactionView>>(ref, compactionViewStoreProvider,
            [id](std::shared_ptr<CompactionViewStore> store) { return store->get(id); });
    },
    FamilyLifetime::keepAlive);

const di::Family<LiveValue<std::optional<SessionSummary>>> summaryProvider(
    "summaryProvider",
    [](di::Ref ref, const QString& id) {
        return readValue<ConversationStore, std::optional<SessionSummary>>(ref, conversationStoreProvider,
            [id](std::shared_ptr<ConversationStore> store) { return store->getSummary(id); });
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
        bindSearch(std::move(messages), std::move(conversations), live, query);
        return live;
    });

const di::StateProvider<QString> currentConversationIdProvider(
    "currentConversationIdProvider", [](di::Ref) { return QString(); });
