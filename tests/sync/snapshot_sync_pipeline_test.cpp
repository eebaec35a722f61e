/*
 * Runs two devices, dev-a and dev-b, in one process and passes snapshots between them as plain
 * bytes, checking what SnapshotSyncPipeline does to the stores, the deletion log, the backups and
 * the preferences. A typical test fills the devices through their stores, exports one side, wraps
 * the bytes in a fresh temporary file, applies them on the other side and then reads the tables
 * and tombstones directly. PipelineDevice wires a pipeline to real stores and counts its
 * callbacks, while the fixture redirects the temporary folder so that a file left behind shows up.
 * Failures are staged with crafted files, triggers that refuse rows, a held lock, scripted reports
 * and pipelines destroyed while a step waits.
 */
#include "base/clock.h"
#include "core/platform_db_snapshot_adapter.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "import/deepseek_zip_import.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"
#include "sync/backup_error.h"
#include "sync/backup_service.h"
#include "sync/crafted_database_file.h"
#include "sync/db_lock_holder.h"
#include "sync/snapshot_sync_pipeline.h"
#include "sync/sync_device.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_policy_request.h"
#include "sync/temporary_database_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Fixed UTC times keep the comparisons free of the wall clock and the local zone: at(5) is five
// milliseconds after the epoch.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The bytes of an exported snapshot; its file is gone once they are read.
QByteArray exported(SnapshotSyncPipeline& pipeline, const QString& kind)
{
    // The awaited handle is a temporary that lives to the end of this statement, so the file still
    // exists while fileBytes reads it. Keeping only the path for a later statement would leave the
    // name of a file that may be gone.
    return fileBytes(await(pipeline.exportLocalSnapshot(kind))->path());
}

// A snapshot as the transport hands it over: its bytes in a temporary file of their own.
std::shared_ptr<TemporaryDatabaseFile> received(const QByteArray& bytes)
{
    // Each call makes a new file, so the same bytes can be applied several times although the
    // pipeline takes over a handle each time.
    auto file = std::make_shared<TemporaryDatabaseFile>(QStringLiteral("morrowick-p2p-incoming-"));
    file->write(bytes);
    return file;
}

// A snapshot made by hand with the tables of a database of this app, as a peer would send it.
QByteArray craftedSnapshot(const QString& path, const std::function<void(SqlExecutor&)>& fill)
{
    {
        // The inner block lets go of this database handle before the copy is read. The rows go in
        // through the raw SQL executor rather than the stores, which is how a caller can plant
        // values that the models would not write.
        auto db = await(Database::open(path));
        await(db->transaction([fill](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            fill(sql);
        }));
        await(PlatformDbSnapshotAdapter().writeDatabaseSnapshot(db, path + QStringLiteral(".copy")));
    }
    return fileBytes(path + QStringLiteral(".copy"));
}

// The row comes in by value, so the caller's row stays as it was. A change under an existing
// column name replaces that value, and an empty QVariant turns it into NULL.
SqlRow changed(SqlRow row, std::initializer_list<std::pair<const char*, QVariant>> changes)
{
    for (const auto& [column, value] : changes)
        row.insert(QLatin1String(column), value);
    return row;
}

// A version vector of one device more than any clock may hold.
QString vectorPastTheCap()
{
    // The loop runs up to and including kMaxDevices, which gives one member too many: with a cap
    // of 3 the text would be {"d0":1,"d1":1,"d2":1,"d3":1}. It is well-formed JSON, so its size is
    // the one reason to refuse it.
    QStringList members;
    for (int i = 0; i <= VectorClock::kMaxDevices; ++i)
        members << QStringLiteral("\"d%1\":1").arg(i);
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Makes the live database refuse new rows of `table`, as a full disk would.
void refuseInserts(Database& db, const QString& table)
{
    // RAISE(ABORT) makes the inserting statement fail and undoes what that statement did, while
    // updates and deletes still go through. The single argument fills both places of %1, so the
    // trigger is called refuse_ plus the table name, and a test that goes on using the table has
    // to drop it by that name.
    await(db.execute(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE INSERT ON main.%1 "
                                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                         .arg(table)));
}

// One device as the sync engine wires its pipeline: its stores, backups and deletion log.
struct PipelineDevice {
    // Declared first and therefore destroyed last: the backup service and the pipeline hold a raw
    // pointer to this device's deletion log, so the device has to outlive both.
    std::unique_ptr<SyncDevice> device;
    std::shared_ptr<BackupService> backups;
    // Shared with the pipeline, so a test can see the question the pipeline asks and answer it in
    // the user's place.
    std::shared_ptr<SyncPolicyGate> gate = std::make_shared<SyncPolicyGate>();
    // A test may reset this alone, which destroys the pipeline while the stores, the gate and the
    // counters stay readable.
    std::unique_ptr<SnapshotSyncPipeline> pipeline;
    int merges = 0;
    // Raised by the onDataReplaced callback. Zero after a failed overwrite shows that the pipeline
    // never announced new data.
    int replaced = 0;
    // Lives in the pipeline's inputs only (its callbacks hold it): expired once nothing of
    // them is left.
    std::weak_ptr<int> inputsAlive;
    // When set, stands in for the merge service's answer.
    std::optional<MergeReport> scriptedReport;

    // The callbacks given to the pipeline capture this object's address, so it must not be moved
    // and must outlive every step the pipeline has started, even one that goes on after the
    // pipeline itself is gone. The fixture keeps it behind a unique_ptr for a fixed address.
    PipelineDevice(const QString& id, const QString& root)
    {
        device = SyncDevice::open(id, root);
        // As the app opens it: this device's writes count past all it wrote before.
        device->countWrites();
        backups = std::make_shared<BackupService>(device->db, device->prefs, id, device->lock,
            std::make_shared<PlatformDbSnapshotAdapter>(), device->log.get(), id);
        SnapshotSyncPipeline::Inputs in;
        in.messages = device->messages;
        in.conversations = device->conversations;
        in.views = device->views;
        in.memories = device->memories;
        in.prefs = device->prefs;
        in.ownDeviceId = id;
        in.backups = backups;
        // A raw pointer: the pipeline and its pending steps do not keep the log alive, the device
        // does.
        in.deletionLog = device->log.get();
        // The same lock object as the backup service uses, so a test that holds it stops the
        // pipeline's steps that need it.
        in.lock = device->lock;
        in.snapshots = std::make_shared<PlatformDbSnapshotAdapter>();
        in.gate = gate;
        in.mergeSnapshot
            = [this](QString path, std::function<void()> beforeSettingsQuestion) -> QCoro::Task<MergeReport> {
            // Counted before the scripted answer is considered, so a scripted merge counts as
            // well. With a script set, the snapshot is never opened by the merge service, and the
            // pipeline sees just the report.
            ++merges;
            if (scriptedReport)
                co_return *scriptedReport;
            auto merging = device->merger->mergeFromSnapshot(path, std::move(beforeSettingsQuestion));
            co_return co_await std::move(merging);
        };
        // The local pointer ends with the constructor, which leaves the copy captured by
        // onDataReplaced as the owner. The weak pointer therefore expires when the last copy of
        // that callback is destroyed, be it in the pipeline or in a step that still runs.
        auto token = std::make_shared<int>(0);
        inputsAlive = token;
        in.onDataReplaced = [this, token] { ++replaced; };
        pipeline = std::make_unique<SnapshotSyncPipeline>(std::move(in));
    }

    void addMessage(const QString& conversation, const QString& id, const QString& text)
    {
        // The conversation is created only when absent, with its id as its title, so adding a
        // second message does not overwrite a conversation that is already there.
        if (!await(device->conversations->get(conversation)))
            await(device->conversations->upsert(Conversation::create(conversation, conversation)));
        // Written once somewhere and synced: the same version on every device that adds it.
        ChatMessage::CreateOptions options;
        // The fixed id lets both devices hold the same message: the call with c1 and m1 on A and
        // on B gives two copies of one message, not two messages.
        options.id = id;
        await(device->messages->insertOrMerge(
            ChatMessage::create(text, conversation, QStringLiteral("origin"), MessageRole::user, options)));
    }

    // Reads the table itself, so messages that are kept as rows but marked deleted do not count.
    // The ids come back in ascending order, and the expected lists must be written that way.
    QStringList liveMessages() const
    {
        QStringList out;
        for (const SqlRow& row : await(device->db->rawQuery(
                 QStringLiteral("SELECT id FROM chat_messages WHERE deleted = 0 ORDER BY id"))))
            out << row.first().toString();
        return out;
    }

    // Gives the identity keys of the log held in memory, such as c|c3 for a conversation and
    // m|c1|m1 for a message. Sorting makes the result independent of the order of recording and
    // puts conversations before messages.
    QStringList tombstones() const
    {
        QStringList keys;
        for (const KillerRecord& record : device->log->current().records())
            keys << record.identityKey();
        keys.sort();
        return keys;
    }
};

class SnapshotSyncPipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two devices get folders of their own beside the temporary one, so their databases
        // and backups never appear among the leftovers.
        const QDir home(TestHomeListener::home());
        // The pipeline's temporary files go to the system temporary folder: this test's own.
        tmp = home.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        // The old value is kept before it is overwritten, and the variable is changed before a
        // device exists, so no temporary file of the pipelines can land in the real system folder.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toUtf8());
        a = std::make_unique<PipelineDevice>(QStringLiteral("dev-a"), home.filePath(QStringLiteral("a")));
        b = std::make_unique<PipelineDevice>(QStringLiteral("dev-b"), home.filePath(QStringLiteral("b")));
    }
    void TearDown() override
    {
        // The devices go first, while TMPDIR still names the test's folder. Anything they clean up
        // on the way out finds the same folder as before.
        a.reset();
        b.reset();
        // qgetenv returns an empty array both for an unset variable and for an empty one, so both
        // end up unset.
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    // Subfolders are not entered.
    QStringList leftovers() const { return QDir(tmp).entryList(QDir::Files | QDir::Hidden); }

    QString tmp;
    QByteArray savedTmp;
    std::unique_ptr<PipelineDevice> a;
    std::unique_ptr<PipelineDevice> b;
};

