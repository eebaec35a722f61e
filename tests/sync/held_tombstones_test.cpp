#include "base/clock.h"
#include "core/database_writes.h"
#include "data/deletion_log/held_tombstones.h"
#include "data/deletion_log/killer_file.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "sync/backup_table_copy.h"
#include "sync/sync_device.h"
#include "sync/winning_overwrite.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>

// A deletion is durable in the commit that removes its rows: its tombstones are held in the
// database in that same transaction, so a process that dies at any point after the commit (a
// crash, a forced kill, a power cut) finds them at its next start, before the deletion log ever
// reached the preferences file. Once the saved log holds them, the held rows go; no copy of the
// database brings them anywhere else.
namespace {

QStringList addConversations(SyncDevice& device, int count, bool withExchange)
{
    QStringList ids;
    QList<ChatMessage> exchanges;
    for (int i = 0; i < count; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids << id;
        await(device.conversations->upsert(Conversation::create(id, QStringLiteral("会话 %1").arg(i))));
        if (!withExchange)
            continue;
        for (const MessageRole role : { MessageRole::user, MessageRole::assistant })
            exchanges << ChatMessage::create(QStringLiteral("内容 %1").arg(i), id, device.id, role);
    }
    if (!exchanges.isEmpty())
        await(device.messages->insertOrMergeAll(exchanges));
    return ids;
}

QStringList messageIdsOf(SyncDevice& device, const QString& conversation)
{
    QStringList ids;
    for (const SqlRow& row : await(device.db->rawQuery(
             QStringLiteral("SELECT id FROM chat_messages WHERE conversation_id = ? ORDER BY rowid"),
             { conversation })))
        ids << row.value(QStringLiteral("id")).toString();
    return ids;
}

// Copies the files of a data root as they lie on disk now: what a process that dies at this
// moment leaves behind.
void copyAsLeft(const QString& from, const QString& to)
{
    QDir().mkpath(to + QStringLiteral("/databases"));
    for (const QString& name : { QStringLiteral("/preferences.json"),
             QStringLiteral("/databases/morrowick.db"), QStringLiteral("/databases/morrowick.db-wal") }) {
        QFile::remove(to + name);
        if (QFile::exists(from + name)) {
            ASSERT_TRUE(QFile::copy(from + name, to + name)) << name.toStdString();
        }
    }
}

struct Deletion {
    // What was deleted: the identity keys of the tombstones it records.
    QStringList keys;
    // The table whose committed write is the moment the process dies.
    QString table;
    std::function<void()> run;
};

// One way the app deletes, on a device holding conversations with an exchange each.
struct CrashCase {
    const char* name;
    std::function<Deletion(SyncDevice&, const QStringList& conversations)> prepare;
};

QStringList conversationKeys(const QStringList& ids)
{
    QStringList keys;
    for (const QString& id : ids)
        keys << QStringLiteral("c|") + id;
    return keys;
}

const CrashCase kCrashCases[] = {
    { "single",
        [](SyncDevice& d, const QStringList& ids) {
            return Deletion { conversationKeys(ids.mid(0, 1)), QStringLiteral("conversations"),
                [&d, id = ids.first()] { await(d.conversations->deleteConversation(id)); } };
        } },
    { "batch",
        [](SyncDevice& d, const QStringList& ids) {
            return Deletion { conversationKeys(ids), QStringLiteral("conversations"),
                [&d, ids] { await(d.conversations->deleteConversations(ids)); } };
        } },
    { "empty_cleanup",
        [](SyncDevice& d, const QStringList&) {
            const QString id = QStringLiteral("empty-0f5c2d9e-4b8a-4c3e-9a71");
            await(d.conversations->upsert(Conversation::create(id, QStringLiteral("新对话"))));
            return Deletion { conversationKeys({ id }), QStringLiteral("conversations"),
                [&d, id] { EXPECT_TRUE(await(d.conversations->deleteWhenEmpty(id))); } };
        } },
    { "replay",
        [](SyncDevice& d, const QStringList& ids) {
            // Another device's tombstones, as a merge replays them.
            QList<KillerRecord> tombstones;
            for (const QString& id : ids.mid(0, 3))
                tombstones << KillerRecord(
                    QStringLiteral("conversation"), id, std::nullopt, Clock::instance().nowMs() + 1000);
            return Deletion { conversationKeys(ids.mid(0, 3)), QStringLiteral("conversations"),
                [&d, tombstones] { await(d.conversations->deleteEachAsSeen(tombstones)); } };
        } },
    { "message",
        [](SyncDevice& d, const QStringList& ids) {
            const QString message = messageIdsOf(d, ids.first()).first();
            return Deletion { { QStringLiteral("m|%1|%2").arg(ids.first(), message) },
                QStringLiteral("chat_messages"), [&d, id = ids.first(), message] {
                    EXPECT_TRUE(await(d.messages->deleteSingle(id, message, d.id)));
                } };
        } },
    { "recall",
        [](SyncDevice& d, const QStringList& ids) {
            const QStringList messages = messageIdsOf(d, ids.first());
            QStringList keys;
            for (const QString& message : messages)
                keys << QStringLiteral("m|%1|%2").arg(ids.first(), message);
            return Deletion { keys, QStringLiteral("chat_messages"),
                [&d, id = ids.first(), first = messages.first()] {
                    EXPECT_EQ(await(d.messages->retractFrom(id, first, d.id)), 2);
                } };
        } },
};

class CrashRightAfterTheCommit : public ::testing::TestWithParam<CrashCase> { };

// The process dies the moment the deletion's commit is announced, before the deleting coroutine
// resumes: the preferences file holds the log as it was before. Started again on what it left,
// the device's log holds every tombstone of the deletion, saved, and no held row is left.
TEST_P(CrashRightAfterTheCommit, TheNextStartRecordsEveryTombstone)
{
    const CrashCase& c = GetParam();
    const QString home = TestHomeListener::home();
    const QString root = home + QStringLiteral("/a");
    const QString left = home + QStringLiteral("/left");
    QStringList keys;
    {
        auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
        const QStringList ids = addConversations(*a, 20, true);
        const Deletion deletion = c.prepare(*a, ids);
        keys = deletion.keys;
        bool copied = false;
        QObject context;
        QObject::connect(a->db->writes(), &DatabaseWrites::written, &context, [&](const WrittenRows& rows) {
            if (copied || !rows.touches(deletion.table))
                return;
            copied = true;
            copyAsLeft(root, left);
        });
        deletion.run();
        ASSERT_TRUE(copied);
    }

    auto again = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), left);
    QStringList logged;
    for (const KillerRecord& record : again->log->current().records())
        logged << record.identityKey();
    for (const QString& key : keys)
        EXPECT_TRUE(logged.contains(key)) << key.toStdString();
    // Saved, not only in memory; and the rows that held them are gone.
    const KillerFile stored = await(KillerFile::load(again->prefs));
    EXPECT_EQ(stored.size(), again->log->current().size());
    EXPECT_EQ(again->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
}

