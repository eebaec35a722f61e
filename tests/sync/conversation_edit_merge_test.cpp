// Renames, pins and member changes keep a conversation's update time (the list stays in its
// order), so merges settle them by an edit stamp of their own: what the user changed on one
// device reaches the other and is never undone by an older copy, while older snapshots and
// backups, which have no stamp, merge and restore as before.

#include "base/clock.h"
#include "core/database.h"
#include "data/models/conversation.h"
#include "support/test_home.h"
#include "sync/backup_table_copy.h"
#include "sync/sync_device.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

QDateTime editAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The conversations table as builds before the edit stamp created it.
const QString kUnstampedConversations = QStringLiteral(
    "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL, is_group INTEGER NOT NULL DEFAULT 0, member_ids TEXT NOT NULL DEFAULT "
    "'[]', pinned INTEGER NOT NULL DEFAULT 0)");

class ConversationEditMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(clock);
        const QDir home(TestHomeListener::home());
        a = SyncDevice::open(QStringLiteral("a"), home.filePath(QStringLiteral("a")));
        b = SyncDevice::open(QStringLiteral("b"), home.filePath(QStringLiteral("b")));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // `from`'s snapshot merged into `into`.
    static MergeReport sync(SyncDevice& from, SyncDevice& into)
    {
        return await(into.merger->mergeFromSnapshot(from.writeSnapshot()));
    }

    static Conversation stored(SyncDevice& device, const QString& id)
    {
        const std::optional<Conversation> found = await(device.conversations->get(id));
        if (!found)
            throw std::runtime_error("conversation missing");
        return *found;
    }

    // The user's rename or pin, as the conversation list makes it, at `ms`.
    void userEdit(SyncDevice& device, const QString& id, qint64 ms, const Conversation::Changes& changes)
    {
        clock->setMs(ms);
        await(device.conversations->upsert(stored(device, id).edit(changes)));
    }

    // A new message: the conversation's update time moves, nothing else.
    void newMessageAt(SyncDevice& device, const QString& id, qint64 ms)
    {
        clock->setMs(ms);
        await(device.conversations->touch(id));
    }

    QStringList listOrder(SyncDevice& device)
    {
        QStringList ids;
        for (const Conversation& c : await(device.conversations->watchAllStreamSource()))
            ids << c.id();
        return ids;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000);
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