TEST_F(SnapshotSyncPipelineTest, AMergeJoinsBothDeletionLogsKeepsThemAndReplaysThem)
{
    // Of the four messages, m1 falls to B's own deletion, m4 to B's deletion of c3 and m2 to A's
    // deletion. That leaves m3, which A did not have before the merge.
    a->addMessage(QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("one"));
    a->addMessage(QStringLiteral("c1"), QStringLiteral("m2"), QStringLiteral("two"));
    a->addMessage(QStringLiteral("c3"), QStringLiteral("m4"), QStringLiteral("four"));
    b->addMessage(QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("one"));
    b->addMessage(QStringLiteral("c2"), QStringLiteral("m3"), QStringLiteral("three"));
    b->addMessage(QStringLiteral("c3"), QStringLiteral("m4"), QStringLiteral("four"));
    // B deleted m1 and the whole of c3, A never heard of it; A deleted m2.
    await(b->device->messages->deleteSingle(
        QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("dev-b")));
    await(b->device->conversations->deleteConversation(QStringLiteral("c3")));
    await(a->device->messages->deleteSingle(
        QStringLiteral("c1"), QStringLiteral("m2"), QStringLiteral("dev-a")));
    // The log travels as JSON text beside the snapshot. A learns of B's deletions from this
    // argument.
    const QString peerLog = b->device->log->current().toJsonText();

    const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("exchange"));
    EXPECT_TRUE(snapshot.startsWith("SQLite format 3"));
    const MergeReport report = await(a->pipeline->applySnapshotExchange(received(snapshot), peerLog));

    EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("m3") });
    EXPECT_FALSE(await(a->device->conversations->get(QStringLiteral("c3"))));
    // The merged log stays live, so a device that syncs with A later learns of every deletion.
    EXPECT_EQ(a->tombstones(),
        (QStringList { QStringLiteral("c|c3"), QStringLiteral("m|c1|m1"), QStringLiteral("m|c1|m2") }));
    // The log in memory is not enough: the joined log must also have reached the preferences, or
    // it would be lost at the next start. Parsing the stored text gives the same three records.
    EXPECT_EQ(KillerFile::parse(
                  a->device->prefs->getString(QStringLiteral("morrowick.killer_file.v1")).value_or(QString()))
                  .size(),
        3);
    EXPECT_EQ(leftovers(), QStringList());

    // A second merge starts from the kept log and ends with the same one.
    const MergeReport again = await(a->pipeline->applySnapshotExchange(received(snapshot), std::nullopt));
    // No peer log is passed this time, so the deletions of m1 and c3 can only come from the log A
    // kept in the first round.
    EXPECT_FALSE(again.error);
    EXPECT_EQ(a->tombstones().size(), 3);
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("m3") });
}

TEST_F(SnapshotSyncPipelineTest, AMergeWithoutAPeerLogStillReplaysOurOwn)
{
    // The peer still holds a conversation deleted here: the merge alone would bring it back.
    a->addMessage(QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("one"));
    // The same message on both sides, so B's snapshot carries a full copy of what A deletes next.
    b->addMessage(QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("one"));
    await(a->device->conversations->deleteConversation(QStringLiteral("c1")));

    // An absent log and one of blanks must behave alike: neither is an error, and neither stops
    // the replay of A's own log. The second round also shows that the first one did not use up the
    // tombstone.
    for (const std::optional<QString>& log :
        { std::optional<QString>(), std::optional<QString>(QStringLiteral("  ")) }) {
        const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("exchange"));
        const MergeReport report = await(a->pipeline->applySnapshotExchange(received(snapshot), log));
        EXPECT_FALSE(report.error);
        EXPECT_EQ(a->liveMessages(), QStringList());
        EXPECT_FALSE(await(a->device->conversations->get(QStringLiteral("c1"))));
        EXPECT_EQ(a->tombstones(), QStringList { QStringLiteral("c|c1") });
    }
}