INSTANTIATE_TEST_SUITE_P(Deletions, CrashRightAfterTheCommit, ::testing::ValuesIn(kCrashCases),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// Each deletion's held rows go once the saved log holds its tombstones; a deletion the quit saved
// leaves them to the next start, which takes them in without changing the log.
TEST(HeldTombstones, RowsGoOnceTheSavedLogHoldsThem)
{
    const QString root = TestHomeListener::home() + QStringLiteral("/a");
    {
        auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
        const QStringList ids = addConversations(*a, 5, true);
        await(a->conversations->deleteConversations(ids.mid(0, 2)));
        EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
        EXPECT_EQ(await(KillerFile::load(a->prefs)).size(), 2);

        // The window closes while the next deletion's coroutine has not resumed.
        auto deleting = a->conversations->deleteConversation(ids.last());
        a->log->saveUnsaved();
        a->prefs->flushPending();
        await(std::move(deleting));
    }
    auto again = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
    EXPECT_EQ(again->log->current().size(), 3);
    EXPECT_EQ(again->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
}

// Every form a row of held tombstones may take, as the next start reads it: a deletion's set
// (one compressed row, also with a tombstone in it that cannot be read), one tombstone as text
// (rows written one per tombstone), and rows that cannot be read at all (which must not be
// unpacked past any set's size). What can be read reaches the saved log; every row goes.
TEST(HeldTombstones, EachFormOfARowIsTakenInAndGoes)
{
    struct Row {
        const char* name;
        QVariant stored;
        QStringList keys;
    };
    QByteArray huge = qCompress(QByteArray("[]"));
    huge[0] = huge[1] = huge[2] = huge[3] = char(0xFF);
    const QString at = QString::number(Clock::instance().nowMs());
    const Row rows[] = {
        { "set_with_an_unreadable_tombstone",
            qCompress(QStringLiteral(
                          R"([{"kind":"message","conversationId":"c-set","messageId":"m-1","deletedAt":%1},)"
                          R"({"kind":5},{"kind":"message","conversationId":"c-set","messageId":"m-2",)"
                          R"("deletedAt":%1,"seen":{"vector":{"d":2}}}])")
                          .arg(at)
                          .toUtf8(),
                1),
            { "m|c-set|m-1", "m|c-set|m-2" } },
        { "one_tombstone_as_text",
            QStringLiteral(R"({"kind":"conversation","conversationId":"c-text","deletedAt":%1})").arg(at),
            { "c|c-text" } },
        { "not_json", QStringLiteral("not json"), {} },
        { "not_compressed", QByteArray("\x00\x00\x00\x10garbage", 11), {} },
        { "claims_a_huge_size", huge, {} },
        { "too_short", QByteArray("\x01", 1), {} },
        { "empty_set", qCompress(QByteArray("[]")), {} },
    };
    const QString root = TestHomeListener::home() + QStringLiteral("/a");
    QStringList expected;
    {
        auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
        for (const Row& row : rows)
            await(a->db->run([stored = row.stored](SqlExecutor& sql) {
                sql.execute(QStringLiteral("INSERT INTO held_tombstones (record) VALUES (?)"), { stored });
            }));
        // A deletion's own set: one row, read back as it was held.
        std::vector<KillerRecord> set
            = { KillerRecord::conversation(QStringLiteral("c-held"), SeenWrites(VectorClock(), 3))
                      .withDeviceId(a->id),
                  KillerRecord::message(QStringLiteral("c-held"), QStringLiteral("m-held")) };
        const std::vector<HeldTombstones::Held> held
            = await(a->db->run([set](SqlExecutor& sql) { return HeldTombstones::hold(sql, set); }));
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held.front().records, set);

        const std::vector<HeldTombstones::Held> read = await(a->db->run(&HeldTombstones::readAll));
        ASSERT_EQ(read.size(), std::size(rows) + 1);
        for (size_t i = 0; i < std::size(rows); ++i) {
            QStringList keys;
            for (const KillerRecord& record : read[i].records)
                keys << record.identityKey();
            EXPECT_EQ(keys, rows[i].keys) << rows[i].name;
            expected << rows[i].keys;
        }
        EXPECT_EQ(read.back().id, held.front().id);
        EXPECT_EQ(read.back().records, set);
        for (const KillerRecord& record : set)
            expected << record.identityKey();
    }
    auto again = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
    const KillerFile saved = await(KillerFile::load(again->prefs));
    QStringList logged;
    for (const KillerRecord& record : saved.records())
        logged << record.identityKey();
    for (const QString& key : expected)
        EXPECT_TRUE(logged.contains(key)) << key.toStdString();
    EXPECT_EQ(again->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
}

// Clearing the log by hand clears what deletions still held too: the next start does not bring
// those tombstones back.
TEST(HeldTombstones, ClearingTheLogLetsGoOfHeldRows)
{
    const QString root = TestHomeListener::home() + QStringLiteral("/a");
    {
        auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
        const QStringList ids = addConversations(*a, 2, false);
        // Held, as a deletion whose log save has not come yet.
        std::vector<HeldTombstones::Held> held = await(a->db->run([ids](SqlExecutor& sql) {
            return HeldTombstones::hold(sql, { KillerRecord::conversation(ids.first()) });
        }));
        await(a->log->recordHeld(held));
        await(a->log->clearLocal());
        EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
    }
    auto again = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
    EXPECT_TRUE(again->log->current().isEmpty());
}

// The cloud's "local wins": the conversations only the bucket held go as this device's
// deletions, held in the database in the transaction that puts this device's data in place, so
// a process that dies before the log is saved still records them at its next start.
TEST(HeldTombstones, ALocalWinsOverwriteHoldsWhatOnlyTheBucketHeld)
{
    const QString home = TestHomeListener::home();
    auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), home + QStringLiteral("/a"));
    auto b = SyncDevice::open(QStringLiteral("dev-mj8k2r7c4zd"), home + QStringLiteral("/b"));
    const QStringList mine = addConversations(*a, 2, true);
    const QStringList onlyThere = addConversations(*b, 2, true);
    WinningOverwrite::Inputs in;
    in.heldPath = b->writeSnapshot();
    in.ownLog = a->log->current();
    in.ownCopyPath = home + QStringLiteral("/own-copy.db");
    in.deviceId = a->id;
    in.atMs = Clock::instance().nowMs();
    const std::vector<HeldTombstones::Held> departing
        = await(a->db->run([in](SqlExecutor& sql) { return WinningOverwrite::settle(sql, in); }));

    QStringList went;
    for (const HeldTombstones::Held& entry : departing)
        for (const KillerRecord& record : entry.records)
            went << record.conversationId();
    went.sort();
    QStringList expected = onlyThere;
    expected.sort();
    EXPECT_EQ(went, expected);
    QStringList held;
    for (const HeldTombstones::Held& entry : await(a->db->run(&HeldTombstones::readAll)))
        for (const KillerRecord& record : entry.records)
            held << record.conversationId();
    held.sort();
    EXPECT_EQ(held, expected);

    await(a->log->recordHeld(departing));
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
    for (const QString& id : onlyThere)
        EXPECT_TRUE(std::any_of(a->log->current().records().begin(), a->log->current().records().end(),
            [&](const KillerRecord& r) { return r.conversationId() == id; }))
            << id.toStdString();
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM conversations")), mine.size());
}

