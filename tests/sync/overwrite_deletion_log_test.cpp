#include "base/clock.h"
#include "base/json.h"
#include "cos_coordinator_fixture.h"
#include "data/deletion_log/restored_deletion_log.h"
#include "providers/store_providers.h"
#include "support/zip_builder.h"
#include "sync/full_data_transfer_service.h"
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

    // The full-data import of a package holding a database and, when given, settings.
    void packageImport(std::optional<Json> settings)
    {
        QList<ZipItem> items { { QStringLiteral("database.db"), otherDatabase(QStringLiteral("K"), 3) } };
        if (settings)
            items.append({ QStringLiteral("prefs.json"), jsonDump(*settings) });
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
        { "package whose settings carry a log",
            [](OverwriteDeletionLogTest& t) {
                Json settings = Json::object();
                settings[KillerFile::kPreferenceKey]
                    = Json { { "type", "string" }, { "value", toStd(incomingLog(QStringLiteral("K"))) } };
                t.packageImport(settings);
            },
            incomingKeys(QStringLiteral("K")) + local },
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

} // namespace