TEST_F(SnapshotSyncPipelineTest, AMergeThatReportsAnErrorLeavesTheLogAlone)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("one"));
    // This records a deletion without carrying it out: the row of m1 stays live. If the pipeline
    // replayed the log after the failed merge, m1 would vanish, and the check below would notice.
    await(a->device->log->recordMessageDelete(QStringLiteral("c1"), QStringLiteral("m1")));
    const QString before = a->device->log->current().toJsonText();
    a->scriptedReport = MergeReport::failed(QStringLiteral("合并失败：磁盘已满"));

    const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("exchange"));
    // A record that A does not have. Had the logs been joined in spite of the error, c9 would
    // appear in A's log and its text would differ from the one taken before.
    const QString peerLog
        = QStringLiteral(R"([{"kind":"conversation","conversationId":"c9","deletedAt":5}])");
    const MergeReport report = await(a->pipeline->applySnapshotExchange(received(snapshot), peerLog));

    EXPECT_EQ(report.error, QStringLiteral("合并失败：磁盘已满"));
    EXPECT_EQ(a->device->log->current().toJsonText(), before);
    // Not replayed either: the logged message is still there.
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("m1") });
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SnapshotSyncPipelineTest, BytesThatAreNoDatabaseFailAndLeaveNoFileBehind)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("one"));
    // The two inputs fail at different points: the text has no SQLite header, while SQLite opens a
    // file of zero bytes as an empty database, so a check of the header alone would not catch it.
    for (const QByteArray& bytes : { QByteArray("not a database at all"), QByteArray() }) {
        bool failed = false;
        try {
            const MergeReport report
                = await(a->pipeline->applySnapshotExchange(received(bytes), std::nullopt));
            // Both ways of failing count, an error in the report or an exception. What matters is
            // that the failure is not silent and that the data and the temporary folder are as
            // before.
            failed = report.error.has_value();
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_TRUE(failed) << bytes.toStdString();
        EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("m1") });
        EXPECT_EQ(leftovers(), QStringList());
    }
}

TEST_F(SnapshotSyncPipelineTest, AnOverwriteReplacesTheDataAfterASafetyBackup)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("mine"), QStringLiteral("mine"));
    // A tombstone of A's own, there to show that an overwrite drops the local log instead of
    // joining it with the sender's.
    await(a->device->log->recordConversationDelete(QStringLiteral("old")));
    b->addMessage(QStringLiteral("c2"), QStringLiteral("theirs"), QStringLiteral("theirs"));

    const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("overwrite"));
    // The sender's log goes with its data, as the engine sends it: here an empty one.
    await(a->pipeline->applyOverwriteSnapshot(received(snapshot), b->device->log->current().toJsonText()));

    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("theirs") });
    EXPECT_EQ(a->replaced, 1);
    EXPECT_TRUE(a->device->log->current().isEmpty());
    const QList<BackupEntry> backups = await(a->backups->list());
    // An assertion, because first() on an empty list is undefined. The one entry is the copy of
    // A's data taken before the replacement, filed under the reason that restores use.
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups.first().reason, QStringLiteral("restore"));
    EXPECT_EQ(leftovers(), QStringList());
}