// Every carrier of a database file to a device: a restored backup, a full-data package, a
// peer's overwrite, the bucket's snapshot restored. The file's held rows are never taken; the
// live ones go only with a log the restore replaces (which then holds what it keeps of them),
// and stay when the device's log goes on.
struct CarrierCase {
    const char* name;
    std::function<RestoredDeletionLog()> log;
    bool asNewWrite;
    // Whether this device's held tombstone ends in its log after the restore.
    bool keptInLog;
};

const CarrierCase kCarriers[] = {
    { "own_backup", [] { return RestoredDeletionLog::forBackupFile(); }, false, false },
    { "package", [] { return RestoredDeletionLog::fromIncoming(QStringLiteral("[]")); }, true, true },
    { "peer_overwrite", [] { return RestoredDeletionLog::fromIncoming(QStringLiteral("[]")); }, false,
        false },
    { "without_log", [] { return RestoredDeletionLog::keepLocal(); }, false, true },
    { "backup_sheet", [] { return RestoredDeletionLog::keepLocal(); }, true, true },
};

class HeldTombstonesCarriers : public ::testing::TestWithParam<CarrierCase> { };

TEST_P(HeldTombstonesCarriers, AFileNeverBringsHeldRowsAndTheLiveOnesFollowTheLog)
{
    const CarrierCase& c = GetParam();
    const QString home = TestHomeListener::home();
    auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), home + QStringLiteral("/a"));
    const QStringList ids = addConversations(*a, 3, true);
    // The file carries a held row of its own, as a copy taken while a deletion was held would.
    const QString foreign = QStringLiteral("foreign-0f5c2d9e-4b8a-4c3e-9a71");
    await(a->db->run(
        [foreign](SqlExecutor& sql) { HeldTombstones::hold(sql, { KillerRecord::conversation(foreign) }); }));
    const QString file = a->writeSnapshot();
    await(a->db->run([](SqlExecutor& sql) { HeldTombstones::releaseAll(sql); }));
    // This device's deletion, committed with its tombstone held and not yet in the log.
    await(a->db->run([id = ids.last()](SqlExecutor& sql) {
        HeldTombstones::hold(sql, { KillerRecord::conversation(id) });
    }));

    BackupService backups(a->db, a->prefs, QStringLiteral("PC"), a->lock,
        std::make_shared<PlatformDbSnapshotAdapter>(), a->log.get(), a->id);
    await(backups.restore(file, false, c.log(), c.asNewWrite));

    QStringList held;
    for (const HeldTombstones::Held& entry : await(a->db->run(&HeldTombstones::readAll)))
        for (const KillerRecord& record : entry.records)
            held << record.conversationId();
    EXPECT_FALSE(held.contains(foreign));
    const auto logged = [&](const QString& id) {
        return std::any_of(a->log->current().records().begin(), a->log->current().records().end(),
            [&](const KillerRecord& r) { return r.conversationId() == id; });
    };
    EXPECT_FALSE(logged(foreign));
    // Kept: still held for the log that goes on, or already in the staged one.
    EXPECT_EQ(held.contains(ids.last()) || logged(ids.last()), c.keptInLog);
}

