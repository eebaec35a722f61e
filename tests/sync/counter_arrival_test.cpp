#include "core/secret_store.h"
#include "data/deletion_log/restored_deletion_log.h"
#include "data/models/device_counter.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "import/import_orchestrator.h"
#include "platform/aes_gcm_secret_protector.h"
#include "support/test_home.h"
#include "sync/backup_service.h"
#include "sync/full_data_transfer_service.h"
#include "sync/sync_device.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <functional>

// Every way rows of this device come in from elsewhere raises its write counter past them (up
// to the arrival ceiling), none lowers it, and none lets a counter near the largest a clock
// holds pin its next write: so a write made after any of them carries a counter above whatever
// a deletion elsewhere can have seen of this device, in every table.
namespace {

enum class Path {
    merge, // a peer's snapshot merged, or the bucket's (one service for both)
    overwriteReceived, // a peer's overwrite either way, or the bucket's when it wins
    backupRestore, // the backup sheet's restore
    packageImport, // the full-data package
    fileImport, // the app's JSON and text imports, which merge their messages
    logMerge, // a peer's or the bucket's deletion log merged beside their snapshot
};

enum class Carrier { message, memory, summary, sight };

struct ArrivalRow {
    const char* name;
    Path path;
    Carrier carrier;
};

const ArrivalRow kArrivalRows[] = {
    { "merge, message", Path::merge, Carrier::message },
    { "merge, memory point", Path::merge, Carrier::memory },
    { "merge, summary", Path::merge, Carrier::summary },
    { "overwrite received, message", Path::overwriteReceived, Carrier::message },
    { "overwrite received, memory point", Path::overwriteReceived, Carrier::memory },
    { "overwrite received, summary", Path::overwriteReceived, Carrier::summary },
    { "overwrite received, its log's sight", Path::overwriteReceived, Carrier::sight },
    { "backup restore, message", Path::backupRestore, Carrier::message },
    { "backup restore, memory point", Path::backupRestore, Carrier::memory },
    { "backup restore, summary", Path::backupRestore, Carrier::summary },
    { "package import, message", Path::packageImport, Carrier::message },
    { "package import, memory point", Path::packageImport, Carrier::memory },
    { "package import, summary", Path::packageImport, Carrier::summary },
    { "file import, message", Path::fileImport, Carrier::message },
    { "merged log, sight", Path::logMerge, Carrier::sight },
};

// What this device's counter stood at, and what the arriving row carried of it.
struct Story {
    const char* name;
    qint64 before;
    qint64 arriving;
};

const Story kStories[] = {
    { "raised", 2, 5000 },
    { "never lowered", 9000, 5000 },
    { "never pinned", 2, VectorClock::kMaxCounter },
};

const QString kConversation = QStringLiteral("c-arrived");
// A UUID: an import keeps it as the stored id.
const QString kRowId = QStringLiteral("5f0c2a4e-1d3b-4c6a-9e21-7a8b9c0d1e2f");
const QDateTime kAt = QDateTime::fromMSecsSinceEpoch(1767225600000, Qt::UTC);

class CounterArrivalTest : public ::testing::Test {
protected:
    void TearDown() override { DeviceCounter::instance().reset(); }

    // This device, counted as the app counts it, standing at `before`.
    std::unique_ptr<SyncDevice> openHere(const QString& tag, qint64 before)
    {
        auto here = SyncDevice::open(QStringLiteral("dev-here-") + tag, root(tag + QStringLiteral("-here")));
        here->countWrites();
        DeviceCounter::instance().start(here->id, before, here->counterFile(), here->db->path());
        return here;
    }

    static QString root(const QString& name) { return QDir(TestHomeListener::home()).filePath(name); }