// A peer's file whose index misses rows of its table looks sound page by page. Taken as an
// overwrite or merged, it changes nothing here, and says so.
TEST_F(SnapshotSyncPipelineTest, APeersFileWhoseIndexMissesRowsChangesNothing)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("mine"), QStringLiteral("mine"));
    const QString path = QDir(TestHomeListener::home()).filePath(QStringLiteral("twin.db"));
    CraftedDatabaseFile::writeTwinRowFile(path, QStringLiteral("m-twin"));
    const QByteArray bytes = fileBytes(path);

    // Written as a try block because the text of the error matters as well as its type. An
    // exception of another type is not caught and fails the test.
    try {
        await(a->pipeline->applyOverwriteSnapshot(received(bytes)));
        ADD_FAILURE() << "the overwrite went through";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("备份文件已损坏，已取消回溯，当前数据未改动。"));
    }
    // The damage must be found before the live data is touched: the callback did not run, and A's
    // message is still the only one.
    EXPECT_EQ(a->replaced, 0);
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("mine") });

    // The same bytes in a new file. Where the overwrite throws, the merge tells of the damage
    // through its report, so callers of the two have to look in different places.
    const MergeReport report = await(a->pipeline->applySnapshotExchange(received(bytes), std::nullopt));
    EXPECT_EQ(report.error, QStringLiteral("合并失败：快照文件已损坏或不完整，未合并任何数据"));
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("mine") });
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SnapshotSyncPipelineTest, AnOverwriteWithoutItsSafetyBackupChangesNothing)
{
    a->addMessage(QStringLiteral("c1"), QStringLiteral("mine"), QStringLiteral("mine"));
    b->addMessage(QStringLiteral("c2"), QStringLiteral("theirs"), QStringLiteral("theirs"));
    // A file where the backup folder should be: no backup can be written.
    QFile blocker(QFileInfo(a->device->db->path()).absoluteDir().filePath(QStringLiteral("backups")));
    // Opening for writing creates an empty file. As long as it holds the name, a folder called
    // backups cannot be created next to the database.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("overwrite"));
    // The backup is a precondition of the overwrite and not a best effort: when it cannot be
    // written the call throws, and neither the data nor the counter changes.
    EXPECT_THROW(await(a->pipeline->applyOverwriteSnapshot(received(snapshot))), BackupError);
    EXPECT_EQ(a->liveMessages(), QStringList { QStringLiteral("mine") });
    EXPECT_EQ(a->replaced, 0);
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SnapshotSyncPipelineTest, SharedBackupsLandAsOnePlainFileInTheBackupFolder)
{
    // Shared backups arrive as base64 text, not as raw bytes.
    const QString data = QString::fromLatin1(QByteArray("backup bytes").toBase64());
    // Both names come from the peer and are made into one plain file name. Slashes, colons,
    // asterisks and question marks become underscores while dots stay: ../Laptop/x turns into
    // .._Laptop_x and C:back*up?.db into C_back_up_.db, joined as shared_, sender, underscore and
    // file name.
    await(a->pipeline->receiveSharedBackup(
        QStringLiteral("../Laptop/x"), QStringLiteral("C:back*up?.db"), data));
    await(a->pipeline->receiveSharedBackup(QStringLiteral("../Laptop/x"), QStringLiteral("C:back*up?.db"),
        QString::fromLatin1(QByteArray("second").toBase64())));
    // Empty data and text that is not base64 are dropped without an exception and without a file,
    // as the listing of a single name shows.
    await(a->pipeline->receiveSharedBackup(QStringLiteral("Empty"), QStringLiteral("e.db"), QString()));
    await(a->pipeline->receiveSharedBackup(
        QStringLiteral("Bad"), QStringLiteral("b.db"), QStringLiteral("%%%")));

    const QDir dir(a->backups->backupDirectory());
    EXPECT_EQ(dir.entryList(QDir::Files), QStringList { QStringLiteral("shared_.._Laptop_x_C_back_up_.db") });
    QFile file(dir.filePath(QStringLiteral("shared_.._Laptop_x_C_back_up_.db")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The content of the first delivery: a second one under the same names does not overwrite the
    // file that is there.
    EXPECT_EQ(file.readAll(), QByteArray("backup bytes"));
    // Nothing escaped the folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("../Laptop"))));
}

TEST_F(SnapshotSyncPipelineTest, ConversationsSummariesAndViewsOnlyFillWhatIsMissingOrOlder)
{
    // The local c1 is older than the incoming one, 10 against 99, and still wins. For
    // conversations this merge only adds ids that are absent and does not compare times, so c2 is
    // the one that arrives.
    await(a->device->conversations->upsert(Conversation(Conversation::Fields { .id = QStringLiteral("c1"),
        .title = QStringLiteral("ours"),
        .createdAt = at(1),
        .updatedAt = at(10) })));
    await(a->pipeline->mergeConversations({ Conversation(Conversation::Fields { .id = QStringLiteral("c1"),
                                                .title = QStringLiteral("theirs"),
                                                .createdAt = at(1),
                                                .updatedAt = at(99) }),
        Conversation(Conversation::Fields { .id = QStringLiteral("c2"),
            .title = QStringLiteral("new"),
            .createdAt = at(1),
            .updatedAt = at(2) }) }));
    EXPECT_EQ(await(a->device->conversations->get(QStringLiteral("c1")))->title(), QStringLiteral("ours"));
    EXPECT_EQ(await(a->device->conversations->get(QStringLiteral("c2")))->title(), QStringLiteral("new"));

    // The text doubles as the id, so two summaries of one conversation are different records and
    // not versions of the same one.
    auto summary = [](const QString& conversation, const QString& text, qint64 ms) {
        return SessionSummary(SessionSummary::Fields {
            .id = text, .conversationId = conversation, .summaryText = text, .generatedAt = at(ms) });
    };
    await(a->device->conversations->saveArrivedSummary(
        summary(QStringLiteral("c1"), QStringLiteral("ours"), 50)));
    await(a->device->conversations->saveArrivedSummary(
        summary(QStringLiteral("c2"), QStringLiteral("old"), 50)));
    // Unlike conversations, summaries are compared by generatedAt: 49 loses to the local 50 and
    // changes nothing, while 51 beats 50 and replaces the local text.
    await(a->pipeline->mergeSummaries({ summary(QStringLiteral("c1"), QStringLiteral("older"), 49),
        summary(QStringLiteral("c2"), QStringLiteral("newer"), 51) }));
    EXPECT_EQ(await(a->device->conversations->getSummary(QStringLiteral("c1")))->summaryText(),
        QStringLiteral("ours"));
    EXPECT_EQ(await(a->device->conversations->getSummary(QStringLiteral("c2")))->summaryText(),
        QStringLiteral("newer"));

    auto view = [](const QString& conversation, const QString& viewId, qint64 ms) {
        return CompactionView(CompactionView::Fields { .viewId = viewId,
            .conversationId = conversation,
            .summary = viewId,
            .createdAt = at(1),
            .updatedAt = at(ms),
            .deviceId = QStringLiteral("dev-b") });
    };
    await(a->device->views->saveArrived(view(QStringLiteral("c1"), QStringLiteral("v1"), 100)));
    // In each case the local v1, updated at 100, stays the view of c1. The cases differ in whether
    // the incoming view is put aside as a conflict for later.
    struct Case {
        const char* name;
        CompactionView incoming;
        // Whether the incoming view is expected under the conflict key in the preferences.
        bool keptAside;
    };
    // A view is put aside when its id differs and its time is strictly later: v3 at 101 is, v2 at
    // 99 and v2 at exactly 100 are not. The same id at 500 is no conflict, however much later it
    // is.
    const Case cases[] = {
        { "same id, newer", view(QStringLiteral("c1"), QStringLiteral("v1"), 500), false },
        { "other id, older", view(QStringLiteral("c1"), QStringLiteral("v2"), 99), false },
        { "other id, same time", view(QStringLiteral("c1"), QStringLiteral("v2"), 100), false },
        { "other id, newer", view(QStringLiteral("c1"), QStringLiteral("v3"), 101), true },
    };
    const QString key = SnapshotSyncPipeline::viewConflictKey(QStringLiteral("c1"));
    for (const Case& c : cases) {
        // Cleared before each case, so a value found afterwards was stored by this case and not by
        // an earlier one.
        await(a->device->prefs->remove(key));
        await(a->pipeline->mergeViews({ c.incoming }));
        EXPECT_EQ(await(a->device->views->get(QStringLiteral("c1")))->viewId(), QStringLiteral("v1"))
            << c.name;
        const std::optional<QString> aside = a->device->prefs->getString(key);
        EXPECT_EQ(aside.has_value(), c.keptAside) << c.name;
        if (aside)
            EXPECT_EQ(CompactionView::fromJson(jsonParse(*aside)).viewId(), c.incoming.viewId()) << c.name;
    }
    // With no local view for c2 there is nothing to compare with, so even a time of 1 is enough to
    // be taken.
    await(a->pipeline->mergeViews({ view(QStringLiteral("c2"), QStringLiteral("v9"), 1) }));
    EXPECT_EQ(await(a->device->views->get(QStringLiteral("c2")))->viewId(), QStringLiteral("v9"));
}

TEST_F(SnapshotSyncPipelineTest, RealSettingDifferencesAskOnceForAllOfThem)
{
    // The question needs a UI to answer it; the test registers one and then plays that part
    // itself.
    a->gate->registerUI();
    QList<ConversationSettings> incoming;
    for (const char* id : { "c1", "c2" }) {
        const QString conversation = QString::fromLatin1(id);
        await(a->device->conversations->upsert(Conversation::create(conversation, conversation)));
        // The local and the incoming settings come from one object and differ in the system prompt
        // alone, so that is the one difference the question can be about.
        ConversationSettings local
            = ConversationSettings::forNew(conversation).copyWith({ .systemPrompt = QStringLiteral("ours") });
        await(a->device->conversations->saveSettings(local));
        incoming.append(local.copyWith({ .systemPrompt = QStringLiteral("theirs") }));
    }
    QStringList infos;
    // The task starts at the call and stops at the question. The callback refers to the local list
    // by reference, so the task has to finish before the test returns.
    auto merging = a->pipeline->mergeIncomingSettings(
        incoming, QStringLiteral("dev-b"), [&infos](const QString& info) { infos << info; });
    // Lets events run until the question is up. It must be an assertion, since the next lines
    // dereference the state.
    ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }));
    EXPECT_EQ(a->gate->state()->title(), QStringLiteral("设备 dev-b · 会话设置"));
    EXPECT_EQ(a->gate->state()->detail(),
        QStringLiteral("有 2 "
                       "个会话的角色提示词/上下文上限/"
                       "模型等设置与本机不同。请选择以哪一端为准（记忆点仍会自动合并）。"));
    // One answer settles both conversations: the title and the detail name a single question with
    // the count 2, and the info callback is called once, not once per conversation.
    a->gate->answer(SyncPolicy::remoteWins);
    await(std::move(merging));
    EXPECT_EQ(infos, QStringList { QStringLiteral("有 2 个会话设置不同，等待你选择") });
    for (const char* id : { "c1", "c2" })
        EXPECT_EQ(await(a->device->conversations->getSettings(QString::fromLatin1(id))).systemPrompt(),
            QStringLiteral("theirs"));
    // The gate is free again once the answer has been acted on; a state that stayed would look
    // like an open question.
    EXPECT_EQ(a->gate->state(), nullptr);
}