INSTANTIATE_TEST_SUITE_P(Restores, HeldTombstonesCarriers, ::testing::ValuesIn(kCarriers),
    [](const ::testing::TestParamInfo<CarrierCase>& info) { return std::string(info.param.name); });

} // namespace

// A held tombstone that the log lets go for room, by the rule every tombstone goes by (message
// tombstones first), is let go of in the database too: recorded again at every start, it would
// only be dropped again, and the held rows would pile up.
TEST(HeldTombstones, OneTheLogDropsForRoomIsNotHeldOn)
{
    const QString root = TestHomeListener::home() + QStringLiteral("/a");
    auto a = SyncDevice::open(QStringLiteral("dev-mj8k2q1x9ab"), root);
    std::vector<KillerRecord> filling;
    for (int i = 0; filling.size() * 60 < size_t(KillerFile::kMaxBytes); ++i)
        filling.push_back(
            KillerRecord::conversation(QStringLiteral("filled-%1").arg(i, 6, 10, QLatin1Char('0'))));
    await(a->log->recordAll(std::move(filling)));
    const QStringList ids = addConversations(*a, 1, true);
    const QString message = messageIdsOf(*a, ids.first()).first();
    std::vector<HeldTombstones::Held> held = await(a->db->run([&](SqlExecutor& sql) {
        return HeldTombstones::hold(sql, { KillerRecord::message(ids.first(), message) });
    }));
    await(a->log->recordHeld(held));
    const QString key = KillerRecord::message(ids.first(), message).identityKey();
    for (const KillerRecord& record : a->log->current().records())
        ASSERT_NE(record.identityKey(), key) << "the log was to drop it for room";
    EXPECT_EQ(a->count(QStringLiteral("SELECT COUNT(*) FROM held_tombstones")), 0);
}