    // Another device's database holding one row of `carrier` whose vector carries `counter` of
    // `here`, in a conversation of its own; and its log, whose one tombstone saw that counter.
    static std::unique_ptr<SyncDevice> openThere(
        const QString& tag, const QString& here, Carrier carrier, qint64 counter)
    {
        auto there
            = SyncDevice::open(QStringLiteral("dev-there-") + tag, root(tag + QStringLiteral("-there")));
        Json entries = Json::object();
        entries[there->id.toStdString()] = 1;
        entries[here.toStdString()] = counter;
        const VectorClock vector = VectorClock::fromJson(entries);
        const QString thereId = there->id;
        await(there->db->transaction([carrier, vector, thereId](SqlExecutor& sql) {
            sql.insert(QStringLiteral("conversations"),
                Conversation::create(kConversation, QStringLiteral("来了")).toRow());
            if (carrier == Carrier::message) {
                ChatMessage::Fields f;
                f.id = kRowId;
                f.conversationId = kConversation;
                f.role = MessageRole::user;
                f.content = QStringLiteral("别处写的消息");
                f.createdAt = kAt;
                f.updatedAt = kAt;
                f.deviceId = thereId;
                f.versionVector = vector;
                sql.insert(QStringLiteral("chat_messages"), ChatMessage(std::move(f)).toRow());
            } else if (carrier == Carrier::memory) {
                ImportantMemory::Fields f;
                f.id = kRowId;
                f.conversationId = kConversation;
                f.summary = QStringLiteral("别处写的记忆");
                f.importance = 0.8;
                f.createdAt = kAt;
                f.versionVector = vector;
                f.deviceId = thereId;
                sql.insert(QStringLiteral("important_memories"), ImportantMemory(std::move(f)).toRow());
            } else if (carrier == Carrier::summary) {
                SessionSummary::Fields f;
                f.id = kRowId;
                f.conversationId = kConversation;
                f.summaryText = QStringLiteral("别处写的摘要");
                f.generatedAt = kAt;
                f.versionVector = vector;
                sql.insert(QStringLiteral("session_summaries"), SessionSummary(std::move(f)).toRow());
            }
        }));
        if (carrier == Carrier::sight)
            await(there->log->recordConversationDelete(
                QStringLiteral("c-gone"), kAt.toMSecsSinceEpoch(), SeenWrites(vector, std::nullopt)));
        return there;
    }

    static std::shared_ptr<BackupService> backupsOf(const SyncDevice& device)
    {
        return std::make_shared<BackupService>(device.db, device.prefs, device.id, device.lock,
            std::make_shared<PlatformDbSnapshotAdapter>(), device.log.get(), device.id);
    }