TEST_F(SnapshotSyncPipelineTest, EachStepRunsToItsEndWhenThePipelineGoesWhileItWaits)
{
    // The engine that owns the pipeline is destroyed whenever its provider is rebuilt (a device
    // removed, a rename, a restore), also while a step waits for the lock or the database.
    b->addMessage(QStringLiteral("c2"), QStringLiteral("theirs"), QStringLiteral("theirs"));
    await(b->device->log->recordConversationDelete(QStringLiteral("gone")));
    const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("exchange"));
    const QString peerLog = b->device->log->current().toJsonText();

    struct Case {
        const char* name;
        // Three of the steps are made to wait by holding the database lock. The conversation merge
        // is run without it and waits for the database instead.
        bool holdLock;
        // Starts the step and hands back its task. Where the lambda is itself a coroutine, its
        // captures live in the closure stored in the case and not in the coroutine, so the table
        // of cases must outlive the step.
        std::function<QCoro::Task<void>(SnapshotSyncPipeline&)> start;
        std::function<void(PipelineDevice&)> check;
    };
    const Case cases[] = {
        { "export", true,
            [](SnapshotSyncPipeline& pipeline) -> QCoro::Task<void> {
                // The pipeline parameter is a reference that dangles as soon as the test resets
                // the pipeline. It is used before the first suspension and not again after it; the
                // file handle below owns what it needs.
                auto exporting = pipeline.exportLocalSnapshot(QStringLiteral("exchange"));
                const std::shared_ptr<TemporaryDatabaseFile> file = co_await std::move(exporting);
                const QByteArray bytes = fileBytes(file->path());
                if (!bytes.startsWith("SQLite format 3"))
                    throw std::runtime_error("not a database");
            },
            [](PipelineDevice&) {} },
        { "merge", true,
            [&](SnapshotSyncPipeline& pipeline) -> QCoro::Task<void> {
                auto merging = pipeline.applySnapshotExchange(received(snapshot), peerLog);
                const MergeReport report = co_await std::move(merging);
                // The step returns no value, so an error in the report is turned into an
                // exception; otherwise the failure would go unnoticed by the check that nothing is
                // thrown.
                if (report.error)
                    throw std::runtime_error(report.error->toStdString());
            },
            [](PipelineDevice& device) {
                EXPECT_TRUE(device.liveMessages().contains(QStringLiteral("theirs")));
                EXPECT_EQ(device.tombstones(), QStringList { QStringLiteral("c|gone") });
            } },
        { "overwrite", true,
            [&](SnapshotSyncPipeline& pipeline) {
                // Not a coroutine: it returns the pipeline's own task, and the arguments are built
                // before the call.
                return pipeline.applyOverwriteSnapshot(received(snapshot), peerLog);
            },
            [](PipelineDevice& device) {
                EXPECT_EQ(device.liveMessages(), QStringList { QStringLiteral("theirs") });
                // The callback still ran once after the pipeline was gone, so the step keeps hold
                // of it.
                EXPECT_EQ(device.replaced, 1);
                EXPECT_EQ(device.tombstones(), QStringList { QStringLiteral("c|gone") });
            } },
        { "conversations", false,
            [](SnapshotSyncPipeline& pipeline) {
                return pipeline.mergeConversations(
                    { Conversation::create(QStringLiteral("new"), QStringLiteral("new")) });
            },
            [](PipelineDevice& device) {
                EXPECT_TRUE(await(device.device->conversations->get(QStringLiteral("new"))).has_value());
            } },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round destroys its pipeline, so each needs a new device. The numbered folder gives
        // it an empty database, untouched by the round before.
        a = std::make_unique<PipelineDevice>(QStringLiteral("dev-a"),
            QDir(TestHomeListener::home()).filePath(QStringLiteral("fresh-%1").arg(++round)));
        std::optional<DbLockHolder> lock;
        if (c.holdLock)
            lock.emplace(*a->device->lock);
        // The task runs at once up to its first suspension, which is why the lock has to be held
        // before this line.
        QCoro::Task<void> step = c.start(*a->pipeline);
        // Without this the case would prove nothing: a step that had already finished would
        // survive the reset of the pipeline in any event.
        ASSERT_FALSE(step.isReady()) << "the step waits";
        // Destroys the pipeline in the middle of the step. From this line on, the step has only
        // what it holds itself.
        a->pipeline.reset();
        // What the step still needs stays with it.
        EXPECT_FALSE(a->inputsAlive.expired());
        // The waiting step can go on only after the lock is released.
        if (lock)
            lock->letGo();
        EXPECT_NO_THROW(await(std::move(step)));
        c.check(*a);
        // The other half of the ownership rule: a finished step lets go of the inputs, so nothing
        // of the pipeline leaks through a callback that refers to its own holder.
        EXPECT_TRUE(a->inputsAlive.expired());
        EXPECT_EQ(leftovers(), QStringList());
    }
}

TEST_F(SnapshotSyncPipelineTest, ASettingsQuestionIsWithdrawnWhenThePipelineGoes)
{
    a->gate->registerUI();
    await(a->device->conversations->upsert(Conversation::create(QStringLiteral("c1"), QStringLiteral("c1"))));
    const ConversationSettings local = ConversationSettings::forNew(QStringLiteral("c1"))
                                           .copyWith({ .systemPrompt = QStringLiteral("ours") });
    await(a->device->conversations->saveSettings(local));
    // The info callback is empty, so the merge has to manage without one.
    auto merging = a->pipeline->mergeIncomingSettings(
        { local.copyWith({ .systemPrompt = QStringLiteral("theirs") }) }, QStringLiteral("dev-b"), {});
    ASSERT_TRUE(waitUntil([&] { return a->gate->state() != nullptr; }));

    // The checks after this line run without waiting for events, so destroying the pipeline must
    // withdraw the question and end the step before reset returns.
    a->pipeline.reset();
    // Nobody is left to act on the answer: the question is gone and its step has ended.
    EXPECT_EQ(a->gate->state(), nullptr);
    EXPECT_EQ(a->gate->waitingCount(), 0);
    // The task has to be finished and not left suspended, or the await below would wait forever
    // for an answer that can no longer come.
    EXPECT_TRUE(merging.isReady());
    await(std::move(merging));
    // A withdrawn question counts as no decision: the peer's settings are not written, and the
    // local ones remain.
    EXPECT_EQ(await(a->device->conversations->getSettings(QStringLiteral("c1"))).systemPrompt(),
        QStringLiteral("ours"));
}

