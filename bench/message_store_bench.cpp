// Measures the message store on a realistic volume: 100,000 incoming messages merged into a
// store that already holds 100,000 (half of them new, half newer or concurrent versions of
// stored ones), and the full-text search over 100,000 messages.
//
// BENCH_CHUNK sets the messages per insertOrMergeAll call (1000); BENCH_PRAGMA runs connection
// settings first, separated by ";", to compare them (the page cache size matters most).

#include "core/database.h"
#include "data/models/chat_message.h"
#include "data/store/sqlite_message_store.h"
#include "data/store/store_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times a message store in stages that build on each other: seed it with generated messages,
// search it, merge a mixed batch of incoming ones, then merge single messages. A second database
// takes the same incoming rows as plain upserts, and the ratio of the two rates shows what merging
// costs over raw writing. The messages are computed from an index, so an incoming version can be
// derived from its stored one without reading the store. The order matters: the searches run
// before the merge, while the store holds exactly the seeded messages.
constexpr int kStored = 100000;
constexpr int kIncoming = 100000;
// Unset, non-numeric, zero and negative values all fall back to 1000. A chunk of zero would keep
// the loops that step by kChunk from ever advancing.
const int kChunk
    = qEnvironmentVariableIntValue("BENCH_CHUNK") > 0 ? qEnvironmentVariableIntValue("BENCH_CHUNK") : 1000;
constexpr int kConversations = 200;
constexpr int kSingleJobs = 5000;
const QString kLocal = QStringLiteral("device-local");
const QString kPeer = QStringLiteral("device-peer");

const QStringList& words()
{
    static const QStringList list = QString::fromUtf8(
        "天气 会议 报告 旅行 咖啡 代码 数据库 模型 记忆 压缩 同步 设备 apple river window "
        "garden rocket silver planet coffee summer winter pencil market")
                                        .split(QLatin1Char(' '));
    return list;
}

// The same index gives the same message each time, which incomingMessages() relies on to rebuild
// what the store already holds. Index 4242 gives id msg-0004242 in conv-42, with the version
// vector {local: 1}.
ChatMessage storedMessage(int i)
{
    static const QString body = QString::fromUtf8(
        "这是一条用于测量的消息，内容长度接近普通的聊天回复。The quick brown fox jumps over the lazy dog, "
        "and then explains at some length why it did so. ");
    ChatMessage::Fields f;
    f.id = QStringLiteral("msg-%1").arg(i, 7, 10, QLatin1Char('0'));
    f.conversationId = QStringLiteral("conv-%1").arg(i % kConversations);
    f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
    f.content = body + words().at(i % words().size()) + QLatin1Char(' ')
        + words().at((i / 7) % words().size()) + QStringLiteral(" #%1").arg(i);
    f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(i) * 1000, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kLocal;
    f.versionVector = VectorClock().tick(kLocal);
    return ChatMessage(std::move(f));
}

// Half new messages; of the updates, 9 in 10 are newer versions from the peer and 1 in 10 a
// concurrent edit (half of those with the same text, which merges silently).
std::vector<ChatMessage> incomingMessages()
{
    std::vector<ChatMessage> incoming;
    incoming.reserve(kIncoming);
    for (int i = 0; i < kIncoming; ++i) {
        if (i % 2 == 0) {
            // Even indexes move past the stored range and so get unused ids: 0 becomes msg-0100000
            // and 99998 becomes msg-0199998. Odd indexes keep the id of a stored message.
            incoming.push_back(storedMessage(kStored + i));
            continue;
        }
        const ChatMessage base = storedMessage(i);
        ChatMessage::Fields f = base.fields();
        f.deviceId = kPeer;
        f.updatedAt = base.updatedAt().addSecs(60);
        // Of the 50,000 odd indexes, 5,000 land here. Index 1 gets a different text, since 1 % 40
        // is 1, while index 21 keeps the stored text and differs in its device, time and version
        // vector.
        if (i % 20 == 1) {
            f.versionVector = VectorClock().tick(kPeer); // concurrent with {local: 1}
            if (i % 40 == 1)
                f.content += QStringLiteral(" (edited elsewhere)");
        } else {
            // Ticking the stored vector gives {local: 1, peer: 1}, which includes the stored
            // {local: 1} and is therefore newer, not concurrent.
            f.versionVector = base.versionVector().tick(kPeer);
            f.content += QStringLiteral(" (edited)");
        }
        incoming.push_back(ChatMessage(std::move(f)));
    }
    return incoming;
}

