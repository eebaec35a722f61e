#include "base/clock.h"
#include "base/json.h"
#include "cos_coordinator_fixture.h"
#include "data/deletion_log/restored_deletion_log.h"
#include "providers/store_providers.h"
#include "support/zip_builder.h"
#include "sync/full_data_transfer_service.h"
#include "sync/package_archive_reader.h"
#include "sync/snapshot_sync_pipeline.h"
#include "sync/temporary_database_file.h"

#include <functional>
#include <optional>

// Every path that replaces this device's data with data from elsewhere keeps the deletion log
// that came with that data, and only that: the cloud's log with the cloud's snapshot, the
// sender's with a peer's overwrite, none with a backup file of this device. Data that came
// without any log keeps this device's whole. A package is a write of this device: it keeps this
// device's log, and the log it carries joins it.

namespace {

constexpr qint64 kMinute = 60 * 1000;

// A log as it arrives from elsewhere: one tombstone in the past, one dated 0 (dropped on the
// way in) and one far ahead (taken as now plus the skew).
QString incomingLog(const QString& tag)
{
    const qint64 now = Clock::instance().nowMs();
    Json list = Json::array();
    list.push_back(KillerRecord(QStringLiteral("conversation"),
        QStringLiteral("conv-") + tag + QStringLiteral("-past"), std::nullopt, now - kMinute)
                       .toJson());
    list.push_back(KillerRecord(QStringLiteral("conversation"),
        QStringLiteral("conv-") + tag + QStringLiteral("-zero"), std::nullopt, 0)
                       .toJson());
    list.push_back(KillerRecord(QStringLiteral("conversation"),
        QStringLiteral("conv-") + tag + QStringLiteral("-ahead"), std::nullopt, now + 24 * 60 * kMinute)
                       .toJson());
    return jsonDumpString(list);
}

// The identity keys of a log whose tombstones kept to the accepted times.
QStringList keysWithinBounds(const KillerFile& log)
{
    const qint64 latest = Clock::instance().nowMs() + KillerFile::kClockSkewMs;
    QStringList keys;
    for (const KillerRecord& record : log.records()) {
        EXPECT_GT(record.deletedAt(), 0) << record.identityKey().toStdString();
        EXPECT_LE(record.deletedAt(), latest) << record.identityKey().toStdString();
        keys << record.identityKey();
    }
    keys.sort();
    return keys;
}

QStringList incomingKeys(const QString& tag)
{
    return { QStringLiteral("c|conv-") + tag + QStringLiteral("-ahead"),
        QStringLiteral("c|conv-") + tag + QStringLiteral("-past") };
}

class OverwriteDeletionLogTest : public CosCoordinatorFixture {
public:
    void SetUp() override
    {
        CosCoordinatorFixture::SetUp();
        addMessage(QStringLiteral("conv-mine"), QStringLiteral("m1"), QStringLiteral("mine"));
        // What this device deleted before the overwrite.
        await(deletionLog.recordConversationDelete(QStringLiteral("conv-local-deleted")));
    }

    // A peer's overwrite as the sync engine hands it to the pipeline.
    void peerOverwrite(std::optional<QString> senderLog)
    {
        SnapshotSyncPipeline::Inputs in;
        in.messages = messages;
        in.conversations = conversations;
        in.prefs = prefs;
        in.ownDeviceId = kDevice;
        in.backups = backups;
        in.deletionLog = &deletionLog;
        in.lock = container.read(dbLockProvider);
        in.snapshots = std::make_shared<PlatformDbSnapshotAdapter>();
        SnapshotSyncPipeline pipeline(std::move(in));
        auto file = std::make_shared<TemporaryDatabaseFile>(QStringLiteral("morrowick-p2p-overwrite-in-"));
        file->write(otherDatabase(QStringLiteral("P"), 3));
        await(pipeline.applyOverwriteSnapshot(std::move(file), std::move(senderLog)));
    }

    // The full-data import of a package holding a database and, when given, settings and the
    // deletion log's own entry.
    void packageImport(std::optional<Json> settings, std::optional<QString> logEntry = std::nullopt)
    {
        QList<ZipItem> items { { QStringLiteral("database.db"), otherDatabase(QStringLiteral("K"), 3) } };
        if (settings)
            items.append({ QStringLiteral("prefs.json"), jsonDump(*settings) });
        if (logEntry)
            items.append(
                { QString::fromLatin1(FullDataTransferService::kDeletionLogEntry), logEntry->toUtf8() });
        await(FullDataTransferService::importAll(backups, buildZip(items), prefs, secrets));
    }

    void cloudOverwrite(std::optional<QString> cloudLog)
    {
        putSnapshot(otherDatabase(QStringLiteral("C"), 3));
        if (cloudLog)
            server.putObject(CosSyncService::killerFileKey(), cloudLog->toUtf8(),
                QDateTime::currentDateTimeUtc().addSecs(-30));
        await(coordinator->overwriteLocalWithRemote());
    }