TEST_F(SnapshotSyncPipelineTest, AnOverwriteKeepsTheSendersDeletionLogInPlaceOfOurs)
{
    b->addMessage(QStringLiteral("c2"), QStringLiteral("theirs"), QStringLiteral("theirs"));
    await(b->device->log->recordConversationDelete(QStringLiteral("x")));
    // This tombstone has to disappear. A joined log would hold both c|ours and c|x.
    await(a->device->log->recordConversationDelete(QStringLiteral("ours")));
    const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("overwrite"));

    await(a->pipeline->applyOverwriteSnapshot(received(snapshot), b->device->log->current().toJsonText()));

    EXPECT_EQ(a->tombstones(), QStringList { QStringLiteral("c|x") });
    // Comparing the whole text and not just the keys shows that the records arrive unchanged,
    // their times included.
    EXPECT_EQ(a->device->log->current().toJsonText(), b->device->log->current().toJsonText());
}

TEST_F(SnapshotSyncPipelineTest, ASharedBackupWithoutTheDatabaseEndingIsNamedWithItAndCounted)
{
    await(a->pipeline->receiveSharedBackup(
        QStringLiteral("Phone"), QStringLiteral("nightly"), QString::fromLatin1(QByteArray("x").toBase64())));

    const QDir dir(a->backups->backupDirectory());
    EXPECT_EQ(dir.entryList(QDir::Files), QStringList { QStringLiteral("shared_Phone_nightly.db") });
    // Listed, so counted by the size limit and pruned with the others.
    const QList<BackupEntry> backups = await(a->backups->list());
    // The listing finds the file because of the added ending; with the name nightly kept as sent,
    // the entry could not be checked below.
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(QFileInfo(backups.first().path).fileName(), QStringLiteral("shared_Phone_nightly.db"));
}

// Every kind of row a snapshot carries, each with one that cannot be read among good ones: the
// bad ones are left out and counted, the good ones merge, and the deletion log is replayed.
// Conflict rows of a snapshot are never read: whatever they hold changes nothing here.
TEST_F(SnapshotSyncPipelineTest, AnUnreadableRowOfAnyKindIsLeftOutCountedAndTheLogStillReplayed)
{
    // These helpers build rows through the models, so a row is readable as it comes out, and the
    // one column that a case changes is the only thing wrong with it.
    const auto message = [](const QString& id, const QString& conversation) {
        ChatMessage::CreateOptions options;
        options.id = id;
        options.createdAt = at(1000);
        return ChatMessage::create(id, conversation, QStringLiteral("dev-b"), MessageRole::user, options)
            .toRow();
    };
    const auto conversation = [](const QString& id) {
        // The same id serves as title, and the times are fixed, so a bad row differs from its
        // neighbours in nothing but its id and the changed column.
        return Conversation(
            Conversation::Fields { .id = id, .title = id, .createdAt = at(1), .updatedAt = at(2) })
            .toRow();
    };
    const auto summary = [](const QString& conversation) {
        return SessionSummary(SessionSummary::Fields { .id = conversation,
                                  .conversationId = conversation,
                                  .summaryText = conversation,
                                  .generatedAt = at(5) })
            .toRow();
    };
    const auto view = [](const QString& conversation) {
        return CompactionView(CompactionView::Fields { .viewId = conversation,
                                  .conversationId = conversation,
                                  .summary = conversation,
                                  .createdAt = at(1),
                                  .updatedAt = at(5),
                                  .deviceId = QStringLiteral("dev-b") })
            .toRow();
    };
    const auto settings = [](const QString& conversation) {
        ConversationSettings::Fields f = ConversationSettings::forNew(conversation).fields();
        // Marks the settings that came from the peer, so the count below cannot take default
        // settings of this device for merged ones.
        f.model = QStringLiteral("peer-model");
        return ConversationSettings(f).toRow();
    };
    const auto memory = [](const QString& id) {
        ImportantMemory::Fields f
            = ImportantMemory::create(QStringLiteral("c-good"), QStringLiteral("dev-b"), id, {}, 0.5)
                  .fields();
        // Set by hand, since create takes no id and the queries look the memories up by name.
        f.id = id;
        return ImportantMemory(f).toRow();
    };
    // A plain pointer that the checks can copy. They are run after the merge, so the device must
    // not be replaced during this test.
    PipelineDevice* local = a.get();
    const auto hasMessage = [local](const QString& id) { return local->liveMessages().contains(id); };
    const auto hasConversation
        = [local](const QString& id) { return await(local->device->conversations->get(id)).has_value(); };
    const auto count = [local](const QString& sql) { return local->device->count(sql); };

    struct Case {
        const char* kind;
        // Rows of the snapshot, in this order; the middle one cannot be read.
        QString table;
        // A bad row sits between two good ones, so a merge that stopped at it would lose the last
        // row, and one that undid its work would lose the first.
        QList<SqlRow> rows;
        // Whether what the good rows carry arrived.
        std::function<bool()> goodOnesMerged;
    };
    // All the rows go into one snapshot, so nine different faults meet in a single merge. The
    // cases depend on each other: the messages and memories belong to c-good, which the
    // conversation case supplies.
    const std::vector<Case> cases {
        { "message of an unknown role", "chat_messages",
            { message("m-1", "c-good"), changed(message("m-2", "c-good"), { { "role", "narrator" } }),
                message("m-3", "c-good") },
            [=] { return hasMessage("m-1") && hasMessage("m-3") && !hasMessage("m-2"); } },
        { "message whose vector names more devices than any clock holds", "chat_messages",
            { message("m-4", "c-good"),
                changed(message("m-5", "c-good"), { { "version_vector", vectorPastTheCap() } }),
                message("m-6", "c-good") },
            [=] { return hasMessage("m-4") && hasMessage("m-6") && !hasMessage("m-5"); } },
        { "message whose vector is no JSON", "chat_messages",
            { message("m-7", "c-good"),
                changed(message("m-8", "c-good"), { { "version_vector", "{not json" } }),
                message("m-9", "c-good") },
            [=] { return hasMessage("m-7") && hasMessage("m-9") && !hasMessage("m-8"); } },
        { "conversation created at a text", "conversations",
            { conversation("c-good"), changed(conversation("c-bad"), { { "created_at", "yesterday" } }),
                conversation("c-good-2") },
            [=] {
                // c-bad is looked up as well, because a row with an unreadable time must not
                // arrive with a made-up one.
                return hasConversation("c-good") && hasConversation("c-good-2") && !hasConversation("c-bad");
            } },
        { "conversation without an id", "conversations",
            { conversation("c-good-3"), changed(conversation("c-none"), { { "id", QVariant() } }),
                conversation("c-good-4") },
            [=] { return hasConversation("c-good-3") && hasConversation("c-good-4"); } },
        { "memory whose vector is no JSON", "important_memories",
            { memory("mem-1"), changed(memory("mem-2"), { { "version_vector", "[1," } }), memory("mem-3") },
            [=] {
                // Both sides are checked by id: the total alone would also fit if mem-2 had
                // arrived in place of one of the others.
                return count("SELECT COUNT(*) FROM important_memories WHERE id IN ('mem-1', 'mem-3')") == 2
                    && count("SELECT COUNT(*) FROM important_memories WHERE id = 'mem-2'") == 0;
            } },
        { "summary whose vector is no JSON", "session_summaries",
            { summary("c-good"), changed(summary("c-bad"), { { "version_vector", "[1," } }),
                summary("c-good-2") },
            [=] { return count("SELECT COUNT(*) FROM session_summaries") == 2; } },
        { "compaction view updated at a text", "compaction_views",
            { view("c-good"), changed(view("c-bad"), { { "updated_at", "later" } }), view("c-good-2") },
            [=] { return count("SELECT COUNT(*) FROM compaction_views") == 2; } },
        { "settings with a temperature of text", "conversation_settings",
            { settings("c-good"), changed(settings("c-bad"), { { "temperature", "hot" } }),
                settings("c-good-2") },
            [=] {
                return count("SELECT COUNT(*) FROM conversation_settings WHERE model = 'peer-model'") == 2
                    && count("SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = 'c-bad'")
                    == 0;
            } },
    };

    // B still holds a conversation that A deleted.
    a->addMessage(QStringLiteral("c-gone"), QStringLiteral("m-gone"), QStringLiteral("gone"));
    // Leaves a tombstone for c-gone in A's log, which is the one log available in this merge, as
    // no peer log is passed.
    await(a->device->conversations->deleteConversation(QStringLiteral("c-gone")));
    const QByteArray snapshot
        = craftedSnapshot(QDir(tmp).filePath(QStringLiteral("../crafted.db")), [&](SqlExecutor& sql) {
              // The rows are inserted case by case in their listed order. Messages come before
              // their conversation, so the snapshot does not depend on parents being written
              // first.
              for (const Case& c : cases)
                  for (const SqlRow& row : c.rows)
                      sql.insert(c.table, row);
              sql.insert(QStringLiteral("conversations"), conversation(QStringLiteral("c-gone")));
              // The copy A had seen before it deleted the conversation.
              ChatMessage::CreateOptions gone;
              gone.id = QStringLiteral("m-gone");
              // Long before the deletion, so the tombstone covers this copy.
              gone.createdAt = at(1000);
              sql.insert(QStringLiteral("chat_messages"),
                  ChatMessage::create(QStringLiteral("m-gone"), QStringLiteral("c-gone"),
                      QStringLiteral("origin"), MessageRole::user, gone)
                      .toRow());
              // The record refers to m-1, a good message that does merge, so the zero count at the
              // end cannot be put down to an unknown message. The memory conflict below refers to
              // mem-1 for the same reason.
              sql.execute(
                  QStringLiteral("INSERT INTO conflict_records (message_id, conversation_id, version_a, "
                                 "version_b, detected_at, status) VALUES ('m-1', 'c-good', 'x', 'y', 1, 0)"));
              sql.execute(QStringLiteral(
                  "INSERT INTO memory_conflicts (memory_id, conversation_id, version_a, "
                  "version_b, detected_at, status) VALUES ('mem-1', 'c-good', 'x', 'y', 1, 0)"));
          });

    const MergeReport report = await(a->pipeline->applySnapshotExchange(received(snapshot), std::nullopt));

    EXPECT_FALSE(report.error) << report.error.value_or(QString()).toStdString();
    // One bad row per case, so the nine cases must give exactly 9. A higher count would mean that
    // good rows were refused or that conflict rows were read.
    EXPECT_EQ(report.unreadable, int(cases.size()));
    // The number also has to reach the user: it closes the summary text, after whatever was
    // merged.
    EXPECT_TRUE(report.summary().endsWith(QStringLiteral("；%1 条记录无法读取，已跳过").arg(cases.size())))
        << report.summary().toStdString();
    for (const Case& c : cases)
        EXPECT_TRUE(c.goodOnesMerged()) << c.kind;
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM conflict_records")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM memory_conflicts")), 0);
    // Replayed: what A deleted did not come back with B's rows.
    EXPECT_FALSE(hasConversation(QStringLiteral("c-gone")));
    EXPECT_FALSE(hasMessage(QStringLiteral("m-gone")));
}