// The inserted, updated and conflict counts cover the incoming batch and not the seeding, which
// passes no Figures to mergeAll().
struct Figures {
    double seedMs = 0;
    double mergeMs = 0;
    double rawMs = 0;
    int inserted = 0;
    int updated = 0;
    int conflicts = 0;
    double singleJobsMs = 0;
    struct Search {
        QString text;
        int hits = 0;
        double bestMs = 0;
        double worstMs = 0;
    };
    std::vector<Search> searches;
};

// Merges the messages from begin up to, but not including, end, one chunk after another. The
// pointers are kept across suspensions, so the vector and the figures must live until the task has
// finished. A null figures means that nothing is counted.
QCoro::Task<void> mergeAll(std::shared_ptr<SqliteMessageStore> store,
    const std::vector<ChatMessage>* messages, int begin, int end, Figures* figures)
{
    for (int start = begin; start < end; start += kChunk) {
        QList<ChatMessage> chunk;
        // The last chunk may be shorter: with BENCH_CHUNK=3000, 33 full chunks are followed by one
        // of 1,000.
        for (int i = start; i < std::min(end, start + kChunk); ++i)
            chunk.append((*messages)[i]);
        auto merging = store->insertOrMergeAll(chunk);
        const QList<MergeResult> results = co_await std::move(merging);
        if (!figures)
            continue;
        for (const MergeResult& r : results) {
            figures->inserted += r.inserted();
            figures->updated += r.updated();
            figures->conflicts += int(r.conflicts().size());
        }
    }
}