    // The log as the next start reads it from the preferences file.
    KillerFile savedLog() const
    {
        auto reopened = SharedPreferences::open(prefs->filePath());
        return KillerFile::parse(
            reopened->getString(QString::fromLatin1(KillerFile::kPreferenceKey)).value_or(QString()));
    }
};

TEST_F(OverwriteDeletionLogTest, EveryOverwriteKeepsTheLogThatCameWithItsData)
{
    const QStringList local { QStringLiteral("c|conv-local-deleted") };
    struct Case {
        const char* path;
        std::function<void(OverwriteDeletionLogTest&)> run;
        QStringList expected;
    };
    const QList<Case> cases {
        { "backup file of this device (backup sheet)",
            [](OverwriteDeletionLogTest& t) {
                const QString file = QDir(TestHomeListener::home()).filePath(QStringLiteral("own-backup.db"));
                BackupFixture::makeAppDatabase(file, QStringLiteral("B"), 3);
                await(t.backups->restore(file, true, RestoredDeletionLog::forBackupFile()));
            },
            {} },
        { "peer overwrite with the sender's log",
            [](OverwriteDeletionLogTest& t) { t.peerOverwrite(incomingLog(QStringLiteral("P"))); },
            incomingKeys(QStringLiteral("P")) },
        { "peer overwrite from a sender that sends no log",
            [](OverwriteDeletionLogTest& t) { t.peerOverwrite(std::nullopt); }, local },
        { "peer overwrite with a log that is not a list",
            [](OverwriteDeletionLogTest& t) {
                t.peerOverwrite(QStringLiteral("{\"kind\":\"conversation\"}"));
            },
            local },
        { "cloud remote-wins with the cloud's log",
            [](OverwriteDeletionLogTest& t) { t.cloudOverwrite(incomingLog(QStringLiteral("C"))); },
            incomingKeys(QStringLiteral("C")) },
        { "cloud remote-wins after the cloud's log was cleared",
            [](OverwriteDeletionLogTest& t) { t.cloudOverwrite(QStringLiteral("[]")); }, {} },
        { "cloud remote-wins without a log in the cloud",
            [](OverwriteDeletionLogTest& t) { t.cloudOverwrite(std::nullopt); }, local },
        // A package is a write of this device: the conversation this device held (the cloud's
        // data the row above left) and the package lacks goes as the user's deletion goes, and its
        // tombstone joins the log; later packages find only their own data.
        { "package without settings", [](OverwriteDeletionLogTest& t) { t.packageImport(std::nullopt); },
            { QStringLiteral("c|conv-C"), QStringLiteral("c|conv-local-deleted") } },
        { "package whose settings hold no log",
            [](OverwriteDeletionLogTest& t) {
                Json settings = Json::object();
                settings["morrowick.theme_mode"] = Json { { "type", "string" }, { "value", "dark" } };
                t.packageImport(settings);
            },
            local },
        { "package whose settings carry a log (an earlier build's)",
            [](OverwriteDeletionLogTest& t) {
                Json settings = Json::object();
                settings[KillerFile::kPreferenceKey]
                    = Json { { "type", "string" }, { "value", toStd(incomingLog(QStringLiteral("K"))) } };
                t.packageImport(settings);
            },
            incomingKeys(QStringLiteral("K")) + local },
        { "package carrying its log in its own entry",
            [](OverwriteDeletionLogTest& t) {
                t.packageImport(std::nullopt, incomingLog(QStringLiteral("E")));
            },
            incomingKeys(QStringLiteral("E")) + local },
        { "package with its own entry and a log among its settings too: the entry's",
            [](OverwriteDeletionLogTest& t) {
                Json settings = Json::object();
                settings[KillerFile::kPreferenceKey]
                    = Json { { "type", "string" }, { "value", toStd(incomingLog(QStringLiteral("K"))) } };
                t.packageImport(settings, incomingLog(QStringLiteral("E")));
            },
            incomingKeys(QStringLiteral("E")) + local },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each path starts from this device's own log.
        await(deletionLog.replaceWith(KillerFile()));
        await(deletionLog.recordConversationDelete(QStringLiteral("conv-local-deleted")));
        server.clearObjects();
        c.run(*this);
        EXPECT_EQ(keysWithinBounds(deletionLog.current()), c.expected);
        EXPECT_EQ(keysWithinBounds(savedLog()), c.expected) << "as saved for the next start";
        EXPECT_FALSE(prefs->containsKey(KillerFileStore::restorePendingKey()));
    }
}

// Every carrier of this device's data to another installation, its sending half and its
// receiving half: the log that leaves with the data is the sender's whole, and the receiver takes
// it as every log from elsewhere (times held to (0, now + the skew], trimmed): beside its own
// where the data is a write of the receiver (a package) or is merged (a cloud run), in place of
// its own where the data replaces its own (an overwrite). A backup file carries none: restored,
// it keeps the log of the device restoring it. This installation receives too, its own log set
// back to what it deleted itself.
TEST_F(OverwriteDeletionLogTest, EveryCarrierTakesTheSendersLogAlongAndTheReceiverBoundsIt)
{
    const QStringList local { QStringLiteral("c|conv-local-deleted") };
    const QStringList sender = incomingKeys(QStringLiteral("S"));
    const auto receive = [](OverwriteDeletionLogTest& t) {
        await(t.deletionLog.replaceWith(KillerFile()));
        await(t.deletionLog.recordConversationDelete(QStringLiteral("conv-local-deleted")));
    };
    const auto bucketLog = [](OverwriteDeletionLogTest& t) {
        const std::optional<QByteArray> text = t.server.object(CosSyncService::killerFileKey());
        return text ? std::optional<QString>(QString::fromUtf8(*text)) : std::nullopt;
    };
    // This device's data and log go up as its 以本机为准 puts them; the receiving installation's
    // run then takes them with `behaviour`. Yields the log that went up.
    const auto throughTheBucket = [&](OverwriteDeletionLogTest& t, SyncPolicy behaviour) {
        t.setBehaviour(SyncPolicy::localWins);
        EXPECT_FALSE(await(t.coordinator->syncNow()).error);
        const std::optional<QString> carried = bucketLog(t);
        receive(t);
        t.setBehaviour(behaviour);
        EXPECT_FALSE(await(t.coordinator->syncNow()).error);
        return carried;
    };
    struct Carrier {
        const char* name;
        // Sends this device's data with its log, then takes it in as the receiving installation;
        // yields the log text that left with the data (none when none did).
        std::function<std::optional<QString>(OverwriteDeletionLogTest&)> carry;
        QStringList expected;
    };
    const QList<Carrier> carriers {
        { "full-data package: export, then import",
            [&](OverwriteDeletionLogTest& t) {
                const QByteArray package
                    = await(FullDataTransferService::exportAll(t.backups, t.container.read(dbLockProvider),
                                t.prefs, std::make_shared<PlatformDbSnapshotAdapter>()))
                          .bytes;
                std::optional<QString> carried;
                const PackageArchiveReader archive(package);
                for (const PackageArchiveReader::Entry& entry : archive.entries())
                    if (entry.path == QLatin1String(FullDataTransferService::kDeletionLogEntry))
                        carried = QString::fromUtf8(archive.read(entry, 1 << 20));
                receive(t);
                await(FullDataTransferService::importAll(t.backups, package, t.prefs, t.secrets));
                return carried;
            },
            sender + local },
        // The sync engine sends the winner's log first, in the message a merge sends it in, then
        // the data (SyncEngine::_sendOverwriteSnapshot); either device may be the winner.
        { "peer overwrite, 以本机为准 on the sender or 以对端为准 on the receiver",
            [&](OverwriteDeletionLogTest& t) {
                const QString carried = t.deletionLog.current().toJsonText();
                receive(t);
                t.peerOverwrite(carried);
                return std::optional<QString>(carried);
            },
            sender },
        { "cloud 以本机为准 up, then another device's merge run",
            [&](OverwriteDeletionLogTest& t) {
                const std::optional<QString> carried = throughTheBucket(t, SyncPolicy::merge);
                // What goes up again is the merged log, held as this device holds it.
                const std::optional<QString> merged = bucketLog(t);
                EXPECT_TRUE(merged);
                EXPECT_EQ(keysWithinBounds(KillerFile::parse(merged.value_or(QString()))), sender + local);
                return carried;
            },
            sender + local },
        { "cloud 以本机为准 up, then another device's 以云端为准 down",
            [&](OverwriteDeletionLogTest& t) { return throughTheBucket(t, SyncPolicy::remoteWins); },
            sender },
        { "backup file (backup sheet): the file holds no log, the restoring device keeps its own",
            [&](OverwriteDeletionLogTest& t) {
                const std::optional<BackupEntry> backup
                    = await(t.backups->backup(QStringLiteral("manual"), true));
                EXPECT_TRUE(backup);
                receive(t);
                if (backup)
                    await(t.backups->restore(backup->path, true, RestoredDeletionLog::keepLocal(), true));
                return std::optional<QString>();
            },
            local },
    };
    for (const Carrier& c : carriers) {
        SCOPED_TRACE(c.name);
        server.clearObjects();
        // The sender's log: one tombstone in the past, one dated 0, one far ahead (a clock far
        // off when it was recorded).
        await(deletionLog.replaceWith(KillerFile::parse(incomingLog(QStringLiteral("S")))));
        const QString sent = deletionLog.current().toJsonText();
        const std::optional<QString> carried = c.carry(*this);
        if (c.expected != local) {
            EXPECT_EQ(carried, std::optional<QString>(sent)) << "the log leaves whole with the data";
        } else {
            EXPECT_FALSE(carried);
        }
        EXPECT_EQ(keysWithinBounds(deletionLog.current()), c.expected);
        EXPECT_EQ(keysWithinBounds(savedLog()), c.expected) << "as saved for the next start";
        EXPECT_FALSE(prefs->containsKey(KillerFileStore::restorePendingKey()));
    }
}

} // namespace