// A merge that stops part-way (here the disk fills up) keeps what it wrote: the peer's copies of
// what was deleted on either side must go again, so the deletion log is replayed over them, and
// the failure is still reported. One that wrote nothing leaves the log alone.
TEST_F(SnapshotSyncPipelineTest, AMergeThatFailsPartWayStillReplaysTheDeletionLog)
{
    struct Case {
        const char* name;
        const char* refused; // the live table that takes no new rows
        // Whether the merge had written anything when it failed. This decides whether the logs are
        // joined and replayed.
        bool wrote;
    };
    // The merge works table by table, so the refused table sets how far it gets: a refused message
    // stops it before anything is kept, a refused memory stops it with messages and conversations
    // already written.
    const Case cases[] = {
        { "fails at the first message", "chat_messages", false },
        { "fails at the memories, after the messages and the conversations", "important_memories", true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds use the same two devices, so the ids carry the round number: gone-0 and
        // mine-0, then gone-1 and mine-1. The counter goes up at its second use, so both names of
        // a round share a number.
        const QString gone = QStringLiteral("gone-%1").arg(n);
        const QString mine = QStringLiteral("mine-%1").arg(n++);
        // A deleted a conversation B still holds; B deleted a message A still holds.
        b->addMessage(gone, gone + QStringLiteral("-m"), QStringLiteral("gone"));
        a->addMessage(gone, gone + QStringLiteral("-m"), QStringLiteral("gone"));
        await(a->device->conversations->deleteConversation(gone));
        // Gives the merge a row to insert into important_memories. Without it the trigger on that
        // table would never fire and the second case would not fail.
        await(b->device->memories->insertOrMerge(
            ImportantMemory::create(gone, QStringLiteral("dev-b"), QStringLiteral("remembered"), {}, 0.5)));
        a->addMessage(QStringLiteral("c-mine"), mine, QStringLiteral("mine"));
        b->addMessage(QStringLiteral("c-mine"), mine, QStringLiteral("mine"));
        await(b->device->messages->deleteSingle(QStringLiteral("c-mine"), mine, QStringLiteral("dev-b")));
        const QString peerLog = b->device->log->current().toJsonText();
        // Set after A's own rows are in, since the trigger would refuse those as well.
        refuseInserts(*a->device->db, QString::fromLatin1(c.refused));

        const QByteArray snapshot = exported(*b->pipeline, QStringLiteral("exchange"));
        const MergeReport report = await(a->pipeline->applySnapshotExchange(received(snapshot), peerLog));

        ASSERT_TRUE(report.error);
        EXPECT_TRUE(report.error->startsWith(QStringLiteral("合并失败："))) << report.error->toStdString();
        // The report itself has to say whether data was written, for the pipeline to know if a
        // replay is due.
        EXPECT_EQ(report.wroteData, c.wrote);
        // True in both cases for different reasons: in the first nothing came in, in the second
        // the conversation was written and then removed again by the replay.
        EXPECT_FALSE(await(a->device->conversations->get(gone)).has_value());
        EXPECT_FALSE(a->liveMessages().contains(gone + QStringLiteral("-m")));
        // The peer's deletion reached A only when the log was replayed.
        EXPECT_EQ(a->liveMessages().contains(mine), !c.wrote);
        // The peer's record is joined into A's log only together with the replay, so after a merge
        // that wrote nothing the tombstone is absent, and the message it names is still live.
        EXPECT_EQ(a->tombstones().contains(QStringLiteral("m|c-mine|") + mine), c.wrote);
        EXPECT_EQ(leftovers(), QStringList());
        // Needed before the next round, which adds messages to A through the same table.
        await(a->device->db->execute(QStringLiteral("DROP TRIGGER refuse_%1").arg(QLatin1String(c.refused))));
    }
}

// A conversation imported again through the ZIP wizard after it was deleted is a new one: the
// tombstones of that deletion, of the conversation and of its messages, must not take it, on this
// device or on a peer that still held the old copy (edited there later than the import's own
// times), however the two exchange their snapshots and logs.
TEST_F(SnapshotSyncPipelineTest, AConversationImportedAgainAfterItsDeletionSurvivesOnBothDevices)
{
    // This start lies in January 2027, well after the 2024 times inside the ZIP. A comparison of
    // tombstones with the import's own times alone would therefore take every imported message for
    // deleted.
    auto clock = std::make_shared<ManualClock>(1'800'000'000'000);
    Clock::setInstance(clock);
    // A shared_ptr runs its deleter even when it was given a null pointer, so this acts as a scope
    // guard: the clock is put back also when an assertion leaves the test early.
    const std::shared_ptr<void> restoreClock(nullptr, [](void*) { Clock::setInstance(nullptr); });
    const auto session = [](const char* id) {
        return QByteArray(R"({"id":")") + id + R"(","title":"导入","updated_at":"2024-05-02T00:00:00Z",
            "inserted_at":"2024-05-01T08:00:00Z","messages":[
            {"id":"u1","role":"user","inserted_at":"2024-05-01T10:00:00Z",
             "fragments":[{"type":"REQUEST","content":"你好"}]},
            {"id":"a1","role":"assistant","inserted_at":"2024-05-01T10:00:05Z",
             "fragments":[{"type":"RESPONSE","content":"你好！"}]}]})";
    };
    struct Case {
        const char* name;
        const char* source;
        // What happens between the first import on both devices and the second one on A.
        std::function<void(
            PipelineDevice& a, PipelineDevice& b, const QString& conversation, const QStringList& messages)>
            meanwhile;
    };
    // One second between events gives each its own time, so the outcome never hangs on a tie.
    const auto later = [clock] { clock->advanceMs(1000); };
    const std::vector<Case> cases {
        { "deleted here, while the peer edited its copy later", "s-edited",
            [later](PipelineDevice& a, PipelineDevice& b, const QString& conversation, const QStringList&) {
                // Counted from the start of the round, the peer edits at 1 s, A deletes at 2 s and
                // imports again at 3 s, and the exchange begins at 4 s. The edit is older than the
                // tombstone, so the peer's old copy has to go, while the new import is younger and
                // has to stay.
                later();
                Conversation edited = *await(b.device->conversations->get(conversation));
                Conversation::Fields f = edited.fields();
                f.updatedAt = Clock::instance().nowUtc();
                await(b.device->conversations->upsert(Conversation(f)));
                later();
                await(a.device->conversations->deleteConversation(conversation));
            } },
        { "a message deleted here, then its conversation", "s-message",
            [later](PipelineDevice& a, PipelineDevice&, const QString& conversation,
                const QStringList& messages) {
                // Leaves two tombstones, for the message at 1 s and for the conversation at 2 s.
                // The second import at 3 s brings back the same message id, so it has to get past
                // both.
                later();
                await(a.device->messages->deleteSingle(
                    conversation, messages.first(), QStringLiteral("dev-a")));
                later();
                await(a.device->conversations->deleteConversation(conversation));
            } },
    };
    const auto exchange = [this] {
        // Both snapshots and both logs are taken before either side merges. Exporting B after its
        // merge, or A after its own, would mix the new state into the exchange and hide an error
        // that shows only when both work from the old one.
        const QByteArray fromA = exported(*a->pipeline, QStringLiteral("exchange"));
        const QByteArray fromB = exported(*b->pipeline, QStringLiteral("exchange"));
        const QString logA = a->device->log->current().toJsonText();
        const QString logB = b->device->log->current().toJsonText();
        EXPECT_FALSE(await(a->pipeline->applySnapshotExchange(received(fromB), logB)).error);
        EXPECT_FALSE(await(b->pipeline->applySnapshotExchange(received(fromA), logA)).error);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeepSeekZipImport opened = await(DeepSeekZipImport::open(
            buildZip({ { QStringLiteral("chat_sessions/%1.json").arg(c.source), session(c.source) } })));
        const DeepSeekZipSession imported = opened.sessions().first();
        const QString conversation = imported.conversationId;
        // The same import on both devices gives B the old copy that the later deletion on A is
        // about.
        for (PipelineDevice* device : { a.get(), b.get() })
            ASSERT_TRUE(await(opened.importSession(device->device->db, imported)).imported);
        QStringList messages;
        for (const ChatMessage& m : await(a->device->messages->readAll(conversation)))
            messages << m.id();
        // The second case takes the first id of this list, so the test stops if the import did not
        // give exactly the two messages of the session.
        ASSERT_EQ(messages.size(), 2);

        c.meanwhile(*a, *b, conversation, messages);
        clock->advanceMs(1000);
        // The import has to report that it took the session again. If it skipped it as known or as
        // deleted, the exchanges would have nothing new to carry.
        ASSERT_TRUE(await(opened.importSession(a->device->db, imported)).imported);
        clock->advanceMs(1000);

        // Each side merges the other's snapshot and replays both logs; the peer's old copy goes
        // there, and the new one arrives at the next exchange.
        exchange();
        // One round is not enough for B: in the first it loses its old copy to A's log, and the
        // second brings the new one.
        exchange();
        for (PipelineDevice* device : { a.get(), b.get() }) {
            SCOPED_TRACE(device->device->id.toStdString());
            EXPECT_TRUE(await(device->device->conversations->get(conversation)).has_value());
            QStringList live;
            for (const ChatMessage& m : await(device->device->messages->readAll(conversation)))
                live << m.id();
            // Both lists are sorted, so the check is about which messages survive and not about
            // the order readAll gives them.
            live.sort();
            QStringList expected = messages;
            expected.sort();
            EXPECT_EQ(live, expected);
        }
    }
}

} // namespace
