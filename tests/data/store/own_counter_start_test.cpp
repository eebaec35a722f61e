/*
 * Checks how a device recovers its write counter from stored data. The fixture writes rows by raw
 * SQL and tombstones through the log, with version vectors built as text from chosen counters. For
 * each case the test empties these places, puts the largest counter in one of them, and runs
 * OwnCounterStart in a database job. It then looks at DeviceCounter, the process-wide state that
 * new ticks draw on, which must be reset between cases.
 */
#include "core/database.h"
#include "core/sql_executor.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/device_counter.h"
#include "data/store/own_counter_start.h"
#include "data/store/store_schema.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>

// A device whose counter file is gone (lost, cut short, damaged) starts its counter past every
// counter of it that anything it keeps holds: each stored table, both versions of each open
// conflict, and every kind of row its deletion log's tombstones saw. One place at a time holds
// the largest counter; everything else holds less.
namespace {

// Above the other counters the cases store: 40 in the low message, 10 in a conversation's sight, 7
// for the other device and 3 in the opposite conflict version.
constexpr qint64 kLargest = 120;

class OwnCounterStartTest : public ::testing::Test {
public:
    // Public: the table's rows seed the fixture from outside it.
    void SetUp() override
    {
        // A fresh name for each run keeps the database file, the counter file and the process-wide
        // counter apart from those of other tests.
        device = QStringLiteral("dev-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QDir home(TestHomeListener::home());
        path = home.filePath(device + QStringLiteral(".db"));
        counterFile = home.filePath(device + QStringLiteral("-counter.json"));
        db = await(Database::open(path));
        // The raw inserts below need the tables to exist.
        await(db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
        // Every start finds a message of this device at 40 at least.
        insertMessage(QStringLiteral("m-low"), vector(40));
    }

    // The counter outlives the fixture, so a high mark left here would carry over into later
    // tests.
    void TearDown() override { DeviceCounter::instance().reset(); }

    // The text form of a version vector as the tables hold it, with a second device beside this
    // one, so the right entry has to be picked out by name.
    QString vector(qint64 counter) const
    {
        return QStringLiteral(R"({"dev-other":7,"%1":%2})").arg(device).arg(counter);
    }

    VectorClock clock(qint64 counter) const { return VectorClock::parse(vector(counter)); }

    void insertMessage(const QString& id, const QString& vectorText)
    {
        await(db->execute(QStringLiteral("INSERT INTO chat_messages (id, conversation_id, role, content, "
                                         "attachments, created_at, updated_at, device_id, version_vector) "
                                         "VALUES (?, 'c1', 'user', 'q', '[]', 1, 1, ?, ?)"),
            { id, device, vectorText }));
    }

    // A stored conflict version: a record's map whose vector is text, as the stores keep it.
    QString version(qint64 counter) const
    {
        // The vector goes in as a string, not as a nested object, so a reader has to parse twice:
        // first the map, then the text under version_vector.
        Json map = Json::object();
        map["id"] = "x";
        map["version_vector"] = vector(counter).toStdString();
        return QString::fromStdString(map.dump());
    }

    // Stores one open conflict, with counter a in version_a and b in version_b. The two conflict
    // tables differ in the name of their id column, which is chosen from the table name.
    void conflict(const QString& table, qint64 a, qint64 b)
    {
        const QString key = table == QLatin1String("conflict_records") ? QStringLiteral("message_id")
                                                                       : QStringLiteral("memory_id");
        await(db->execute(QStringLiteral("INSERT INTO %1 (%2, conversation_id, version_a, version_b, "
                                         "detected_at) VALUES ('x', 'c1', ?, ?, 1)")
                              .arg(table, key),
            { version(a), version(b) }));
    }

    void tombstone(const KillerRecord& record) { await(log.recordAll({ record })); }

    // The sight of a conversation tombstone whose message part stays at 10, so a larger counter
    // can come only from what fill puts into the holdings.
    SeenWrites conversationSight(const std::function<void(SeenWrites::Holdings&)>& fill) const
    {
        SeenWrites::Holdings held;
        fill(held);
        return SeenWrites(clock(10), held);
    }

    QString device;
    QString path;
    QString counterFile;
    std::shared_ptr<Database> db;
    KillerFileStore log;
};

TEST_F(OwnCounterStartTest, AStartWithoutItsFileCountsPastEveryCounterKept)
{
    struct Case {
        const char* where;
        // Takes the fixture as a parameter, so the table's lambdas need no capture and each case
        // can use the helpers above.
        std::function<void(OwnCounterStartTest&)> seed;
    };
    const Case cases[] = {
        { "a message",
            [](OwnCounterStartTest& t) { t.insertMessage(QStringLiteral("m-high"), t.vector(kLargest)); } },
        { "a memory point",
            [](OwnCounterStartTest& t) {
                await(t.db->execute(
                    QStringLiteral("INSERT INTO important_memories (id, conversation_id, summary, "
                                   "tags, importance, created_at, version_vector, device_id) "
                                   "VALUES ('p1', 'c1', 's', '[]', 0.5, 1, ?, ?)"),
                    { t.vector(kLargest), t.device }));
            } },
        { "a summary",
            [](OwnCounterStartTest& t) {
                await(t.db->execute(QStringLiteral("INSERT INTO session_summaries (id, conversation_id, "
                                                   "summary_text, generated_at, version_vector) VALUES "
                                                   "('s1', 'c1', 's', 1, ?)"),
                    { t.vector(kLargest) }));
            } },
        { "the kept version of a message conflict",
            [](OwnCounterStartTest& t) { t.conflict(QStringLiteral("conflict_records"), kLargest, 3); } },
        { "the other version of a message conflict",
            [](OwnCounterStartTest& t) { t.conflict(QStringLiteral("conflict_records"), 3, kLargest); } },
        { "the kept version of a memory conflict",
            [](OwnCounterStartTest& t) { t.conflict(QStringLiteral("memory_conflicts"), kLargest, 3); } },
        { "the other version of a memory conflict",
            [](OwnCounterStartTest& t) { t.conflict(QStringLiteral("memory_conflicts"), 3, kLargest); } },
        { "a message tombstone's sight",
            [](OwnCounterStartTest& t) {
                // A single message's sight has no holdings, so the counter sits in its main clock.
                t.tombstone(KillerRecord::message(QStringLiteral("c9"), QStringLiteral("m9"), 5,
                    SeenWrites(t.clock(kLargest), std::nullopt)));
            } },
        { "a conversation tombstone's messages",
            [](OwnCounterStartTest& t) {
                // The holdings are present but empty, which leaves the main clock as the one place
                // with 120.
                t.tombstone(KillerRecord::conversation(
                    QStringLiteral("c9"), SeenWrites(t.clock(kLargest), SeenWrites::Holdings {})));
            } },
        { "a conversation tombstone's memory points",
            [](OwnCounterStartTest& t) {
                t.tombstone(KillerRecord::conversation(QStringLiteral("c9"),
                    t.conversationSight(
                        [&t](SeenWrites::Holdings& held) { held.memories = t.clock(kLargest); })));
            } },
        { "a conversation tombstone's summary",
            [](OwnCounterStartTest& t) {
                t.tombstone(KillerRecord::conversation(QStringLiteral("c9"),
                    t.conversationSight(
                        [&t](SeenWrites::Holdings& held) { held.summary = t.clock(kLargest); })));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The cases share the same largest value, so anything left from the previous one, in
        // memory, on disk, in the log or in a table, would let the next pass without its own place
        // being read.
        DeviceCounter::instance().reset();
        // On the first round there may be no such file; remove then just returns false, which is
        // ignored.
        QFile::remove(counterFile);
        await(log.clearLocal());
        await(db->run([](SqlExecutor& sql) {
            for (const char* table : { "chat_messages", "important_memories", "session_summaries",
                     "conflict_records", "memory_conflicts" })
                sql.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
        }));
        // The wipe also took the row from SetUp. With it back, a start that misses the seeded
        // place has 40 to find and falls short of 120.
        insertMessage(QStringLiteral("m-low"), vector(40));
        c.seed(*this);

        const OwnCounterStart counting(device, counterFile, path, &log);
        // The job gets its own copy of counting and reads the tables through the executor it is
        // handed.
        await(db->run([counting](SqlExecutor& sql) { counting.countInJob(sql); }));
        EXPECT_GE(DeviceCounter::instance().highWater(device), kLargest);
        // An empty clock has no counter of its own to build on, so a first tick above 120 shows
        // that new versions continue from the recovered mark.
        EXPECT_GT(VectorClock().tick(device).counter(device), kLargest);
    }
}

} // namespace