    // Brings the other device's row in by `path`.
    static void bringIn(Path path, SyncDevice& here, SyncDevice& there, Carrier carrier, qint64 counter)
    {
        switch (path) {
        case Path::merge: {
            const MergeReport report = await(here.merger->mergeFromSnapshot(there.writeSnapshot()));
            ASSERT_FALSE(report.error) << report.error->toStdString();
            break;
        }
        case Path::overwriteReceived:
            await(backupsOf(here)->restore(there.writeSnapshot(), true,
                RestoredDeletionLog::fromIncoming(there.log->current().toJsonText())));
            break;
        case Path::backupRestore:
            await(backupsOf(here)->restore(
                there.writeSnapshot(), true, RestoredDeletionLog::keepLocal(), true));
            break;
        case Path::packageImport: {
            auto thereBackups = backupsOf(there);
            const FullDataExportResult package = await(FullDataTransferService::exportAll(
                thereBackups, there.lock, there.prefs, std::make_shared<PlatformDbSnapshotAdapter>()));
            auto secrets = std::make_shared<PrefsSecretStore>(
                here.prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
            await(FullDataTransferService::importAll(backupsOf(here), package.bytes, here.prefs, secrets));
            break;
        }
        case Path::fileImport: {
            // No importer reads a vector from a file; should one ever hand the merge a row that
            // claims this device's counter, the merge takes it as any arrival.
            ASSERT_EQ(carrier, Carrier::message);
            Json entries = Json::object();
            entries[here.id.toStdString()] = counter;
            ChatMessage::Fields f;
            f.id = kRowId;
            f.conversationId = kConversation;
            f.role = MessageRole::user;
            f.content = QStringLiteral("导入的消息");
            f.createdAt = kAt;
            f.updatedAt = kAt;
            f.deviceId = QStringLiteral("imported");
            f.versionVector = VectorClock::fromJson(entries);
            await(ImportOrchestrator(here.messages, here.id).commitMessages({ ChatMessage(std::move(f)) }));
            break;
        }
        case Path::logMerge: {
            KillerFile merged = here.log->current();
            merged.merge(KillerFile::parse(there.log->current().toJsonText()));
            break;
        }
        }
    }

    // This device's entry in the stored row that came in, when one is stored.
    static std::optional<qint64> storedEntry(SyncDevice& here, Carrier carrier)
    {
        const char* table = carrier == Carrier::message ? "chat_messages"
            : carrier == Carrier::memory                ? "important_memories"
            : carrier == Carrier::summary               ? "session_summaries"
                                                        : nullptr;
        if (!table)
            return std::nullopt;
        const SqlRows rows = await(here.db->rawQuery(
            QStringLiteral("SELECT version_vector FROM %1 WHERE id = ?").arg(QLatin1String(table)),
            { kRowId }));
        if (rows.isEmpty())
            return std::nullopt;
        return VectorClock::parse(rows.first().first().toString()).counter(here.id);
    }
};

TEST_F(CounterArrivalTest, EveryWayRowsComeInRaisesTheCounterNeverLowersItAndNeverPinsIt)
{
    const qint64 ceiling = DeviceCounter::kArrivalCeiling;
    int n = 0;
    for (const ArrivalRow& row : kArrivalRows) {
        for (const Story& story : kStories) {
            SCOPED_TRACE(std::string(row.name) + " / " + story.name);
            const QString tag = QString::number(++n);
            auto here = openHere(tag, story.before);
            auto there = openThere(tag, here->id, row.carrier, story.arriving);
            bringIn(row.path, *here, *there, row.carrier, story.arriving);
            if (HasFatalFailure())
                return;

            const qint64 mark = DeviceCounter::instance().highWater(here->id);
            EXPECT_GE(mark, std::min(std::max(story.before, story.arriving), ceiling))
                << "raised, never lowered";
            EXPECT_LE(mark, std::max(story.before, ceiling) + 8) << "never past the ceiling from outside";
            const std::optional<qint64> stored = storedEntry(*here, row.carrier);
            EXPECT_EQ(stored.has_value(), row.carrier != Carrier::sight) << "the row came in";
            if (stored)
                EXPECT_LE(*stored, mark) << "the stored row claims no more than this device wrote";
            // What this device writes next, in any table, comes after all of it.
            const ChatMessage next
                = ChatMessage::create(QStringLiteral("之后"), kConversation, here->id, MessageRole::user);
            const ImportantMemory nextMemory
                = ImportantMemory::create(kConversation, here->id, QStringLiteral("之后的记忆"), {}, 0.5);
            for (const qint64 counter :
                { next.versionVector().counter(here->id), nextMemory.versionVector().counter(here->id) }) {
                EXPECT_GT(counter, std::min(story.arriving, ceiling));
                EXPECT_GT(counter, story.before);
                EXPECT_GT(counter, stored.value_or(0));
                EXPECT_LT(counter, VectorClock::kMaxCounter);
            }
        }
    }
}

// The safety backup of a fresh install holds no row: restoring it, then starting again, must not
// start this device's counter below what it wrote before, or a tombstone elsewhere that saw those
// writes would take the new ones.
TEST_F(CounterArrivalTest, AnEmptyBackupRestoredThenARestartStillCountsPastEverythingWrittenBefore)
{
    auto here = openHere(QStringLiteral("empty"), 0);
    await(here->conversations->upsert(Conversation::create(kConversation, QStringLiteral("写过"))));
    qint64 written = 0;
    for (int i = 0; i < 50; ++i) {
        const ChatMessage message = ChatMessage::create(QStringLiteral("第 %1 条").arg(i), kConversation,
            here->id, i % 2 ? MessageRole::assistant : MessageRole::user);
        await(here->messages->insertOrMerge(message));
        written = message.versionVector().counter(here->id);
    }
    ASSERT_GE(written, 50);

    const QString empty = root(QStringLiteral("fresh-install.db"));
    {
        auto fresh = await(Database::open(empty));
        await(fresh->run([](SqlExecutor& sql) { StoreSchema::ensureAll(sql); }));
    }
    await(backupsOf(*here)->restore(empty, true, RestoredDeletionLog::keepLocal(), true));
    EXPECT_EQ(here->count(QStringLiteral("SELECT COUNT(*) FROM chat_messages")), 0);

    // The process ends; the next one opens the same data root.
    const QString id = here->id;
    const QString home = here->root;
    here.reset();
    DeviceCounter::instance().reset();
    auto again = SyncDevice::open(id, home);
    again->countWrites();
    const ChatMessage chat
        = ChatMessage::create(QStringLiteral("新的对话"), QStringLiteral("c-new"), id, MessageRole::user);
    const ImportantMemory memory
        = ImportantMemory::create(QStringLiteral("c-new"), id, QStringLiteral("新的记忆"), {}, 0.5);
    const SessionSummary summary
        = SessionSummary::create(QStringLiteral("c-new"), id, 1, QStringLiteral("新的摘要"));
    EXPECT_GT(chat.versionVector().counter(id), written);
    EXPECT_GT(memory.versionVector().counter(id), written);
    EXPECT_GT(summary.versionVector().counter(id), written);
}

} // namespace