TEST_F(ConversationEditMergeTest, ARenameAndAPinReachThePeerAndOutliveItsLaterMessages)
{
    await(a->conversations->upsert(Conversation::create(QStringLiteral("c"), QStringLiteral("旧标题"))));
    clock->setMs(1'500);
    await(a->conversations->upsert(Conversation::create(QStringLiteral("other"), QStringLiteral("另一个"))));
    ASSERT_FALSE(sync(*a, *b).error);

    userEdit(*a, QStringLiteral("c"), 2'000, { .title = QStringLiteral("新标题") });
    userEdit(*a, QStringLiteral("c"), 2'100, { .pinned = true });
    EXPECT_EQ(stored(*a, QStringLiteral("c")).updatedAt(), editAt(1'000)) << "the list keeps its order";
    // B chats on in the conversation before it hears of the rename.
    newMessageAt(*b, QStringLiteral("c"), 3'000);

    MergeReport report = sync(*a, *b);
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.conversationsUpserted, 1);
    Conversation onB = stored(*b, QStringLiteral("c"));
    EXPECT_EQ(onB.title(), QStringLiteral("新标题"));
    EXPECT_TRUE(onB.pinned());
    EXPECT_EQ(onB.updatedAt(), editAt(3'000)) << "B's own later message still dates the row";

    // B's copy, changed since by its message, goes back to A: A keeps its edits and takes the time.
    report = sync(*b, *a);
    EXPECT_FALSE(report.error);
    Conversation onA = stored(*a, QStringLiteral("c"));
    EXPECT_EQ(onA.title(), QStringLiteral("新标题"));
    EXPECT_TRUE(onA.pinned());
    EXPECT_EQ(onA.updatedAt(), editAt(3'000));

    // Unpinned on B, with a clock behind A's stamp: the edit still outdates the one it was made on.
    userEdit(*b, QStringLiteral("c"), 500, { .pinned = false });
    ASSERT_FALSE(sync(*b, *a).error);
    onA = stored(*a, QStringLiteral("c"));
    EXPECT_FALSE(onA.pinned());
    EXPECT_EQ(onA.title(), QStringLiteral("新标题"));
    EXPECT_EQ(onA.updatedAt(), editAt(3'000));
    EXPECT_EQ(listOrder(*a), QStringList({ "c", "other" })) << "most recently updated first";

    // Settled: the same copies again write nothing on either side.
    EXPECT_EQ(sync(*a, *b).conversationsUpserted, 0);
    EXPECT_EQ(sync(*b, *a).conversationsUpserted, 0);
    EXPECT_EQ(stored(*a, QStringLiteral("c")).fields().editedAt, stored(*b, QStringLiteral("c")).editedAt());
}

// Every pairing of stamps and update times, each case its own conversation, in one merge of B
// into A. A's rows are titled "a" and unpinned, B's "b" and pinned: title and pin travel together.
TEST_F(ConversationEditMergeTest, EachSideKeepsTheLaterOfEachGroup)
{
    struct Case {
        const char* name;
        qint64 aUpdated;
        std::optional<qint64> aEdited;
        qint64 bUpdated;
        std::optional<qint64> bEdited;
        const char* title;
        qint64 updated;
    };
    const Case cases[] = {
        { "no stamps, B later", 5'000, {}, 6'000, {}, "b", 6'000 },
        { "no stamps, same time", 5'000, {}, 5'000, {}, "a", 5'000 },
        { "no stamps, B earlier", 5'000, {}, 4'000, {}, "a", 5'000 },
        { "only B edited, B earlier", 5'000, {}, 4'000, 4'500, "b", 5'000 },
        { "only A edited, B later", 5'000, 4'500, 6'000, {}, "a", 6'000 },
        { "B edited later, B earlier", 5'000, 4'500, 4'000, 4'600, "b", 5'000 },
        { "B edited earlier, B later", 5'000, 4'600, 6'000, 4'500, "a", 6'000 },
        { "same edit, same time", 5'000, 4'500, 5'000, 4'500, "a", 5'000 },
        { "same edit, B later", 5'000, 4'500, 6'000, 4'500, "a", 6'000 },
    };
    int written = 0;
    for (const Case& c : cases) {
        const QString id = QString::fromUtf8(c.name);
        const auto stamp = [](std::optional<qint64> ms) {
            return ms ? std::optional<QDateTime>(editAt(*ms)) : std::nullopt;
        };
        await(a->conversations->upsert(Conversation({ .id = id,
            .title = QStringLiteral("a"),
            .createdAt = editAt(1),
            .updatedAt = editAt(c.aUpdated),
            .editedAt = stamp(c.aEdited) })));
        await(b->conversations->upsert(Conversation({ .id = id,
            .title = QStringLiteral("b"),
            .createdAt = editAt(1),
            .updatedAt = editAt(c.bUpdated),
            .pinned = true,
            .editedAt = stamp(c.bEdited) })));
        const bool writes = QLatin1String(c.title) == QLatin1String("b") || c.updated != c.aUpdated;
        written += writes ? 1 : 0;
    }

    const MergeReport report = sync(*b, *a);
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.conversationsUpserted, written) << "equal times write nothing";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Conversation merged = stored(*a, QString::fromUtf8(c.name));
        EXPECT_EQ(merged.title(), QString::fromLatin1(c.title));
        EXPECT_EQ(merged.pinned(), QLatin1String(c.title) == QLatin1String("b"));
        EXPECT_EQ(merged.updatedAt(), editAt(c.updated));
        EXPECT_EQ(merged.createdAt(), editAt(1));
    }
    EXPECT_EQ(sync(*b, *a).conversationsUpserted, 0) << "a second merge of the same copy changes nothing";
}

// Member changes of a group are edits like a rename; the group flag goes with them.
TEST_F(ConversationEditMergeTest, AddedMembersReachThePeer)
{
    await(a->conversations->upsert(
        Conversation::create(QStringLiteral("g"), QStringLiteral("群"), true, { QStringLiteral("m1") })));
    ASSERT_FALSE(sync(*a, *b).error);
    userEdit(*a, QStringLiteral("g"), 2'000, { .memberIds = QStringList { "m1", "m2" } });
    newMessageAt(*b, QStringLiteral("g"), 3'000);
    ASSERT_FALSE(sync(*a, *b).error);
    ASSERT_FALSE(sync(*b, *a).error);
    for (SyncDevice* device : { a.get(), b.get() }) {
        const Conversation group = stored(*device, QStringLiteral("g"));
        EXPECT_EQ(group.memberIds(), QStringList({ "m1", "m2" })) << device->id.toStdString();
        EXPECT_TRUE(group.isGroup());
        EXPECT_EQ(group.updatedAt(), editAt(3'000));
    }
}

class UnstampedFileTest : public ConversationEditMergeTest {
protected:
    // A database file as a build without edit stamps wrote it, with one conversation row.
    QString unstampedFile(const QString& name, const QString& title, qint64 updatedMs)
    {
        const QString path = a->root + QLatin1Char('/') + name;
        auto db = await(Database::open(path));
        await(db->execute(kUnstampedConversations));
        await(db->execute(
            QStringLiteral(
                "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', ?, 1, ?)"),
            { title, updatedMs }));
        return path;
    }
};

// Snapshots of builds without the stamp merge as they always did: the later update time takes
// the row; only an edit made here, stamped, is no longer undone by them.
TEST_F(UnstampedFileTest, SnapshotsWithoutStampsMergeAsBefore)
{
    await(a->conversations->upsert(Conversation({ .id = QStringLiteral("c"),
        .title = QStringLiteral("本机"),
        .createdAt = editAt(1),
        .updatedAt = editAt(5'000) })));
    MergeReport report = await(a->merger->mergeFromSnapshot(unstampedFile("old-1.db", "旧版本", 6'000)));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.conversationsUpserted, 1);
    EXPECT_EQ(stored(*a, QStringLiteral("c")).title(), QStringLiteral("旧版本"));
    EXPECT_EQ(stored(*a, QStringLiteral("c")).editedAt(), std::nullopt);

    userEdit(*a, QStringLiteral("c"), 6'500, { .title = QStringLiteral("改过") });
    report = await(a->merger->mergeFromSnapshot(unstampedFile("old-2.db", "旧版本", 7'000)));
    EXPECT_FALSE(report.error);
    EXPECT_EQ(stored(*a, QStringLiteral("c")).title(), QStringLiteral("改过"));
    EXPECT_EQ(stored(*a, QStringLiteral("c")).updatedAt(), editAt(7'000));
}

// A damaged stamp in a snapshot only makes its row count as never edited.
TEST_F(UnstampedFileTest, AnUnreadableStampCountsAsNone)
{
    struct Case {
        const char* name;
        QVariant stamp;
    };
    const Case cases[] = {
        { "text", QStringLiteral("tomorrow") },
        { "out of range", QVariant(qint64(9'000'000'000'000'000'000)) },
        { "a blob", QByteArray("\x01\x02", 2) },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("d") + QString::number(n++);
        await(a->conversations->upsert(Conversation({ .id = id,
            .title = QStringLiteral("本机"),
            .createdAt = editAt(1),
            .updatedAt = editAt(5'000),
            .editedAt = editAt(4'000) })));
        const QString path = a->root + QStringLiteral("/damaged-%1.db").arg(n);
        auto db = await(Database::open(path));
        await(db->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
        await(db->execute(QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at, "
                                         "edited_at) VALUES (?, '对端', 1, 6000, ?)"),
            { id, c.stamp }));
        const MergeReport report = await(a->merger->mergeFromSnapshot(path));
        EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
        const Conversation merged = stored(*a, id);
        EXPECT_EQ(merged.title(), QStringLiteral("本机"));
        EXPECT_EQ(merged.updatedAt(), editAt(6'000));
        EXPECT_EQ(merged.editedAt(), editAt(4'000));
    }
}

// Backups go both ways between builds: a file without the stamp restores into a database with
// it (no stamp), and a file with it into a database shaped as before (the stamp is dropped).
TEST_F(UnstampedFileTest, BackupsWithAndWithoutTheStampRestore)
{
    struct Case {
        const char* name;
        bool fileStamped;
        bool liveStamped;
    };
    const Case cases[] = {
        { "older file, this build", false, true },
        { "this build's file, older database", true, false },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        QString file;
        if (c.fileStamped) {
            clock->setMs(2'000);
            await(b->conversations->upsert(Conversation::create(QStringLiteral("c"), QStringLiteral("旧"))
                                               .edit({ .title = QStringLiteral("恢复的标题") })));
            file = b->writeSnapshot();
        } else {
            file = unstampedFile(
                QStringLiteral("old-backup-%1.db").arg(n), QStringLiteral("恢复的标题"), 2'000);
        }
        const QString livePath = a->root + QStringLiteral("/live-%1.db").arg(n);
        auto live = await(Database::open(livePath));
        if (c.liveStamped)
            await(live->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
        else
            await(live->execute(kUnstampedConversations));
        await(live->run([file](SqlExecutor& sql) { BackupTableCopy::restoreFrom(sql, file); }));

        const SqlRows rows = await(live->rawQuery(QStringLiteral("SELECT * FROM conversations")));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().value(QStringLiteral("title")).toString(), QStringLiteral("恢复的标题"));
        EXPECT_EQ(rows.first().contains(QStringLiteral("edited_at")), c.liveStamped);
        const Conversation restored = Conversation::fromRow(rows.first());
        EXPECT_EQ(restored.editedAt(), std::nullopt);
        // Whatever the file, the store opened on it afterwards reads and stamps the row.
        auto store = await(SqliteConversationStore::open(live, nullptr));
        clock->setMs(3'000);
        await(store->upsert(await(store->get(QStringLiteral("c")))->edit({ .pinned = true })));
        EXPECT_EQ(await(store->get(QStringLiteral("c")))->editedAt(), editAt(3'000));
    }
}

} // namespace
