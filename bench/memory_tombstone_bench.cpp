// Measures the replay of conversation tombstones over a database that holds many memory points:
// 2,000 conversations of 50 memory points each (100,000 in all), of which a sync's log deletes
// 1,000, each tombstone having seen everything its conversation held. Every one of them reads the
// conversation's memory points, judges them and removes them with their conflicts, so the figure
// is linear only while those tables are read by their conversation column through an index.
// Then the same log is replayed again, every deletion in it done: what each later sync pays.
// With "--without-index" the same runs once more with the two memory indexes dropped, for the
// figure before them.

#include "core/database.h"
#include "core/sql_executor.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/store/conversation_sight.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "support/bench_database.h"
#include "sync/killer_replay_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

constexpr int kConversations = 2000;
constexpr int kDeleted = 1000;
constexpr int kMemoriesEach = 50;
const QString kDevice = QString::fromLatin1(bench::deviceId);
const QString kOther = QStringLiteral("dev-other");

QString conversationId(int c)
{
    return QStringLiteral("mem-conv-%1").arg(c, 5, 10, QLatin1Char('0'));
}

// Every conversation with its memory points, as the other device wrote them; one memory
// conflict in every tenth conversation.
void seed(SqlExecutor& sql)
{
    for (int c = 0; c < kConversations; ++c) {
        const QString id = conversationId(c);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(bench::seedBaseMs + qint64(c) * 1000, Qt::UTC);
        Conversation::Fields f = Conversation::create(id, QStringLiteral("会话 %1").arg(c)).fields();
        f.createdAt = at;
        f.updatedAt = at;
        sql.insert(QStringLiteral("conversations"), Conversation(std::move(f)).toRow());
        for (int m = 0; m < kMemoriesEach; ++m) {
            ImportantMemory::Fields memory = ImportantMemory::create(id, kOther,
                QStringLiteral("记忆点 %1，一条普通长度的记忆").arg(m), { QStringLiteral("标签") }, 0.5)
                                                 .fields();
            memory.id = id + QStringLiteral("-mem-%1").arg(m);
            memory.createdAt = at;
            memory.lastUsedAt = at;
            memory.versionVector
                = VectorClock::parse(QStringLiteral(R"({"%1":%2})").arg(kOther).arg(c * 100 + m + 1));
            sql.insert(QStringLiteral("important_memories"), ImportantMemory(std::move(memory)).toRow());
        }
        if (c % 10 == 0)
            sql.execute(QStringLiteral("INSERT INTO memory_conflicts (memory_id, conversation_id, version_a, "
                                       "version_b, detected_at) VALUES (?, ?, '{}', '{}', 0)"),
                { id + QStringLiteral("-mem-0"), id });
    }
}

// The milliseconds the replay of the tombstones took, and those of the same replay once more,
// with every one of them applied already (what each later sync pays for the log).
struct Timings {
    qint64 firstMs = 0;
    qint64 againMs = 0;
};

QCoro::Task<Timings> run(QString root, bool withoutIndex)
{
    const QString path = root + QStringLiteral("/databases/morrowick.db");
    QDir().mkpath(root + QStringLiteral("/databases"));
    std::shared_ptr<Database> db = bench::openSeededDatabase(path, seed);
    KillerFileStore log;
    auto openingConversations = SqliteConversationStore::open(db, &log);
    std::shared_ptr<SqliteConversationStore> conversations = co_await std::move(openingConversations);
    auto openingMessages = SqliteMessageStore::open(db, &log, kDevice);
    std::shared_ptr<SqliteMessageStore> messages = co_await std::move(openingMessages);
    auto openingMemories = SqliteImportantMemoryStore::open(db, kDevice);
    std::shared_ptr<SqliteImportantMemoryStore> memories = co_await std::move(openingMemories);
    if (withoutIndex) {
        auto dropping = db->run([](SqlExecutor& sql) {
            sql.execute(QStringLiteral("DROP INDEX IF EXISTS idx_memories_conversation"));
            sql.execute(QStringLiteral("DROP INDEX IF EXISTS idx_memory_conflicts_conversation"));
        });
        co_await std::move(dropping);
    }

    // The tombstones another device recorded, each having seen all of its conversation.
    auto reading = db->run([](SqlExecutor& sql) {
        KillerFile tombstones;
        for (int c = 0; c < kDeleted; ++c)
            tombstones.add(
                KillerRecord::conversation(conversationId(c), ConversationSight::read(sql, conversationId(c)))
                    .withDeletedAt(bench::seedBaseMs + qint64(kConversations + c) * 1000));
        return tombstones;
    });
    const KillerFile tombstones = co_await std::move(reading);
    auto replacing = log.replaceWith(tombstones);
    co_await std::move(replacing);

    const KillerFile replayed = log.current();
    QElapsedTimer timer;
    timer.start();
    KillerReplayService replay(conversations, messages, memories);
    auto replaying = replay.replay(&replayed, kDevice);
    const ReplayResult result = co_await std::move(replaying);
    Timings timings;
    timings.firstMs = timer.elapsed();
    if (result.conversationsDeleted != kDeleted)
        std::fprintf(
            stderr, "replay deleted %d conversations, not %d\n", result.conversationsDeleted, kDeleted);
    auto counting = db->rawQuery(QStringLiteral("SELECT count(*) FROM important_memories"));
    const SqlRows left = co_await std::move(counting);
    const qint64 kept = left.isEmpty() ? -1 : left.first().first().toLongLong();
    if (kept != qint64(kConversations - kDeleted) * kMemoriesEach)
        std::fprintf(stderr, "%lld memory points left, not %d\n", static_cast<long long>(kept),
            (kConversations - kDeleted) * kMemoriesEach);
    timer.restart();
    auto replayingAgain = replay.replay(&replayed, kDevice);
    const ReplayResult again = co_await std::move(replayingAgain);
    timings.againMs = timer.elapsed();
    if (again.conversationsDeleted != 0)
        std::fprintf(stderr, "the second replay deleted %d conversations\n", again.conversationsDeleted);
    co_return timings;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    QCoreApplication app(argc, argv);
    const bool alsoWithout = app.arguments().contains(QStringLiteral("--without-index"));
    const Timings indexed = QCoro::waitFor(run(home.path() + QStringLiteral("/indexed"), false));
    std::printf("replay_1000_conversation_tombstones_over_100k_memories: %lld ms\n",
        static_cast<long long>(indexed.firstMs));
    std::printf("replay_1000_conversation_tombstones_applied_already: %lld ms\n",
        static_cast<long long>(indexed.againMs));
    if (alsoWithout) {
        const Timings without = QCoro::waitFor(run(home.path() + QStringLiteral("/plain"), true));
        std::printf("replay_1000_conversation_tombstones_over_100k_memories_without_index: %lld ms\n",
            static_cast<long long>(without.firstMs));
    }
    return 0;
}
