/*
 * Runs the important memory store on real database files under a clock that moves only when a test
 * advances it. Memories are built in the test, stored with insertOrMerge, and checked through the
 * store's reads, the raw rows and its signals. The merge tests build versions from a common base
 * with different device ids, so that the version vectors are either ordered or concurrent. Others
 * cover deletion, search, watches, damaged rows and opening an older table. The store must be
 * opened before a raw insert, except where the test creates the table itself.
 */
#include "base/clock.h"
#include "data/models/record_format_error.h"
#include "data/store/sqlite_important_memory_store.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

const QString kConv = QStringLiteral("conv-a");
const QString kOther = QStringLiteral("conv-b");
const QString kDevice = QStringLiteral("dev-local");
// Milliseconds since the epoch. Tests state times as offsets from it, so expected values such as
// kStart + 60'000 are exact.
constexpr qint64 kStart = 1'700'000'000'000;

class MemoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manual clock is installed before the store opens, so times the store stamps, such as
        // a conflict's detected_at, can be compared exactly.
        clock = std::make_shared<ManualClock>(kStart);
        Clock::setInstance(clock);
        db = openDb(QStringLiteral("a.db"));
        store = await(SqliteImportantMemoryStore::open(db, kDevice));
    }

    // The name picks the database file, so a test can open a second one beside a.db and have two
    // separate devices in one process.
    static std::shared_ptr<Database> openDb(const QString& name)
    {
        return await(Database::open(QDir(TestHomeListener::home()).filePath(name)));
    }

    // A memory created at `offsetMs` after the start, by `device`.
    ImportantMemory make(const QString& summary, double importance, qint64 offsetMs = 0,
        const QString& conversation = kConv, const QString& device = kDevice, QStringList tags = {})
    {
        ImportantMemory::CreateOptions options;
        // The offset sets the memory's own time without moving the clock, so memories of equal
        // importance can be given an age order.
        options.occurredAt = QDateTime::fromMSecsSinceEpoch(kStart + offsetMs, Qt::UTC);
        return ImportantMemory::create(conversation, device, summary, tags, importance, options);
    }

    // The condition is pasted into the SQL as text, so it must be a literal of the test. The
    // default "1" is true for each row and counts the whole table.
    qint64 count(const QString& table, const QString& where = QStringLiteral("1"))
    {
        const SqlRows rows
            = await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table + " WHERE " + where));
        return rows.first().value(QStringLiteral("n")).toLongLong();
    }

    // Reads the row past the store, so a memory marked deleted is still found, which readAll would
    // leave out. A missing row throws, as there is no memory to return.
    ImportantMemory stored(const QString& id)
    {
        QueryOptions options;
        options.where = QStringLiteral("id = ?");
        options.whereArgs = { id };
        const SqlRows rows = await(db->query(QStringLiteral("important_memories"), options));
        if (rows.isEmpty())
            throw std::runtime_error("no such memory");
        return ImportantMemory::fromRow(rows.first());
    }

    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // contents.
    static QStringList summaries(const QList<ImportantMemory>& list)
    {
        QStringList out;
        for (const ImportantMemory& m : list)
            out << m.summary();
        return out;
    }

    // The same object is installed as the process's clock, so advancing it here moves the time
    // that the stores and models read.
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<Database> db;
    std::shared_ptr<SqliteImportantMemoryStore> store;
};

TEST_F(MemoryStoreTest, ReadsLiveMemoriesMostImportantThenNewest)
{
    await(store->insertOrMerge(make(QStringLiteral("low"), 0.5, 0)));
    await(store->insertOrMerge(make(QStringLiteral("old high"), 0.9, 0)));
    // Equal in importance to "old high" and 1000 ms newer, so only the time can put it first.
    await(store->insertOrMerge(make(QStringLiteral("new high"), 0.9, 1000)));
    // With importance 1.0 this one, like "elsewhere" below, would head the list if deleted
    // memories or other conversations were let through.
    const ImportantMemory gone = make(QStringLiteral("gone"), 1.0, 0);
    await(store->insertOrMerge(gone));
    await(store->deleteMemory(gone.id()));
    await(store->insertOrMerge(make(QStringLiteral("elsewhere"), 1.0, 0, kOther)));

    EXPECT_EQ(summaries(await(store->readAll(kConv))),
        (QStringList { QStringLiteral("new high"), QStringLiteral("old high"), QStringLiteral("low") }));
}