// The path is taken by value, so the coroutine owns its copy for as long as it is suspended.
QCoro::Task<Figures> run(QString path)
{
    Figures figures;
    auto opening = Database::open(path);
    std::shared_ptr<Database> db = co_await std::move(opening);
    // Connection settings to compare, e.g. BENCH_PRAGMA="PRAGMA cache_size=-65536;PRAGMA synchronous=NORMAL".
    for (const QString& pragma :
        qEnvironmentVariable("BENCH_PRAGMA").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Run one at a time on the database the store is about to use, before any timing starts.
        // The raw database opened later does not get these settings.
        auto setting = db->rawQuery(pragma);
        co_await std::move(setting);
    }
    auto storeOpening = SqliteMessageStore::open(db, nullptr, kLocal);
    std::shared_ptr<SqliteMessageStore> store = co_await std::move(storeOpening);

    std::vector<ChatMessage> stored;
    stored.reserve(kStored);
    // Built before the timer starts, so that generating the texts does not count as seeding time.
    for (int i = 0; i < kStored; ++i)
        stored.push_back(storedMessage(i));
    QElapsedTimer timer;
    timer.start();
    auto seeding = mergeAll(store, &stored, 0, kStored, nullptr);
    co_await std::move(seeding);
    figures.seedMs = timer.nsecsElapsed() / 1e6;

    // The queries range from text in every message ("quick brown") to text in a single one
    // ("#99999") and in none ("no such text"). The last holds % and _, which are wildcards in an
    // SQL LIKE pattern.
    const QStringList queries = { QStringLiteral("quick brown"), QStringLiteral("咖啡"),
        QStringLiteral("#99999"), QStringLiteral("no such text"), QStringLiteral("50%_off") };
    for (const QString& query : queries) {
        // The best time starts far above any real one, so the first round replaces it; the worst
        // starts at zero for the same reason.
        Figures::Search search { query, 0, 1e9, 0 };
        for (int round = 0; round < 5; ++round) {
            timer.restart();
            auto searching = store->searchAcrossConversations(query);
            const QList<ChatMessage> hits = co_await std::move(searching);
            const double ms = timer.nsecsElapsed() / 1e6;
            search.hits = int(hits.size());
            search.bestMs = std::min(search.bestMs, ms);
            search.worstMs = std::max(search.worstMs, ms);
        }
        figures.searches.push_back(search);
    }

    const std::vector<ChatMessage> incoming = incomingMessages();
    timer.restart();
    auto merging = mergeAll(store, &incoming, 0, kIncoming, &figures);
    co_await std::move(merging);
    figures.mergeMs = timer.nsecsElapsed() / 1e6;

    // The yardstick, in the same run: the same rows upserted straight into a copy of the same
    // table, in the same chunks and transactions.
    auto openingRaw = Database::open(path + QStringLiteral("-raw.db"));
    std::shared_ptr<Database> raw = co_await std::move(openingRaw);
    // Capturing by reference works because stored lives in this coroutine's frame and the
    // transaction is awaited before the frame goes away.
    auto rawSeeding = raw->transaction([&stored](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        for (const ChatMessage& message : stored)
            sql.insert(QStringLiteral("chat_messages"), message.toRow());
    });
    co_await std::move(rawSeeding);
    // The rows are converted before the timer restarts, so the raw figure leaves out toRow() and
    // covers the writing alone.
    std::vector<QList<SqlRow>> rawChunks;
    for (int start = 0; start < kIncoming; start += kChunk) {
        QList<SqlRow> rows;
        for (int i = start; i < std::min(kIncoming, start + kChunk); ++i)
            rows.append(incoming[size_t(i)].toRow());
        rawChunks.push_back(std::move(rows));
    }
    timer.restart();
    for (const QList<SqlRow>& rows : rawChunks) {
        auto upserting = raw->transaction([rows](SqlExecutor& sql) {
            // Replaces whatever row is there without comparing version vectors, the work a merge
            // has to do on top.
            for (const SqlRow& row : rows)
                sql.insert(QStringLiteral("chat_messages"), row, ConflictAlgorithm::replace);
        });
        co_await std::move(upserting);
    }
    figures.rawMs = timer.nsecsElapsed() / 1e6;

    // The one-message form, each merge its own job and transaction on the worker.
    timer.restart();
    // These ids start at msg-0200000, beyond the highest merged one, msg-0199998, so each job adds
    // a new message.
    for (int i = 0; i < kSingleJobs; ++i) {
        auto one = store->insertOrMerge(storedMessage(kStored + kIncoming + i));
        co_await std::move(one);
    }
    figures.singleJobsMs = timer.nsecsElapsed() / 1e6;
    co_return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("bench.db"));
    Figures figures;
    // Hands the result out through a pointer. The lambda captures nothing, so the coroutine does
    // not depend on the lambda object, and figures outlives it because waitFor() returns after it
    // is done.
    auto task = [](QString p, Figures* out) -> QCoro::Task<void> {
        auto running = run(p);
        *out = co_await std::move(running);
    };
    QCoro::waitFor(task(path, &figures));

    std::printf("seed: %d messages in %.0f ms (%.0f rows/s)\n", kStored, figures.seedMs,
        kStored / (figures.seedMs / 1000.0));
    std::printf("insertOrMergeAll: %d incoming into %d stored in %.0f ms: %.0f rows/s "
                "(inserted %d, updated %d, conflicts %d; target >= 50000 rows/s)\n",
        kIncoming, kStored, figures.mergeMs, kIncoming / (figures.mergeMs / 1000.0), figures.inserted,
        figures.updated, figures.conflicts);
    const double mergeRate = kIncoming / (figures.mergeMs / 1000.0);
    const double rawRate = kIncoming / (figures.rawMs / 1000.0);
    std::printf("insert or merge all rows per second: %.0f rows/s\n", mergeRate);
    // On a quiet machine the raw upsert runs at about 150,000 rows/s: 50,000 rows/s is a third.
    std::printf("raw upsert in the same chunks rows per second: %.0f rows/s\n", rawRate);
    // A ratio of 1 would mean that merging costs nothing extra; 50,000 against 150,000 rows/s
    // gives 0.33.
    std::printf("insert or merge all ratio: %.2f\n", mergeRate / rawRate);
    std::printf("insertOrMerge, one job per message: %d in %.0f ms: %.0f rows/s\n", kSingleJobs,
        figures.singleJobsMs, kSingleJobs / (figures.singleJobsMs / 1000.0));
    for (const Figures::Search& s : figures.searches)
        std::printf(
            "search over %d messages for \"%s\": %d hits, best %.1f ms, worst %.1f ms (target < 50 ms)\n",
            kStored, s.text.toUtf8().constData(), s.hits, s.bestMs, s.worstMs);
    return 0;
}
