// Measures the deletion log where it grows by thousands of records at once: a recall ("撤回")
// of the first of 8,000 messages, which records a tombstone for every one of them, the replay
// of a live log of 1,000 message tombstones after a sync, and the replay of 200 conversation
// tombstones over the copies a sync brought back (each conversation with its messages, memory
// points, summary, settings and compaction view; half of them written to after the deletion, so
// that they stay and only what the deletion saw goes). All run against a real database and a
// preferences file, as on a device.

#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "platform/shared_preferences.h"
#include "support/bench_database.h"
#include "sync/killer_replay_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

constexpr int kRecalled = 8000;
constexpr int kTombstones = 1000;
constexpr int kConversations = 200;
constexpr int kMessagesEach = 20;
constexpr int kMemoriesEach = 5;
const QString kDevice = QStringLiteral("dev-bench");

ChatMessage message(const QString& conversationId, int i)
{
    ChatMessage::Fields f;
    f.id = QStringLiteral("%1-msg-%2").arg(conversationId).arg(i, 5, 10, QLatin1Char('0'));
    f.conversationId = conversationId;
    f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
    f.content = QStringLiteral("第 %1 条消息，长度接近一条普通的聊天回复。").arg(i);
    f.createdAt = QDateTime::fromMSecsSinceEpoch(bench::seedBaseMs + qint64(i) * 1000, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kDevice;
    f.versionVector = VectorClock().tick(kDevice);
    return ChatMessage(std::move(f));
}

QCoro::Task<void> seed(std::shared_ptr<SqliteMessageStore> store, QString conversationId, int count)
{
    QList<ChatMessage> all;
    all.reserve(count);
    for (int i = 0; i < count; ++i)
        all.append(message(conversationId, i));
    auto merging = store->insertOrMergeAll(std::move(all));
    co_await std::move(merging);
}

struct Stores {
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteConversationStore> conversations;
    std::shared_ptr<SqliteMessageStore> messages;
    std::shared_ptr<SqliteImportantMemoryStore> memories;
    std::shared_ptr<SqliteCompactionViewStore> views;
};

QString conversationId(int c)
{
    return QStringLiteral("owned-%1").arg(c, 4, 10, QLatin1Char('0'));
}

// A version the other device wrote: the same each time it is seeded.
VectorClock otherDevice(qint64 counter)
{
    return VectorClock::parse(QStringLiteral(R"({"dev-other":%1})").arg(counter));
}

// Conversation `c` with everything it owns, as the other device holds it.
QCoro::Task<void> seedOwned(Stores stores, int c)
{
    const QString id = conversationId(c);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(bench::seedBaseMs + qint64(c) * 1000, Qt::UTC);
    Conversation::Fields f = Conversation::create(id, QStringLiteral("会话 %1").arg(c)).fields();
    f.createdAt = at;
    f.updatedAt = at;
    f.titleEditedAt = at;
    auto upserting = stores.conversations->upsert(Conversation(std::move(f)));
    co_await std::move(upserting);
    QList<ChatMessage> all;
    for (int i = 0; i < kMessagesEach; ++i)
        all.append(message(id, i).copyWith({ .versionVector = otherDevice(c * 100 + i + 1) }));
    auto merging = stores.messages->insertOrMergeAll(std::move(all));
    co_await std::move(merging);
    for (int m = 0; m < kMemoriesEach; ++m) {
        ImportantMemory::Fields memory = ImportantMemory::create(
            id, kDevice, QStringLiteral("记忆点 %1").arg(m), { QStringLiteral("标签") }, 0.5)
                                             .fields();
        memory.id = id + QStringLiteral("-mem-%1").arg(m);
        memory.createdAt = at;
        memory.lastUsedAt = at;
        memory.versionVector = otherDevice(c * 100 + 50 + m);
        auto storing = stores.memories->insertOrMerge(ImportantMemory(std::move(memory)));
        co_await std::move(storing);
    }
    SessionSummary::Fields summary
        = SessionSummary::create(id, kDevice, kMessagesEach, QStringLiteral("摘要")).fields();
    summary.id = id + QStringLiteral("-summary");
    summary.generatedAt = at;
    summary.versionVector = otherDevice(c * 100 + 60);
    auto summarizing = stores.conversations->saveSummary(SessionSummary(std::move(summary)));
    co_await std::move(summarizing);
    ConversationSettings::Fields settings = ConversationSettings::forNew(id).fields();
    settings.updatedAt = at;
    // As the other device stamped them: written as they are, not as an edit made here.
    auto setting = stores.db->insert(QStringLiteral("conversation_settings"),
        ConversationSettings(std::move(settings)).toRow(), ConflictAlgorithm::replace);
    co_await std::move(setting);
    CompactionView::Fields view = CompactionView::create(
        id, kDevice, {}, { message(id, 0).id() }, CompressionLevel::medium, QStringLiteral("压缩摘要"))
                                      .fields();
    view.viewId = id + QStringLiteral("-view");
    view.createdAt = at;
    view.updatedAt = at;
    auto viewing = stores.db->insert(QStringLiteral("compaction_views"),
        CompactionView(std::move(view)).toRow(), ConflictAlgorithm::replace);
    co_await std::move(viewing);
}

QCoro::Task<void> run(QString root)
{
    QDir().mkpath(root + QStringLiteral("/databases"));
    auto opening = Database::open(root + QStringLiteral("/databases/morrowick.db"));
    std::shared_ptr<Database> db = co_await std::move(opening);
    std::shared_ptr<SharedPreferences> prefs
        = SharedPreferences::open(root + QStringLiteral("/preferences.json"));
    KillerFileStore log;
    auto attaching = log.attach(prefs);
    co_await std::move(attaching);
    auto openingMessages = SqliteMessageStore::open(db, &log, kDevice);
    std::shared_ptr<SqliteMessageStore> messages = co_await std::move(openingMessages);
    auto openingConversations = SqliteConversationStore::open(db, &log);
    std::shared_ptr<SqliteConversationStore> conversations = co_await std::move(openingConversations);

    // Recall from the first message of a long conversation: one tombstone for each.
    auto seeding = seed(messages, QStringLiteral("recalled"), kRecalled);
    co_await std::move(seeding);
    QElapsedTimer timer;
    timer.start();
    auto recalling = messages->retractFrom(
        QStringLiteral("recalled"), message(QStringLiteral("recalled"), 0).id(), kDevice);
    const int recalled = co_await std::move(recalling);
    const qint64 recallMs = timer.elapsed();
    if (recalled != kRecalled)
        std::fprintf(stderr, "recalled %d messages, not %d\n", recalled, kRecalled);
    std::printf("recall %d later messages: %lld ms\n", kRecalled, static_cast<long long>(recallMs));

    // A merged log of message tombstones from another device, replayed as a sync does.
    auto clearing = log.clearLocal();
    co_await std::move(clearing);
    auto seedingReplayed = seed(messages, QStringLiteral("replayed"), kTombstones);
    co_await std::move(seedingReplayed);
    KillerFile merged;
    for (int i = 0; i < kTombstones; ++i)
        merged.add(KillerRecord::message(QStringLiteral("replayed"),
            message(QStringLiteral("replayed"), i).id(), bench::seedBaseMs + qint64(i)));
    auto replacing = log.replaceWith(merged);
    co_await std::move(replacing);
    const KillerFile tombstones = log.current();
    timer.restart();
    KillerReplayService replay(conversations, messages);
    auto replaying = replay.replay(&tombstones, kDevice);
    const ReplayResult result = co_await std::move(replaying);
    const qint64 replayMs = timer.elapsed();
    if (result.messagesDeleted != kTombstones)
        std::fprintf(stderr, "replay deleted %d messages, not %d\n", result.messagesDeleted, kTombstones);
    std::printf("replay %d message tombstones: %lld ms\n", kTombstones, static_cast<long long>(replayMs));

    // The user deletes conversations that hold everything a conversation can own; a sync then
    // brings back the other device's copies, half of them with a message written there since.
    auto clearingAgain = log.clearLocal();
    co_await std::move(clearingAgain);
    auto openingMemories = SqliteImportantMemoryStore::open(db, kDevice);
    std::shared_ptr<SqliteImportantMemoryStore> memories = co_await std::move(openingMemories);
    auto openingViews = SqliteCompactionViewStore::open(db);
    std::shared_ptr<SqliteCompactionViewStore> views = co_await std::move(openingViews);
    const Stores stores { db, conversations, messages, memories, views };
    for (int c = 0; c < kConversations; ++c) {
        auto seedingOwned = seedOwned(stores, c);
        co_await std::move(seedingOwned);
        auto deleting = conversations->deleteConversation(conversationId(c));
        co_await std::move(deleting);
    }
    for (int c = 0; c < kConversations; ++c) {
        auto seedingOwned = seedOwned(stores, c);
        co_await std::move(seedingOwned);
        if (c % 2 == 0)
            continue;
        ChatMessage later = message(conversationId(c), kMessagesEach);
        auto writing
            = messages->insertOrMerge(later.copyWith({ .versionVector = otherDevice(c * 100 + 99) }));
        co_await std::move(writing);
    }
    const KillerFile conversationTombstones = log.current();
    timer.restart();
    KillerReplayService replayConversations(conversations, messages, memories);
    auto replayingConversations = replayConversations.replay(&conversationTombstones, kDevice);
    const ReplayResult gone = co_await std::move(replayingConversations);
    const qint64 conversationsMs = timer.elapsed();
    if (gone.conversationsDeleted != kConversations / 2)
        std::fprintf(stderr, "replay deleted %d conversations, not %d\n", gone.conversationsDeleted,
            kConversations / 2);
    std::printf("replay %d conversation tombstones: %lld ms\n", kConversations,
        static_cast<long long>(conversationsMs));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    QCoreApplication app(argc, argv);
    QCoro::waitFor(run(home.path()));
    return 0;
}
