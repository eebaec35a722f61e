// Merges another device's snapshot of 100,000 messages into a database of 100,000: half of the
// snapshot overlaps the stored messages (newer versions, 1 % of all rows concurrent edits that
// become conflicts), half is new. Beside it, in the same run, a raw SQLite upsert of the same
// rows into a copy of the same database, as the yardstick.

#include "core/database.h"
#include "core/db_lock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "data/models/chat_message.h"
#include "data/models/device_counter.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "data/store/sqlite_conversation_store.h"
#include "data/store/sqlite_important_memory_store.h"
#include "data/store/sqlite_message_store.h"
#include "data/store/store_schema.h"
#include "sync/snapshot_merge_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kStored = 100000;
constexpr int kSnapshot = 100000;
constexpr int kConversations = 200;
const QString kLocal = QStringLiteral("device-local");
const QString kPeer = QStringLiteral("device-peer");

ChatMessage storedMessage(int i)
{
    static const QString body = QString::fromUtf8(
        "这是一条用于测量的消息，内容长度接近普通的聊天回复。The quick brown fox jumps over the lazy dog, "
        "and then explains at some length why it did so. ");
    ChatMessage::Fields f;
    f.id = QStringLiteral("msg-%1").arg(i, 7, 10, QLatin1Char('0'));
    f.conversationId = QStringLiteral("conv-%1").arg(i % kConversations);
    f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
    f.content = body + QStringLiteral(" #%1").arg(i);
    f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(i) * 1000, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kLocal;
    f.versionVector = VectorClock().tick(kLocal);
    return ChatMessage(std::move(f));
}

// Stored ids run 0..99,999; the snapshot holds 50,000..149,999. Of its 50,000 overlapping rows,
// 1,000 (1 % of the snapshot) are concurrent edits, the rest newer versions.
ChatMessage snapshotMessage(int n)
{
    const int i = kStored / 2 + n;
    if (i >= kStored)
        return storedMessage(i);
    const ChatMessage base = storedMessage(i);
    ChatMessage::Fields f = base.fields();
    f.deviceId = kPeer;
    f.updatedAt = base.updatedAt().addSecs(60);
    f.content += QStringLiteral(" (edited elsewhere)");
    f.versionVector = n % 50 == 0 ? VectorClock().tick(kPeer) : base.versionVector().tick(kPeer);
    return ChatMessage(std::move(f));
}

QCoro::Task<void> fill(std::shared_ptr<Database> db, QList<SqlRow> rows)
{
    auto job = db->transaction([rows](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        for (const SqlRow& row : rows)
            sql.insert(QStringLiteral("chat_messages"), row);
    });
    co_await std::move(job);
}

struct Figures {
    double mergeMs = 0;
    double countedMergeMs = 0;
    double rawMs = 0;
    MergeReport report;
};

// The merge of the snapshot into a fresh database of the stored rows; the milliseconds it took.
QCoro::Task<double> timeMerge(QString path, QList<SqlRow> stored, QString snapshotFile, MergeReport* report)
{
    auto openingLocal = Database::open(path);
    std::shared_ptr<Database> local = co_await std::move(openingLocal);
    auto fillingLocal = fill(local, stored);
    co_await std::move(fillingLocal);
    auto conversations = SqliteConversationStore::open(local, nullptr);
    auto messages = SqliteMessageStore::open(local, nullptr, kLocal);
    auto memories = SqliteImportantMemoryStore::open(local, kLocal);
    auto views = SqliteCompactionViewStore::open(local);
    SnapshotMergeService::Stores stores;
    stores.conversations = co_await std::move(conversations);
    stores.messages = co_await std::move(messages);
    stores.memories = co_await std::move(memories);
    stores.views = co_await std::move(views);
    SnapshotMergeService service(
        local, stores, std::make_shared<DbLock>(), std::make_shared<PlatformDbSnapshotAdapter>());
    QElapsedTimer timer;
    timer.start();
    auto merging = service.mergeFromSnapshot(snapshotFile);
    *report = co_await std::move(merging);
    co_return timer.nsecsElapsed() / 1e6;
}

QCoro::Task<Figures> run(QString dir)
{
    Figures figures;
    QList<SqlRow> stored;
    for (int i = 0; i < kStored; ++i)
        stored.append(storedMessage(i).toRow());
    QList<SqlRow> incoming;
    for (int n = 0; n < kSnapshot; ++n)
        incoming.append(snapshotMessage(n).toRow());

    auto openingSnapshot = Database::open(dir + QStringLiteral("/snapshot.db"));
    std::shared_ptr<Database> snapshot = co_await std::move(openingSnapshot);
    auto fillingSnapshot = fill(snapshot, incoming);
    co_await std::move(fillingSnapshot);
    auto checkpoint = snapshot->rawQuery(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    co_await std::move(checkpoint);
    const QString snapshotFile = dir + QStringLiteral("/snapshot-copy.db");
    PlatformDbSnapshotAdapter adapter;
    auto copying = adapter.writeDatabaseSnapshot(snapshot, snapshotFile);
    co_await std::move(copying);

    // The yardstick: the same rows upserted straight into a copy of the same database.
    auto openingRaw = Database::open(dir + QStringLiteral("/raw.db"));
    std::shared_ptr<Database> raw = co_await std::move(openingRaw);
    auto fillingRaw = fill(raw, stored);
    co_await std::move(fillingRaw);
    QElapsedTimer timer;
    timer.start();
    auto upserting = raw->transaction([incoming](SqlExecutor& sql) {
        for (const SqlRow& row : incoming)
            sql.insert(QStringLiteral("chat_messages"), row, ConflictAlgorithm::replace);
    });
    co_await std::move(upserting);
    figures.rawMs = timer.nsecsElapsed() / 1e6;

    auto merging = timeMerge(dir + QStringLiteral("/local.db"), stored, snapshotFile, &figures.report);
    figures.mergeMs = co_await std::move(merging);
    // The same with this device's counter running, as in the app: half of the snapshot's rows
    // carry its entry, which raises the counter and is checked against the arrival ceiling.
    DeviceCounter::instance().start(kLocal, 1);
    MergeReport counted;
    auto mergingCounted
        = timeMerge(dir + QStringLiteral("/local-counted.db"), stored, snapshotFile, &counted);
    figures.countedMergeMs = co_await std::move(mergingCounted);
    co_return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Figures figures;
    auto task = [](QString d, Figures* out) -> QCoro::Task<void> {
        auto running = run(d);
        *out = co_await std::move(running);
    };
    QCoro::waitFor(task(dir.path(), &figures));

    const double mergeRate = kSnapshot / (figures.mergeMs / 1000.0);
    const double rawRate = kSnapshot / (figures.rawMs / 1000.0);
    std::printf("snapshot merge rows per second: %.0f\n", mergeRate);
    std::printf("raw upsert rows per second: %.0f\n", rawRate);
    std::printf("snapshot merge ratio: %.2f\n", mergeRate / rawRate);
    std::printf("snapshot merge rows per second, this device counted: %.0f\n",
        kSnapshot / (figures.countedMergeMs / 1000.0));
    std::fflush(stdout);
    std::fprintf(stderr, "merge %.0f ms, raw %.0f ms; %s%s\n", figures.mergeMs, figures.rawMs,
        qPrintable(figures.report.summary()),
        figures.report.error ? qPrintable(QStringLiteral(" error: ") + *figures.report.error) : "");
    return 0;
}