TEST_F(MemoryStoreTest, MergeOutcomesFollowTheVersionVectors)
{
    const ImportantMemory base = make(QStringLiteral("base"), 0.5);
    const MergeResult first = await(store->insertOrMerge(base));
    EXPECT_TRUE(first.inserted());

    const ImportantMemory newer = base.edit(kDevice, { .newSummary = QStringLiteral("newer") });
    struct Case {
        const char* name;
        ImportantMemory incoming;
        bool updated;
        bool skipped;
        QString summaryAfter;
    };
    // The cases run in order on one stored row: the first leaves "newer" there, and the other two
    // are judged against it.
    const Case cases[] = {
        { "newer replaces the row", newer, true, false, QStringLiteral("newer") },
        { "the same version again is skipped", newer, false, true, QStringLiteral("newer") },
        { "an older version is skipped", base, false, true, QStringLiteral("newer") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy for each case counts the signals of that merge alone: one when the row is
        // replaced, none when the version is skipped.
        QSignalSpy changed(store.get(), &ImportantMemoryStore::memoriesChanged);
        const MergeResult r = await(store->insertOrMerge(c.incoming));
        EXPECT_FALSE(r.inserted());
        EXPECT_EQ(r.updated(), c.updated);
        EXPECT_EQ(r.skipped(), c.skipped);
        EXPECT_EQ(stored(base.id()).summary(), c.summaryAfter);
        EXPECT_EQ(changed.size(), c.updated ? 1 : 0);
    }
    // Each arriving version was equal to the stored one, before it or after it; only concurrent
    // versions file a conflict.
    EXPECT_EQ(count(QStringLiteral("memory_conflicts")), 0);
}

TEST_F(MemoryStoreTest, ConcurrentVersionsFileOneConflictAndSettleOnTheRule)
{
    const ImportantMemory base = make(QStringLiteral("base"), 0.5);
    await(store->insertOrMerge(base));
    const ImportantMemory local = base.edit(kDevice, { .newSummary = QStringLiteral("local") });
    await(store->insertOrMerge(local));

    // Used later on the other device, so its version is kept.
    clock->advanceMs(60'000);
    // Built from base and not from local, so each side holds a write the other lacks and neither
    // vector covers the other.
    const ImportantMemory remote = base.markUsed(QStringLiteral("dev-remote"))
                                       .edit(QStringLiteral("dev-remote"), { .newImportance = 0.8 });
    QSignalSpy conflicts(store.get(), &ImportantMemoryStore::memoryConflictsChanged);
    const MergeResult r = await(store->insertOrMerge(remote));
    // A concurrent merge sets none of the three flags, even though the row may have changed, and
    // conflicts() stays empty too. Callers learn of it from the signal and the conflict row.
    EXPECT_FALSE(r.inserted());
    EXPECT_FALSE(r.updated());
    EXPECT_FALSE(r.skipped());
    EXPECT_TRUE(r.conflicts().isEmpty());
    EXPECT_EQ(conflicts.size(), 1);

    const SqlRows rows = await(db->query(QStringLiteral("memory_conflicts")));
    ASSERT_EQ(rows.size(), 1);
    const SqlRow& row = rows.first();
    EXPECT_EQ(row.value("memory_id").toString(), base.id());
    EXPECT_EQ(row.value("conversation_id").toString(), kConv);
    // version_a is the version that was stored and version_b the one that arrived, each dumped
    // whole, so the words that lost can still be read here.
    EXPECT_EQ(row.value("version_a").toString(), jsonDump(local.toJson()));
    EXPECT_EQ(row.value("version_b").toString(), jsonDump(remote.toJson()));
    EXPECT_EQ(row.value("detected_at").toLongLong(), kStart + 60'000);
    EXPECT_EQ(row.value("status").toLongLong(), 0);

    const ImportantMemory kept = stored(base.id());
    // The remote version is taken as a whole: its summary is still "base", not local's words
    // combined with the new importance. The merged vector covers both sides, so neither version
    // can arrive again as news.
    EXPECT_EQ(kept.summary(), QStringLiteral("base"));
    EXPECT_DOUBLE_EQ(kept.importance(), 0.8);
    EXPECT_EQ(kept.versionVector(), local.versionVector().merge(remote.versionVector()));

    // A second concurrent version replaces the conflict row rather than adding one.
    const ImportantMemory third
        = local.edit(QStringLiteral("dev-third"), { .newSummary = QStringLiteral("third") });
    // Edited from local, this version has not seen dev-remote's writes, and the stored row has not
    // seen dev-third's, so the two are concurrent again.
    await(store->insertOrMerge(third));
    EXPECT_EQ(count(QStringLiteral("memory_conflicts")), 1);
    EXPECT_EQ(await(db->query(QStringLiteral("memory_conflicts"))).first().value("version_b").toString(),
        jsonDump(third.toJson()));
}

TEST_F(MemoryStoreTest, ConvergedVersionFollowsTheRuleInBothDirections)
{
    const ImportantMemory base = make(QStringLiteral("base"), 0.5);
    const auto at = [](qint64 offset) { return QDateTime::fromMSecsSinceEpoch(kStart + offset, Qt::UTC); };
    // The two edits start from the same base and know nothing of each other, which makes them
    // concurrent in the cases below.
    const ImportantMemory editA = base.edit(QStringLiteral("dev-a"), { .newSummary = QStringLiteral("A") });
    const ImportantMemory editB = base.edit(QStringLiteral("dev-b"), { .newSummary = QStringLiteral("B") });
    // A deletion is itself an edit that sets the deleted flag, so it advances the given device's
    // counter and keeps the summary it deleted.
    const auto gone = [](const ImportantMemory& m, const char* device) {
        return m.edit(QString::fromLatin1(device), { .newDeleted = true });
    };
    // Found again by an extraction, as the chat's and the batch's extraction store it.
    const auto foundAgain = [](const ImportantMemory& m, const char* device) {
        return m.edit(QString::fromLatin1(device), { .newReextractCount = m.reextractCount() + 1 });
    };
    // The same version as an earlier build stored it, without telling edits from uses.
    const auto earlierBuild = [](const ImportantMemory& m) {
        Json map = m.toJson();
        // Without this key the model has only the version vector to go by, and the writer's
        // counter in it has to count as an edit.
        map.erase("edit_vector");
        return ImportantMemory::fromJson(map);
    };
    struct Case {
        const char* name;
        ImportantMemory a;
        ImportantMemory b;
        QString expectedSummary;
        bool expectedDeleted = false;
    };
    // Edits are weighed before uses. With two edits the device id decides: A was used at 9,000 ms
    // and B at 5,000, yet B stands because "dev-b" sorts after "dev-a". The use time matters
    // between two uses, where 9,000 beats 5,000. A deletion yields only to an edit it had not
    // seen, so a use or a re-extraction does not save the memory.
    const Case cases[] = {
        // What the deletion never saw stays: B's edit, whatever the times.
        { "an edit the deletion never saw wins over it", gone(editA, "dev-a"),
            editB.copyWith({ .lastUsedAt = at(99'000) }), QStringLiteral("B") },
        // A use is no edit: the deletion had seen the version used.
        { "a deletion wins over a later use", gone(editA, "dev-a"),
            editA.markUsed(QStringLiteral("dev-b")).copyWith({ .lastUsedAt = at(99'000) }),
            QStringLiteral("A"), true },
        { "a deletion wins over the creator's own later use", gone(base, "dev-b"),
            base.markUsed(kDevice).copyWith({ .lastUsedAt = at(99'000) }), QStringLiteral("base"), true },
        { "a deletion wins over a re-extraction it never saw", gone(base, "dev-b"), foundAgain(base, "dev-z"),
            QStringLiteral("base"), true },
        { "an edit wins over a re-extraction by a larger device id", editA, foundAgain(base, "dev-z"),
            QStringLiteral("A") },
        { "an edit wins over a later use", editA,
            base.markUsed(QStringLiteral("dev-z")).copyWith({ .lastUsedAt = at(99'000) }),
            QStringLiteral("A") },
        { "a row of an earlier build: its writer's counter is an edit", gone(base, "dev-b"),
            earlierBuild(editA), QStringLiteral("A") },
        { "of two uses the later one",
            base.markUsed(QStringLiteral("dev-a")).copyWith({ .lastUsedAt = at(5'000) }),
            base.markUsed(QStringLiteral("dev-b")).copyWith({ .lastUsedAt = at(9'000) }),
            QStringLiteral("base") },
        { "of two edits the larger device id's", editA.copyWith({ .lastUsedAt = at(9'000) }),
            editB.copyWith({ .lastUsedAt = at(5'000) }), QStringLiteral("B") },
        { "equal times: the larger device id wins", editA, editB, QStringLiteral("B") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each device calls this with its own version first, so both argument orders must give the
        // same JSON, or two devices would settle on different rows.
        const ImportantMemory one = SqliteImportantMemoryStore::convergedVersion(c.a, c.b);
        const ImportantMemory other = SqliteImportantMemoryStore::convergedVersion(c.b, c.a);
        EXPECT_EQ(one.summary(), c.expectedSummary);
        EXPECT_EQ(one.deleted(), c.expectedDeleted);
        EXPECT_EQ(jsonDump(one.toJson()), jsonDump(other.toJson()));
        // The result must come strictly after both inputs. Were it merely equal to one of them, a
        // device holding that input would skip the settled version.
        EXPECT_EQ(one.versionVector().compare(c.a.versionVector()), ClockRelation::after);
        EXPECT_EQ(one.versionVector().compare(c.b.versionVector()), ClockRelation::after);
        // The uses of both are kept, whichever version's words stand.
        EXPECT_EQ(one.reextractCount(), std::max(c.a.reextractCount(), c.b.reextractCount()));
    }
}

// A deletion that gave way to an edit it never saw leaves no edit of its own in the version kept:
// the words kept are the edit's, so a later deletion that saw that edit takes the point.
TEST_F(MemoryStoreTest, ADeletionThatLostCountsAsNoEditAfterwards)
{
    const ImportantMemory base = make(QStringLiteral("base"), 0.5);
    const ImportantMemory deletedOnA
        = base.edit(QStringLiteral("dev-a"), { .newSummary = QStringLiteral("A") })
              .edit(QStringLiteral("dev-a"), { .newDeleted = true });
    const ImportantMemory editB = base.edit(QStringLiteral("dev-b"), { .newSummary = QStringLiteral("B") });
    const ImportantMemory keptOnA = SqliteImportantMemoryStore::convergedVersion(deletedOnA, editB);
    ASSERT_FALSE(keptOnA.deleted());
    ASSERT_EQ(keptOnA.summary(), QStringLiteral("B"));
    // B deletes its own edit before hearing of A's merge.
    const ImportantMemory deletedOnB = editB.edit(QStringLiteral("dev-b"), { .newDeleted = true });
    // deletedOnB never saw dev-a's writes. If keptOnA still counted them as edits, it would look
    // like an edit the deletion had missed and would win. The words kept are B's, which this
    // deletion did see, so it wins in either order.
    for (const auto& [x, y] : { std::pair { keptOnA, deletedOnB }, std::pair { deletedOnB, keptOnA } })
        EXPECT_TRUE(SqliteImportantMemoryStore::convergedVersion(x, y).deleted());
}

TEST_F(MemoryStoreTest, TwoDevicesExchangingConcurrentEditsEndWithTheSameRow)
{
    // A second file with a store under its own device id plays the other device. Both share the
    // process's clock.
    auto otherDb = openDb(QStringLiteral("b.db"));
    auto other = await(SqliteImportantMemoryStore::open(otherDb, QStringLiteral("dev-remote")));
    const ImportantMemory base = make(QStringLiteral("shared"), 0.5);
    await(store->insertOrMerge(base));
    await(other->insertOrMerge(base));

    // Each device changes the memory without seeing the other's change.
    const ImportantMemory here = base.edit(kDevice, { .newSummary = QStringLiteral("edited here") });
    await(store->insertOrMerge(here));
    clock->advanceMs(1000);
    const ImportantMemory there = base.markUsed(QStringLiteral("dev-remote"));
    await(other->insertOrMerge(there));
    await(other->deleteMemory(base.id()));
    // deleteMemory makes the deleted version inside the store, so the version to send has to be
    // read back from the row.
    const ImportantMemory thereNow
        = ImportantMemory::fromRow(await(otherDb->query(QStringLiteral("important_memories"))).first());

    EXPECT_FALSE(await(store->insertOrMerge(thereNow)).updated());
    // Sends the edit as it was before the first merge, not the merged row, as when two devices
    // send at the same time. Each side therefore settles the conflict by itself.
    EXPECT_FALSE(await(other->insertOrMerge(here)).updated());

    const auto rowOf = [](const std::shared_ptr<Database>& d) {
        return await(d->query(QStringLiteral("important_memories"))).first();
    };
    // Compares whole rows, column by column, so the vectors and times must agree too and not just
    // the words. Each database holds this one memory, which is why first() is enough.
    EXPECT_EQ(rowOf(db), rowOf(otherDb));
    // The deletion there never saw the edit here: the edit stays on both.
    EXPECT_FALSE(stored(base.id()).deleted());
    EXPECT_EQ(stored(base.id()).summary(), QStringLiteral("edited here"));
    EXPECT_EQ(count(QStringLiteral("memory_conflicts")), 1);

    // The next exchange finds nothing left to merge.
    const ImportantMemory settled = stored(base.id());
    // Both rows now carry the same merged vector, so the settled version is equal to what each
    // side stores and is skipped.
    EXPECT_TRUE(await(other->insertOrMerge(settled)).skipped());
    EXPECT_TRUE(await(store->insertOrMerge(settled)).skipped());
}

TEST_F(MemoryStoreTest, RemovingMarksDeletedWithANewVersionAndAnnouncesOnce)
{
    const ImportantMemory m = make(QStringLiteral("to remove"), 0.5);
    await(store->insertOrMerge(m));
    QSignalSpy changed(store.get(), &ImportantMemoryStore::memoriesChanged);

    await(store->deleteMemory(m.id()));
    const ImportantMemory after = stored(m.id());
    EXPECT_TRUE(after.deleted());
    EXPECT_EQ(after.versionVector().compare(m.versionVector()), ClockRelation::after);
    // Creating the memory counted 1 for this device and removing it counted 2. The same 2 after
    // the repeated removal below shows that no further version was written.
    EXPECT_EQ(after.versionVector().counter(kDevice), 2);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().first().toString(), kConv);

    // Removing again, or an unknown id, changes and announces nothing.
    await(store->deleteMemory(m.id()));
    await(store->deleteMemory(QStringLiteral("no-such-id")));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(stored(m.id()).versionVector().counter(kDevice), 2);

    // The version from before the removal cannot bring the memory back.
    EXPECT_TRUE(await(store->insertOrMerge(m)).skipped());
    EXPECT_TRUE(await(store->readAll(kConv)).isEmpty());
}

TEST_F(MemoryStoreTest, DeleteAllMarksTheConversationsMemoriesAndDropsItsConflicts)
{
    QList<ImportantMemory> mine;
    for (int i = 0; i < 3; ++i) {
        mine << make(QStringLiteral("m%1").arg(i), 0.5, i);
        await(store->insertOrMerge(mine.last()));
    }
    const ImportantMemory elsewhere = make(QStringLiteral("other"), 0.5, 0, kOther);
    await(store->insertOrMerge(elsewhere));
    // One concurrent version in each conversation.
    for (const ImportantMemory& m : { mine[0], elsewhere }) {
        // dev-x's edit comes after the stored version and simply replaces it. The next line edits
        // the original m again, without dev-x's write, so that one is concurrent and files the
        // conflict.
        await(store->insertOrMerge(m.edit(QStringLiteral("dev-x"), { .newSummary = QStringLiteral("x") })));
        await(store->insertOrMerge(m.edit(kDevice, { .newSummary = QStringLiteral("z") })));
    }
    ASSERT_EQ(count(QStringLiteral("memory_conflicts")), 2);

    QSignalSpy changed(store.get(), &ImportantMemoryStore::memoriesChanged);
    QSignalSpy conflicts(store.get(), &ImportantMemoryStore::memoryConflictsChanged);
    // The result is the number of memories newly marked: 3 here, and 0 when the call is repeated
    // below. The three are announced with one signal, not one each.
    EXPECT_EQ(await(store->deleteAll(kConv)), 3);
    EXPECT_EQ(count(QStringLiteral("important_memories"), QStringLiteral("deleted = 1")), 3);
    EXPECT_EQ(count(QStringLiteral("memory_conflicts"), QStringLiteral("conversation_id = 'conv-a'")), 0);
    // The conflict left over is the other conversation's, which the call must not touch.
    EXPECT_EQ(count(QStringLiteral("memory_conflicts")), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(conflicts.size(), 1);
    EXPECT_TRUE(await(store->readAll(kConv)).isEmpty());
    EXPECT_EQ(await(store->readAll(kOther)).size(), 1);
    EXPECT_EQ(await(store->deleteAll(kConv)), 0);
}

TEST_F(MemoryStoreTest, SearchMatchesKeywordsLiterallyInSummaryOrTags)
{
    await(store->insertOrMerge(make(QStringLiteral("喜欢猫"), 0.4)));
    await(store->insertOrMerge(
        make(QStringLiteral("plain"), 0.9, 0, kOther, kDevice, { QStringLiteral("狗") })));
    await(store->insertOrMerge(make(QStringLiteral("100% sure"), 0.3)));
    // A bait for the percent case: if "%" in "0%" worked as a wildcard, this would match along
    // with "100% sure". "axb" does the same for the underscore in "a_b".
    await(store->insertOrMerge(make(QStringLiteral("1000 sure"), 0.3)));
    await(store->insertOrMerge(make(QStringLiteral("a_b"), 0.2)));
    await(store->insertOrMerge(make(QStringLiteral("axb"), 0.2)));
    await(store->insertOrMerge(make(QStringLiteral("c:\\dir"), 0.2)));
    // Holds the keyword and has the highest importance, so it would come first if the search did
    // not leave out deleted memories.
    const ImportantMemory gone = make(QStringLiteral("猫 gone"), 1.0);
    await(store->insertOrMerge(gone));
    await(store->deleteMemory(gone.id()));

    const QStringList both { kConv, kOther };
    struct Case {
        const char* name;
        QStringList keywords;
        QStringList conversations;
        QStringList expected;
    };
    // Keywords are trimmed, and blank ones are dropped, since an empty pattern would match every
    // memory. One matching keyword is enough: "plain" is found by its tag 狗 alone and, at 0.9,
    // comes before "喜欢猫" at 0.4.
    const Case cases[] = {
        { "no keywords", {}, both, {} },
        { "only blanks", { QStringLiteral("  "), QString() }, both, {} },
        { "two keywords, summary or tags, most important first",
            { QStringLiteral(" 猫 "), QStringLiteral("狗") }, both,
            { QStringLiteral("plain"), QStringLiteral("喜欢猫") } },
        { "only the given conversations", { QStringLiteral(" 猫 "), QStringLiteral("狗") }, { kConv },
            { QStringLiteral("喜欢猫") } },
        { "no conversations", { QStringLiteral("猫") }, {}, {} },
        { "percent is literal", { QStringLiteral("0%") }, both, { QStringLiteral("100% sure") } },
        { "underscore is literal", { QStringLiteral("a_b") }, both, { QStringLiteral("a_b") } },
        { "backslash is literal", { QStringLiteral(":\\d") }, both, { QStringLiteral("c:\\dir") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            summaries(await(store->searchAcrossConversations(c.keywords, c.conversations))), c.expected);
    }
}

TEST_F(MemoryStoreTest, SearchYieldsAtMostTwenty)
{
    // Importance rises from 0.00 to 0.24 in the order of storing, so the limit has to be applied
    // after sorting. Cutting to the first twenty stored would end at topic 19 and lose topic 24.
    for (int i = 0; i < 25; ++i)
        await(store->insertOrMerge(make(QStringLiteral("topic %1").arg(i), i / 100.0)));
    const QList<ImportantMemory> found
        = await(store->searchAcrossConversations({ QStringLiteral("topic") }, { kConv }));
    ASSERT_EQ(found.size(), 20);
    EXPECT_EQ(found.first().summary(), QStringLiteral("topic 24"));
}

TEST_F(MemoryStoreTest, WatchReadsAtOnceAndAfterEveryChangeOfItsConversation)
{
    auto watch = store->watchAll(kConv);
    int emitted = 0;
    QObject::connect(watch.get(), &StoreWatch::changed, [&] { ++emitted; });
    // The first emission comes without a change and carries the empty list, so a watcher learns
    // that there is nothing yet.
    ASSERT_TRUE(waitUntil([&] { return emitted == 1; }));
    EXPECT_TRUE(watch->value().isEmpty());

    const ImportantMemory m = make(QStringLiteral("one"), 0.5);
    await(store->insertOrMerge(m));
    ASSERT_TRUE(waitUntil([&] { return emitted == 2; }));
    EXPECT_EQ(summaries(watch->value()), QStringList { QStringLiteral("one") });

    // This insert must not wake the watch. The third emission belongs to the deletion after it,
    // which is why the value is empty by then.
    await(store->insertOrMerge(make(QStringLiteral("other conversation"), 0.5, 0, kOther)));
    await(store->deleteMemory(m.id()));
    ASSERT_TRUE(waitUntil([&] { return emitted == 3; }));
    EXPECT_TRUE(watch->value().isEmpty());
    // Gives a stray emission 50 ms to arrive; checked at once, the count could pass before a late
    // one came in.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(emitted, 3);

    store->dispose();
    // Disposing ends the watches that are open, and one asked for afterwards is still a valid
    // object that is already finished.
    EXPECT_TRUE(watch->isFinished());
    EXPECT_TRUE(store->watchAll(kConv)->isFinished());
}

TEST_F(MemoryStoreTest, AnUnreadableRowIsLeftOutOfListsWatchesAndSearches)
{
    await(store->insertOrMerge(make(QStringLiteral("喜欢咖啡"), 0.9)));
    await(store->insertOrMerge(make(QStringLiteral("咖啡要热的"), 0.5, 10)));
    struct Case {
        const char* name;
        const char* values;
    };
    // Each row spoils one column: tags that are not JSON, a negative counter, and text where a
    // number belongs, which SQLite stores as it is. All three summaries contain the search word,
    // so the search has to drop them when it reads the rows.
    const Case cases[] = {
        { "tags", "('bad1', 'conv-a', '咖啡 bad', 'not json', 0.5, 1, '{}', 'd')" },
        { "vector", "('bad2', 'conv-a', '咖啡 bad', '[]', 0.5, 1, '{\"d\":-1}', 'd')" },
        { "importance", "('bad3', 'conv-a', '咖啡 bad', '[]', 'high', 1, '{}', 'd')" },
    };
    for (const Case& c : cases)
        await(
            db->execute(QStringLiteral("INSERT INTO important_memories (id, conversation_id, summary, tags, "
                                       "importance, created_at, version_vector, device_id) VALUES ")
                + QString::fromUtf8(c.values)));

    auto summaries = [](const QList<ImportantMemory>& list) {
        QStringList out;
        for (const ImportantMemory& m : list)
            out << m.summary();
        return out;
    };
    const QStringList expected { QStringLiteral("喜欢咖啡"), QStringLiteral("咖啡要热的") };
    EXPECT_EQ(summaries(await(store->readAll(kConv))), expected);
    EXPECT_EQ(
        summaries(await(store->searchAcrossConversations({ QStringLiteral("咖啡") }, { kConv }))), expected);
    auto watch = store->watchAll(kConv);
    ASSERT_TRUE(waitUntil([&] { return watch->hasValue(); }));
    // The damaged rows are dropped one by one and do not turn into an error of the watch, which
    // still delivers the two good memories.
    EXPECT_FALSE(watch->lastError().has_value());
    EXPECT_EQ(summaries(watch->value()), expected);
}

// A sync merges every memory of the other device; one damaged row here must not fail each
// merge for good. The version arriving for it is passed over with a warning, the row stays
// as it is, and the memories after it merge.
TEST_F(MemoryStoreTest, AMergeMeetingAnUnreadableStoredRowSkipsItAndGoesOn)
{
    await(db->execute(QStringLiteral("INSERT INTO important_memories (id, conversation_id, summary, tags, "
                                     "importance, created_at, version_vector, device_id) VALUES "
                                     "('bad', 'conv-a', 'damaged', '[]', 0.5, 1, '{not json', 'd')")));
    // create takes no id, so the fields are copied and the id replaced to make the arriving
    // version meet the damaged row.
    ImportantMemory::Fields sameId = make(QStringLiteral("arriving"), 0.5).fields();
    sameId.id = QStringLiteral("bad");
    const MergeResult result = await(store->insertOrMerge(ImportantMemory(sameId)));
    EXPECT_TRUE(result.skipped());
    EXPECT_EQ(
        count(QStringLiteral("important_memories"), QStringLiteral("id = 'bad' AND summary = 'damaged'")), 1);
    // No conflict is filed either: with an unreadable vector the stored row cannot be compared, so
    // it does not count as concurrent.
    EXPECT_EQ(count(QStringLiteral("memory_conflicts")), 0);
    EXPECT_TRUE(await(store->insertOrMerge(make(QStringLiteral("next"), 0.5))).inserted());
}

// Stands outside the fixture because SetUp would open the store first, and here the older table
// has to exist before that.
TEST(MemoryStoreOpenTest, AddsTheColumnsAnOlderTableLacks)
{
    auto db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("old.db"))));
    // This table has reextract_count but neither locked nor last_used_at, so opening must check
    // each column by itself and add just the ones that are absent.
    await(db->execute(QStringLiteral(
        "CREATE TABLE important_memories (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, summary TEXT "
        "NOT "
        "NULL, tags TEXT NOT NULL, importance REAL NOT NULL, created_at INTEGER NOT NULL, version_vector "
        "TEXT NOT "
        "NULL, device_id TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, scope TEXT NOT NULL DEFAULT "
        "'personal', scope_key TEXT NOT NULL DEFAULT '', reextract_count INTEGER NOT NULL DEFAULT 0)")));
    await(db->execute(QStringLiteral("INSERT INTO important_memories (id, conversation_id, summary, tags, "
                                     "importance, created_at, version_vector, device_id) "
                                     "VALUES ('m1', 'conv-a', 'kept', '[]', 0.5, 1000, '{\"d\":1}', 'd')")));

    auto store = await(SqliteImportantMemoryStore::open(db, kDevice));
    QStringList names;
    for (const SqlRow& row : await(db->tableInfo(QStringLiteral("important_memories"))))
        names << row.value("name").toString();
    EXPECT_TRUE(names.contains("locked"));
    EXPECT_TRUE(names.contains("last_used_at"));
    // SQLite refuses to add a column that already exists, so open has to look before adding; the
    // column is still there once.
    EXPECT_EQ(names.count("reextract_count"), 1);
    // The conflicts table was not in this database at all, so opening also creates it, with its
    // six columns.
    EXPECT_EQ(await(db->tableInfo(QStringLiteral("memory_conflicts"))).size(), 6);

    const QList<ImportantMemory> read = await(store->readAll(QStringLiteral("conv-a")));
    ASSERT_EQ(read.size(), 1);
    // The row written before the columns existed must stay readable: it counts as not locked, and
    // its last use has no value instead of a zero time.
    EXPECT_FALSE(read.first().locked());
    EXPECT_FALSE(read.first().lastUsedAt().has_value());
}

} // namespace
