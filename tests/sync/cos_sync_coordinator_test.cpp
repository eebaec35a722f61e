#include "base/clock.h"
#include "core/database.h"
#include "core/platform_compliance_config.h"
#include "core/sql_executor.h"
#include "data/deletion_log/killer_file.h"
#include "settings/sync_mode.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/cos_coordinator_fixture.h"
#include "sync/cos_error.h"
#include "sync/cos_quota_config.h"
#include "sync/periodic_timer.h"
#include "sync/sync_policy_gate.h"
#include "sync/sync_refusal.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace {

class CosSyncCoordinatorTest : public CosCoordinatorFixture {
public:
    void SetUp() override
    {
        container.overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        // A test that makes requests stall shortens the wait for an answer.
        container.overrideProvider(cosSyncServiceProvider, [this](di::Ref ref) {
            auto service
                = std::make_shared<CosSyncService>(prefs, secrets, ref.watch(platformComplianceProvider));
            service->setResponseTimeout(responseTimeout);
            service->setLimits(limits);
            return service;
        });
        CosCoordinatorFixture::SetUp();
    }

    // A new gate for the container, so earlier answers and hosts do not carry over.
    void freshGate()
    {
        auto gate = std::make_shared<SyncPolicyGate>();
        container.overrideProvider(syncPolicyGateProvider, [gate](di::Ref) { return gate; });
        container.invalidate(syncPolicyGateProvider);
        asked.clear();
    }

    // Every question of a new gate is answered with `policy` once it shows; the questions asked
    // are kept.
    // With `freeingSpace`, the user makes room on the disk before answering: inserts refused so
    // far (refuseInserts) go through again.
    void answerQuestionsWith(SyncPolicy policy, bool freeingSpace = false)
    {
        freshGate();
        std::shared_ptr<SyncPolicyGate> gate = container.read(syncPolicyGateProvider);
        SyncPolicyGate* raw = gate.get();
        QObject::connect(raw, &SyncPolicyGate::stateChanged, raw, [this, raw, policy, freeingSpace] {
            if (!raw->state())
                return;
            asked.append(raw->state());
            QTimer::singleShot(0, raw, [this, raw, policy, freeingSpace] {
                if (!freeingSpace) {
                    raw->answer(policy);
                    return;
                }
                answering = freeSpaceAndAnswer(db, raw, policy);
            });
        });
        gate->registerUI();
    }

    static QCoro::Task<void> freeSpaceAndAnswer(
        std::shared_ptr<Database> database, QPointer<SyncPolicyGate> gate, SyncPolicy policy)
    {
        auto dropping = database->run([](SqlExecutor& sql) {
            for (const SqlRow& row : sql.rawQuery(QStringLiteral(
                     "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'refuse_%'")))
                sql.execute(
                    QStringLiteral("DROP TRIGGER ") + SqlExecutor::quoteIdentifier(row.first().toString()));
        });
        co_await std::move(dropping);
        if (gate)
            gate->answer(policy);
    }

    // An answer under way, kept until it is given.
    std::optional<QCoro::Task<void>> answering;

    // The gate's time runs out at once for every question.
    void letQuestionsTimeOut()
    {
        freshGate();
        container.read(syncPolicyGateProvider)
            ->setTimeoutScheduler([](std::chrono::milliseconds, std::function<void()> fire) {
                QTimer::singleShot(0, std::move(fire));
            });
    }

    QString integrity() const
    {
        return await(db->rawQuery(QStringLiteral("PRAGMA integrity_check"))).first().first().toString();
    }

    // Answers requests matching `method` and a key prefix with `response`, `times` times.
    void failRequests(
        const QByteArray& method, const QString& keyPrefix, LocalCosResponse response, int times = 1)
    {
        auto left = std::make_shared<int>(times);
        server.setHandler([=](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
            if (*left > 0 && request.method == method && request.key.startsWith(keyPrefix)) {
                --*left;
                return response;
            }
            return std::nullopt;
        });
    }

    void setResponseTimeout(std::chrono::milliseconds timeout)
    {
        responseTimeout = timeout;
        container.invalidate(cosSyncServiceProvider);
    }

    // The live database takes no new rows of `table`, as with a full disk.
    void refuseInserts(const QString& table)
    {
        await(db->execute(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE INSERT ON main.%1 "
                                         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                              .arg(table)));
    }

    PlatformComplianceConfig compliance;
    std::chrono::milliseconds responseTimeout = CosSyncService::defaultResponseTimeout;
    CosSyncService::Limits limits;
    QList<std::shared_ptr<SyncPolicyRequest>> asked;
};

enum class RunKind { now, automatic, startup, remote };

MergeReport start(CosSyncCoordinator& coordinator, RunKind run)
{
    switch (run) {
    case RunKind::now:
        return await(coordinator.syncNow());
    case RunKind::automatic:
        return await(coordinator.syncLatestSnapshots());
    case RunKind::startup:
        return await(coordinator.autoSyncOnStartup());
    case RunKind::remote:
        return await(coordinator.syncWithRemote(QStringLiteral("云端快照 · PC")));
    }
    return {};
}

TEST_F(CosSyncCoordinatorTest, RunsThatMayNotStartSayWhyWithoutTouchingTheBucket)
{
    struct Case {
        const char* name;
        std::function<void(CosSyncCoordinatorTest&)> arrange;
        RunKind run;
        QString expected;
    };
    const QString consent = QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 腾讯云 COS。");
    const auto noConsent = [](CosSyncCoordinatorTest& t) {
        t.compliance.perRecipientConsent = true;
        t.container.invalidate(platformComplianceProvider);
    };
    const auto noBucket = [](CosSyncCoordinatorTest& t) {
        await(t.prefs->setString(CosConfig::bucketKey(), QStringLiteral("  ")));
    };
    const auto paused = [](CosSyncCoordinatorTest& t) { t.setBehaviour(SyncPolicy::none); };
    const auto noStartup = [](CosSyncCoordinatorTest& t) {
        CosAutoSyncConfig config;
        config.startupEnabled = false;
        await(config.save(t.prefs));
    };
    const std::vector<Case> cases {
        { "consent, one tap", noConsent, RunKind::now, consent },
        { "consent, automatic", noConsent, RunKind::automatic, consent },
        { "consent, start-up", noConsent, RunKind::startup, consent },
        { "incomplete, one tap", noBucket, RunKind::now,
            QStringLiteral("COS 未配置完整，请先在云同步设置里填写密钥") },
        { "incomplete, automatic", noBucket, RunKind::automatic,
            QStringLiteral("COS 未配置完整，跳过自动同步") },
        { "paused, one tap", paused, RunKind::now, SyncRefusal::paused() },
        { "paused, automatic", paused, RunKind::automatic, QStringLiteral("同步已暂停（不同步）") },
        { "paused, with question", paused, RunKind::remote, SyncRefusal::paused() },
        { "start-up off", noStartup, RunKind::startup, QStringLiteral("未开启\"启动时自动同步\"，跳过") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compliance = {};
        container.invalidate(platformComplianceProvider);
        server.configureApp(prefs, secrets);
        await((CosAutoSyncConfig {}).save(prefs));
        setBehaviour(SyncPolicy::merge);
        c.arrange(*this);
        const int connections = server.connectionCount();
        const MergeReport report = start(*coordinator, c.run);
        EXPECT_EQ(report.error, c.expected);
        EXPECT_EQ(report.messagesMerged + report.conversationsUpserted, 0);
        EXPECT_EQ(server.connectionCount(), connections);
    }
    EXPECT_TRUE(localBackups().isEmpty());
}

TEST_F(CosSyncCoordinatorTest, AnAutomaticRunOnAnEmptyBucketUploadsThisDevicesSnapshot)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    const MergeReport report = await(coordinator->syncLatestSnapshots());
    EXPECT_EQ(report.error, QStringLiteral("云端暂无快照，已上传本机快照作为初始版本"));
    EXPECT_EQ(snapshotContents(), QStringList { QStringLiteral("本机") });
    // Only the snapshot went up, with this device's deletion log: no backup was taken.
    EXPECT_EQ(
        server.keys(), (QStringList { CosSyncService::killerFileKey(), CosSyncService::snapshotKey() }));
    EXPECT_EQ(server.object(CosSyncService::killerFileKey()), QByteArray("[]"));
    EXPECT_FALSE(prefs->containsKey(CosSyncCoordinator::mergedStampKey()));
}

TEST_F(CosSyncCoordinatorTest, AOneTapRunOnAnEmptyBucketRunsTheWholeMergeFlow)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    const MergeReport report = await(coordinator->syncNow());
    EXPECT_FALSE(report.error.has_value()) << report.error->toStdString();
    EXPECT_EQ(report, MergeReport {});
    EXPECT_EQ(report.summary(), QStringLiteral("自动合并 0 条消息、0 条记忆点（重复 0 条）；无冲突"));

    EXPECT_EQ(snapshotContents(), QStringList { QStringLiteral("本机") });
    EXPECT_EQ(server.object(CosSyncService::killerFileKey()), QByteArray("[]"));
    const QStringList local = localBackups();
    ASSERT_EQ(local.size(), 2);
    EXPECT_TRUE(local.filter(QStringLiteral("-sync.db")).size() == 1) << local.join(' ').toStdString();
    EXPECT_TRUE(local.filter(QStringLiteral("-post_merge.db")).size() == 1) << local.join(' ').toStdString();
    // Both backups went up under this device's folder.
    EXPECT_EQ(bucketKeys(QStringLiteral("morrowick/backups/PC/PC_")).size(), 2);
}

TEST_F(CosSyncCoordinatorTest, TheStampSkipsOnlyAnUnchangedSnapshotInMergeMode)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    putSnapshot(otherDatabase(QStringLiteral("r"), 3));
    const CosObject first = await(coordinator->listRemote()).first();
    const QString firstStamp = QString::number(first.size) + QLatin1Char('|')
        + QString::number(first.lastModified->toMSecsSinceEpoch());

    MergeReport report = await(coordinator->syncLatestSnapshots());
    ASSERT_FALSE(report.error.has_value()) << report.error->toStdString();
    EXPECT_EQ(report.messagesMerged, 3);
    // The stamp is the one of the snapshot the run started from, not of the one it uploaded.
    EXPECT_EQ(prefs->getString(CosSyncCoordinator::mergedStampKey()), firstStamp);
    EXPECT_EQ(liveContents(),
        (QStringList {
            QStringLiteral("r-0"), QStringLiteral("r-1"), QStringLiteral("r-2"), QStringLiteral("本机") }));

    // The run uploaded a new snapshot, so the next automatic run merges again.
    report = await(coordinator->syncLatestSnapshots());
    EXPECT_FALSE(report.error.has_value());
    EXPECT_EQ(report.duplicates, 4);

    // A snapshot whose stamp was merged last skips.
    const CosObject now = await(coordinator->listRemote()).first();
    await(prefs->setString(CosSyncCoordinator::mergedStampKey(),
        QString::number(now.size) + QLatin1Char('|')
            + QString::number(now.lastModified->toMSecsSinceEpoch())));
    const int requests = int(server.requests().size());
    report = await(coordinator->syncLatestSnapshots());
    EXPECT_EQ(report.error, QStringLiteral("云端快照无更新，本机已是最新"));
    EXPECT_EQ(server.requests().size(), requests + 1); // the listing alone

    // In another behaviour an equal stamp does not skip, and no stamp is stored.
    const QString stored = *prefs->getString(CosSyncCoordinator::mergedStampKey());
    setBehaviour(SyncPolicy::localWins);
    report = await(coordinator->syncLatestSnapshots());
    EXPECT_EQ(report.summary(), QStringLiteral("已用本机数据整库覆盖云端"));
    EXPECT_EQ(prefs->getString(CosSyncCoordinator::mergedStampKey()), stored);

    // A one-tap run forgets the stamp.
    setBehaviour(SyncPolicy::merge);
    await(prefs->setString(CosSyncCoordinator::mergedStampKey(), stored));
    report = await(coordinator->syncNow());
    EXPECT_FALSE(report.error.has_value());
    EXPECT_FALSE(prefs->containsKey(CosSyncCoordinator::mergedStampKey()));
}

TEST_F(CosSyncCoordinatorTest, AListedSnapshotWithoutATimeIsNeverSkipped)
{
    putSnapshot(otherDatabase(QStringLiteral("r"), 1));
    const QByteArray bytes = *server.object(CosSyncService::snapshotKey());
    await(prefs->setString(
        CosSyncCoordinator::mergedStampKey(), QString::number(bytes.size()) + QStringLiteral("|0")));
    server.setHandler([bytes](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
        if (request.method != "GET" || !request.key.isEmpty())
            return std::nullopt;
        return LocalCosResponse::text(200,
            "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>morrowick/snapshots/"
            "snapshot.db</Key>"
            "<LastModified>soon</LastModified><Size>"
                + QByteArray::number(bytes.size()) + "</Size></Contents></ListBucketResult>");
    });
    const MergeReport report = await(coordinator->syncLatestSnapshots());
    EXPECT_FALSE(report.error.has_value()) << report.error->toStdString();
    EXPECT_EQ(report.messagesMerged, 1);
}

TEST_F(CosSyncCoordinatorTest, LocalWinsReplacesTheSharedSnapshotAndTheSharedLog)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-gone")));
    putSnapshot(otherDatabase(QStringLiteral("r"), 2));
    // The bucket's log deletes the conversation this device keeps.
    server.putObject(CosSyncService::killerFileKey(),
        KillerFile({ KillerRecord(QStringLiteral("conversation"), QStringLiteral("conv-l"), std::nullopt,
                       Clock::instance().nowMs()) })
            .toJsonText()
            .toUtf8(),
        QDateTime::currentDateTimeUtc());
    setBehaviour(SyncPolicy::localWins);

    const MergeReport report = await(coordinator->syncNow());
    EXPECT_EQ(report, MergeReport::overwroteBucket());
    EXPECT_EQ(report.summary(), QStringLiteral("已用本机数据整库覆盖云端"));
    EXPECT_EQ(snapshotContents(), QStringList { QStringLiteral("本机") });
    EXPECT_EQ(liveContents(), QStringList { QStringLiteral("本机") });
    // This device's own tombstone, and one for the conversation only the bucket held, which this
    // device's data replaces.
    ASSERT_EQ(deletionLog.current().size(), 2);
    EXPECT_TRUE(deletionLog.current().records().back().seen().has_value());
    // The data goes with this device's log, so the next merge has nothing to replay over it.
    EXPECT_EQ(server.object(CosSyncService::killerFileKey()), deletionLog.current().toJsonText().toUtf8());
    EXPECT_EQ(localBackups().filter(QStringLiteral("-sync.db")).size(), 1);

    setBehaviour(SyncPolicy::merge);
    const MergeReport merged = await(coordinator->syncNow());
    EXPECT_FALSE(merged.error.has_value()) << merged.error->toStdString();
    EXPECT_EQ(liveContents(), QStringList { QStringLiteral("本机") });
    EXPECT_EQ(snapshotContents(), QStringList { QStringLiteral("本机") });
}

TEST_F(CosSyncCoordinatorTest, RemoteWinsOnAnEmptyBucketLeavesTheLiveDatabaseUntouched)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-gone")));
    setBehaviour(SyncPolicy::remoteWins);

    const MergeReport report = await(coordinator->syncNow());
    EXPECT_EQ(report.error, QStringLiteral("一键同步失败：下载失败（HTTP 404）"));
    EXPECT_EQ(liveContents(), QStringList { QStringLiteral("本机") });
    EXPECT_EQ(deletionLog.current().size(), 1);
    // The sync backup was taken and went up; the restore's safety backup never was.
    const QStringList local = localBackups();
    EXPECT_EQ(local.filter(QStringLiteral("-sync.db")).size(), 1);
    EXPECT_TRUE(local.filter(QStringLiteral("-restore")).isEmpty());
    EXPECT_EQ(bucketKeys(QStringLiteral("morrowick/backups/")).size(), 1);
}

TEST_F(CosSyncCoordinatorTest, RemoteWinsRestoresTheSharedSnapshotWithASafetyBackupAndTakesTheCloudsLog)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-gone")));
    putSnapshot(otherDatabase(QStringLiteral("r"), 2));
    const QString cloudLog
        = KillerFile({ KillerRecord(QStringLiteral("conversation"), QStringLiteral("conv-cloud"),
                         std::nullopt, Clock::instance().nowMs() - 60000) })
              .toJsonText();
    server.putObject(CosSyncService::killerFileKey(), cloudLog.toUtf8(), QDateTime::currentDateTimeUtc());
    setBehaviour(SyncPolicy::remoteWins);

    const MergeReport report = await(coordinator->syncNow());
    EXPECT_EQ(report, MergeReport::overwrite());
    EXPECT_EQ(liveContents(), (QStringList { QStringLiteral("r-0"), QStringLiteral("r-1") }));
    // The shared snapshot comes with the shared log, in place of this device's.
    EXPECT_EQ(deletionLog.current().toJsonText(), cloudLog);
    EXPECT_EQ(localBackups().filter(QStringLiteral("-restore.db")).size(), 1);
    // The shared snapshot stays as it was.
    EXPECT_EQ(snapshotContents(), (QStringList { QStringLiteral("r-0"), QStringLiteral("r-1") }));
}

TEST_F(CosSyncCoordinatorTest, AMergeKeepsTheMergedDeletionLogUploadsItAndReplaysIt)
{
    // The other device still has a conversation this device deleted after that copy was made.
    putSnapshot(otherDatabase(QStringLiteral("gone"), 2));
    // It had held what the other device still holds (written there, by "dev-a").
    BackupFixture::fillConversation(db, QStringLiteral("gone"), 1);
    await(conversations->deleteConversation(QStringLiteral("conv-gone")));
    // And the other device deleted a message that this one still has.
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("别处删了"));
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-2"), QStringLiteral("留着"));
    KillerFile cloudLog;
    cloudLog.add(KillerRecord::message(QStringLiteral("conv-l"), QStringLiteral("m-1")));
    server.putObject(
        CosSyncService::killerFileKey(), cloudLog.toJsonText().toUtf8(), QDateTime::currentDateTimeUtc());

    const MergeReport report = await(coordinator->syncNow());
    ASSERT_FALSE(report.error.has_value()) << report.error->toStdString();
    EXPECT_EQ(report.messagesMerged, 2);
    EXPECT_EQ(liveContents(), (QStringList { QStringLiteral("~别处删了"), QStringLiteral("留着") }));
    EXPECT_FALSE(await(conversations->get(QStringLiteral("conv-gone"))).has_value());

    EXPECT_EQ(deletionLog.current().size(), 2);
    const KillerFile uploaded
        = KillerFile::parse(QString::fromUtf8(*server.object(CosSyncService::killerFileKey())));
    EXPECT_EQ(uploaded.size(), 2);
    EXPECT_EQ(snapshotContents(), (QStringList { QStringLiteral("~别处删了"), QStringLiteral("留着") }));
}

// A cloud log may carry any time: one dated at 0 would delete whatever carries that id for good,
// one far ahead every re-import of it. The deletion of what exists still applies.
TEST_F(CosSyncCoordinatorTest, TheCloudLogsTimesAreHeldToThisDevicesClock)
{
    for (const QString& id : { QStringLiteral("far"), QStringLiteral("zero") })
        addMessage(id, id + QStringLiteral("-1"), id);
    server.putObject(CosSyncService::killerFileKey(),
        R"([{"kind":"conversation","conversationId":"far","deletedAt":32503680000000},)"
        R"({"kind":"conversation","conversationId":"zero","deletedAt":0}])",
        QDateTime::currentDateTimeUtc());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    const MergeReport report = await(coordinator->syncNow());
    ASSERT_FALSE(report.error.has_value()) << report.error->toStdString();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_FALSE(await(conversations->get(QStringLiteral("far"))).has_value());
    EXPECT_TRUE(await(conversations->get(QStringLiteral("zero"))).has_value());
    const KillerFile uploaded
        = KillerFile::parse(QString::fromUtf8(*server.object(CosSyncService::killerFileKey())));
    for (const KillerFile* log : { &deletionLog.current(), &uploaded }) {
        ASSERT_EQ(log->size(), 1);
        const KillerRecord& far = log->records().front();
        EXPECT_EQ(far.conversationId(), QStringLiteral("far"));
        EXPECT_GE(far.deletedAt(), before + KillerFile::kClockSkewMs);
        EXPECT_LE(far.deletedAt(), after + KillerFile::kClockSkewMs);
    }
}

TEST_F(CosSyncCoordinatorTest, AMergeThatReportsAnErrorStopsBeforeTheReplayAndTheUploads)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    putSnapshot(otherDatabase(QStringLiteral("r"), 3));
    const QByteArray before = *server.object(CosSyncService::snapshotKey());
    // The merge fails before it writes a row.
    refuseInserts(QStringLiteral("chat_messages"));

    const MergeReport report = await(coordinator->syncNow());
    ASSERT_TRUE(report.error.has_value());
    EXPECT_TRUE(report.error->startsWith(QStringLiteral("合并失败："))) << report.error->toStdString();
    EXPECT_EQ(server.object(CosSyncService::snapshotKey()), before);
    EXPECT_TRUE(localBackups().filter(QStringLiteral("post_merge")).isEmpty());
    // The deletion log was exchanged before the merge.
    EXPECT_EQ(server.object(CosSyncService::killerFileKey()), QByteArray("[]"));
}

// A merge that stops part-way (here the disk fills up at the memories) keeps the messages and
// conversations it wrote: the deletion log is replayed over them, so what this device deleted
// does not come back, while the run still ends with the failure and shares nothing.
TEST_F(CosSyncCoordinatorTest, AMergeThatFailsPartWayStillReplaysTheDeletionLog)
{
    putSnapshot(otherDatabase(QStringLiteral("gone"), 2,
        QStringLiteral(
            "INSERT INTO important_memories (id, conversation_id, summary, tags, importance, "
            "created_at, version_vector, device_id) VALUES ('mem-gone', 'conv-gone', '记得', '[]', "
            "0.5, 1, '{\"dev-a\":1}', 'dev-a')")));
    // It had held what the other device still holds (written there, by "dev-a").
    BackupFixture::fillConversation(db, QStringLiteral("gone"), 1);
    await(conversations->deleteConversation(QStringLiteral("conv-gone")));
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    const QByteArray before = *server.object(CosSyncService::snapshotKey());
    refuseInserts(QStringLiteral("important_memories"));

    const MergeReport report = await(coordinator->syncNow());
    ASSERT_TRUE(report.error.has_value());
    EXPECT_TRUE(report.error->startsWith(QStringLiteral("合并失败："))) << report.error->toStdString();
    EXPECT_FALSE(await(conversations->get(QStringLiteral("conv-gone"))).has_value());
    EXPECT_EQ(liveContents(), QStringList { QStringLiteral("本机") });
    EXPECT_EQ(deletionLog.current().size(), 1);
    // What the failed merge left is neither backed up as merged nor shared.
    EXPECT_EQ(server.object(CosSyncService::snapshotKey()), before);
    EXPECT_TRUE(localBackups().filter(QStringLiteral("post_merge")).isEmpty());
}

TEST_F(CosSyncCoordinatorTest, TheErrorQuestionDecidesWhatHappensAfterAReportedError)
{
    struct Case {
        const char* name;
        std::optional<SyncPolicy> answer; // none: the question times out
        std::function<void(const MergeReport&)> check;
    };
    const std::vector<Case> cases {
        { "times out", std::nullopt,
            [](const MergeReport& r) {
                ASSERT_TRUE(r.error.has_value());
                EXPECT_TRUE(r.error->startsWith(QStringLiteral("合并失败：")));
            } },
        { "same behaviour", SyncPolicy::merge,
            [](const MergeReport& r) { EXPECT_TRUE(r.error->startsWith(QStringLiteral("合并失败："))); } },
        { "pause", SyncPolicy::none,
            [](const MergeReport& r) {
                ASSERT_TRUE(r.error.has_value());
                EXPECT_TRUE(r.error->startsWith(QStringLiteral("同步失败：合并失败：")));
                EXPECT_TRUE(r.error->endsWith(QStringLiteral("；你选择了暂停同步")));
            } },
        { "this device wins", SyncPolicy::localWins,
            [](const MergeReport& r) { EXPECT_EQ(r, MergeReport::overwroteBucket()); } },
    };
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    const QByteArray broken = otherDatabase(QStringLiteral("r"), 2);
    // Every merge of it fails at its first row.
    refuseInserts(QStringLiteral("chat_messages"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putSnapshot(broken);
        if (c.answer)
            answerQuestionsWith(*c.answer, *c.answer == SyncPolicy::localWins);
        else
            letQuestionsTimeOut();
        const MergeReport report = await(coordinator->syncWithRemote(QStringLiteral("云端快照 · PC")));
        c.check(report);
        if (c.answer) {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked.first()->title(), QStringLiteral("云端快照 · PC"));
            EXPECT_EQ(asked.first()->method(), SyncMethod::cos);
            EXPECT_FALSE(asked.first()->isConflict());
            EXPECT_TRUE(asked.first()->detail().startsWith(QStringLiteral("合并失败：")));
        }
    }
    // Only the run told to let this device win replaced the shared snapshot.
    EXPECT_EQ(snapshotContents(), QStringList { QStringLiteral("本机") });
}

TEST_F(CosSyncCoordinatorTest, TheErrorQuestionAfterAFailureRunsTheAnswerOnce)
{
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    setBehaviour(SyncPolicy::remoteWins);

    answerQuestionsWith(SyncPolicy::none);
    EXPECT_EQ(await(coordinator->syncWithRemote(QStringLiteral("云端快照 · PC"))).error,
        QStringLiteral("同步失败：下载失败（HTTP 404）；你选择了暂停同步"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first()->detail(), QStringLiteral("下载失败（HTTP 404）"));

    // Asking again with the same behaviour tries once more, and its failure is the caller's.
    answerQuestionsWith(SyncPolicy::remoteWins);
    EXPECT_THROW(await(coordinator->syncWithRemote(QStringLiteral("云端快照 · PC"))), CosError);

    // Another answer runs that behaviour instead.
    answerQuestionsWith(SyncPolicy::merge);
    const MergeReport merged = await(coordinator->syncWithRemote(QStringLiteral("云端快照 · PC")));
    EXPECT_FALSE(merged.error.has_value());
    EXPECT_EQ(snapshotContents(), QStringList { QStringLiteral("本机") });
    EXPECT_EQ(liveContents(), QStringList { QStringLiteral("本机") });
}

TEST(CosSyncCoordinatorKeys, ABackupKeyNamesTheDeviceTheLocalTimeTheSizeAndTheMilliseconds)
{
    const QDateTime modified(QDate(2026, 3, 5), QTime(8, 15, 2, 345), Qt::LocalTime);
    const QString ms = QString::number(modified.toMSecsSinceEpoch());
    EXPECT_EQ(CosSyncCoordinator::backupKey(QStringLiteral("Office_PC"), modified, 4096),
        QStringLiteral("morrowick/backups/Office_PC/Office_PC_2026-03-05_08-15-02_backup-4096-") + ms
            + QStringLiteral(".db"));
    EXPECT_EQ(CosSyncCoordinator::backupKey(QStringLiteral("my.db.box"), modified, 1),
        QStringLiteral("morrowick/backups/my.box/my.box_2026-03-05_08-15-02_backup-1-") + ms
            + QStringLiteral(".db"));
}

TEST_F(CosSyncCoordinatorTest, BackupsGoUpOnceAndAgainWhenTheyChange)
{
    const QString dir = backups->backupDirectory();
    EXPECT_EQ(await(coordinator->uploadBackups()), 0);
    EXPECT_TRUE(server.requests().isEmpty()); // nothing to upload, nothing listed

    BackupFixture::writeFile(dir + QStringLiteral("/20260305-081502-PC-sync.db"), "one");
    BackupFixture::writeFile(dir + QStringLiteral("/cloud-x.db"), "three");
    BackupFixture::writeFile(dir + QStringLiteral("/notes.txt"), "not a backup");
    BackupFixture::writeFile(dir + QStringLiteral("/partial.db.part"), "not yet");
    EXPECT_EQ(await(coordinator->uploadBackups()), 2);
    const QStringList keys = bucketKeys(QStringLiteral("morrowick/backups/"));
    ASSERT_EQ(keys.size(), 2);
    for (const QString& key : keys)
        EXPECT_TRUE(key.startsWith(QStringLiteral("morrowick/backups/PC/PC_"))) << key.toStdString();
    const QFileInfo info(dir + QStringLiteral("/cloud-x.db"));
    EXPECT_EQ(server.object(CosSyncCoordinator::backupKey(QStringLiteral("PC"), info.lastModified(), 5)),
        QByteArray("three"));

    EXPECT_EQ(await(coordinator->uploadBackups()), 0);
    BackupFixture::age(dir + QStringLiteral("/cloud-x.db"), 120);
    EXPECT_EQ(await(coordinator->uploadBackups()), 1);

    // A failing upload is skipped and not counted.
    BackupFixture::age(dir + QStringLiteral("/cloud-x.db"), 240);
    failRequests(
        "PUT", QStringLiteral("morrowick/backups/"), LocalCosResponse::error(500, "InternalError", "x"));
    EXPECT_EQ(await(coordinator->uploadBackups()), 0);
}

TEST_F(CosSyncCoordinatorTest, ADownloadedObjectLandsInTheBackupFolderUnderAFreeName)
{
    server.putObject(QStringLiteral("morrowick/backups/PC/x"), "first", QDateTime::currentDateTimeUtc());
    server.putObject(
        QStringLiteral("morrowick/backups/PC/..\\..\\evil.db"), "evil", QDateTime::currentDateTimeUtc());
    const QString dir = backups->backupDirectory();
    EXPECT_EQ(await(coordinator->downloadToBackups(QStringLiteral("morrowick/backups/PC/x"))),
        QDir(dir).filePath(QStringLiteral("cloud-x.db")));
    EXPECT_EQ(await(coordinator->downloadToBackups(QStringLiteral("morrowick/backups/PC/x"))),
        QDir(dir).filePath(QStringLiteral("cloud-x-1.db")));
    const QString evil
        = await(coordinator->downloadToBackups(QStringLiteral("morrowick/backups/PC/..\\..\\evil.db")));
    EXPECT_EQ(QFileInfo(evil).absolutePath(), QFileInfo(dir).absoluteFilePath());

    const QList<BackupEntry> listed = await(backups->list());
    ASSERT_EQ(listed.size(), 3);
    for (const BackupEntry& entry : listed)
        EXPECT_EQ(entry.kind, QStringLiteral("cloud"));
    EXPECT_THROW(
        await(coordinator->downloadToBackups(QStringLiteral("morrowick/backups/PC/none"))), CosError);
}

TEST_F(CosSyncCoordinatorTest, ClearingTheDeletionLogsEmptiesBothSides)
{
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-gone")));
    await(coordinator->clearKillerFiles());
    EXPECT_TRUE(deletionLog.current().isEmpty());
    EXPECT_EQ(server.object(CosSyncService::killerFileKey()), QByteArray("[]"));
}

class CosQuotaTest : public CosSyncCoordinatorTest {
protected:
    void put(const QString& device, int minutesAgo, int size)
    {
        const QString key = QStringLiteral("morrowick/backups/%1/%1_%2.db").arg(device).arg(minutesAgo);
        server.putObject(
            key, QByteArray(size, 'x'), QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
    }

    void setQuota(double value, const QString& unit) { await((CosQuotaConfig { value, unit }).save(prefs)); }
};

TEST_F(CosQuotaTest, PruningDeletesTheOldestBackupsButKeepsEachDevicesNewest)
{
    put(QStringLiteral("A"), 50, 300);
    put(QStringLiteral("A"), 40, 300);
    put(QStringLiteral("A"), 10, 300);
    put(QStringLiteral("B"), 45, 300);
    put(QStringLiteral("B"), 30, 300);
    put(QStringLiteral("C"), 90, 2000); // one device's only backup, alone over the quota
    server.putObject(
        CosSyncService::snapshotKey(), QByteArray(5000, 's'), QDateTime::currentDateTimeUtc().addDays(-9));
    server.putObject(CosSyncService::killerFileKey(), "[]", QDateTime::currentDateTimeUtc().addDays(-9));

    setQuota(0, QStringLiteral("kb"));
    EXPECT_EQ(await(coordinator->enforceQuota()), 0);
    EXPECT_EQ(server.keys().size(), 8);

    // 3,500 bytes of backups against 2,048: A_50, B_45 and A_40 go (oldest first), C stays.
    setQuota(2, QStringLiteral("kb"));
    EXPECT_EQ(await(coordinator->enforceQuota()), 3);
    EXPECT_EQ(server.keys(),
        (QStringList { QStringLiteral("morrowick/backups/A/A_10.db"),
            QStringLiteral("morrowick/backups/B/B_30.db"), QStringLiteral("morrowick/backups/C/C_90.db"),
            CosSyncService::killerFileKey(), CosSyncService::snapshotKey() }));

    // Under the quota nothing more goes.
    setQuota(3, QStringLiteral("kb"));
    EXPECT_EQ(await(coordinator->enforceQuota()), 0);
}

TEST_F(CosQuotaTest, AFailingDeleteStopsPruningAndReachesTheCaller)
{
    put(QStringLiteral("A"), 50, 600);
    put(QStringLiteral("A"), 40, 600);
    put(QStringLiteral("A"), 10, 600);
    setQuota(1, QStringLiteral("kb"));
    failRequests(
        "DELETE", QStringLiteral("morrowick/backups/"), LocalCosResponse::error(500, "InternalError", "x"));
    try {
        await(coordinator->enforceQuota());
        ADD_FAILURE() << "did not fail";
    } catch (const CosError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("删除失败（HTTP 500）"));
    }
    int deletes = 0;
    for (const LocalCosRequest& request : server.requests())
        deletes += request.method == "DELETE";
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(bucketKeys(QStringLiteral("morrowick/backups/")).size(), 3);
}

TEST_F(CosSyncCoordinatorTest, AServerFailingMidRunGivesTheRunsMessageAndLeavesBothSidesConsistent)
{
    struct Case {
        const char* name;
        QByteArray method;
        QString key;
        LocalCosResponse response;
    };
    const std::vector<Case> cases {
        { "snapshot download answers 500", "GET", CosSyncService::snapshotKey(),
            LocalCosResponse::error(500, "InternalError", "服务器内部错误") },
        { "snapshot upload drops the connection", "PUT", CosSyncService::snapshotKey(),
            LocalCosResponse::dropped() },
        { "deletion log download stalls", "GET", CosSyncService::killerFileKey(),
            LocalCosResponse::stalled() },
        { "first listing drops the connection", "GET", QString(), LocalCosResponse::dropped() },
    };
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putSnapshot(otherDatabase(QStringLiteral("r"), 2));
        const QByteArray before = *server.object(CosSyncService::snapshotKey());
        // The HTTP client sends a request again a few times when its connection drops before
        // an answer.
        failRequests(c.method, c.key, c.response, 20);
        if (c.response.stall)
            setResponseTimeout(std::chrono::seconds(2));
        const MergeReport report = await(coordinator->syncNow());
        setResponseTimeout(CosSyncService::defaultResponseTimeout);
        ASSERT_TRUE(report.error.has_value());
        // A run that merged the bucket's data and could not upload its own says so: the other
        // devices have not received this one's data.
        const QString said = c.method == "PUT" ? QStringLiteral("已合并云端数据，但本机数据未能上传到云端（")
                                               : QStringLiteral("一键同步失败：");
        EXPECT_TRUE(report.error->startsWith(said)) << report.error->toStdString();
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
        // The shared snapshot is either the old one or a whole new upload, never a torn one.
        const QStringList shared = snapshotContents();
        EXPECT_TRUE(*server.object(CosSyncService::snapshotKey()) == before
            || shared.contains(QStringLiteral("本机")));
        server.setHandler({});
        // The next run completes.
        const MergeReport again = await(coordinator->syncNow());
        EXPECT_FALSE(again.error.has_value()) << again.error->toStdString();
        EXPECT_EQ(liveContents(),
            (QStringList { QStringLiteral("r-0"), QStringLiteral("r-1"), QStringLiteral("本机") }));
        EXPECT_EQ(snapshotContents(), liveContents());
        await(db->execute(QStringLiteral("DELETE FROM chat_messages WHERE content LIKE 'r-%'")));
    }
}

TEST_F(CosSyncCoordinatorTest, RunsNeverOverlapAndATickDuringOneIsSkipped)
{
    for (int i = 0; i < 20; ++i)
        addMessage(QStringLiteral("conv-l"), QStringLiteral("m-%1").arg(i),
            QStringLiteral("l-%1").arg(i, 2, 10, QLatin1Char('0')));
    putSnapshot(otherDatabase(QStringLiteral("r"), 20));

    auto overlapping = [this](std::shared_ptr<CosSyncCoordinator> c) -> QCoro::Task<QList<MergeReport>> {
        auto one = c->syncNow();
        EXPECT_TRUE(c->isRunning());
        const qsizetype before = server.requests().size();
        // A timer tick while the run goes on adds nothing of its own.
        auto tick = runAutomaticSync(c);
        co_await std::move(tick);
        EXPECT_EQ(server.requests().size(), before);
        auto two = c->syncLatestSnapshots();
        auto three = c->syncNow();
        auto four = c->syncWithRemote(QStringLiteral("云端快照 · PC"));
        const MergeReport first = co_await std::move(one);
        const MergeReport second = co_await std::move(two);
        const MergeReport third = co_await std::move(three);
        const MergeReport fourth = co_await std::move(four);
        co_return QList<MergeReport> { first, second, third, fourth };
    };
    const QList<MergeReport> reports = await(overlapping(coordinator));
    ASSERT_EQ(reports.size(), 4);
    EXPECT_FALSE(reports[0].error.has_value()) << reports[0].error->toStdString();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(reports[i].error.value_or(QString()), CosSyncCoordinator::busyText()) << i;
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_EQ(integrity(), QStringLiteral("ok"));
    EXPECT_EQ(liveContents().size(), 40);
    EXPECT_EQ(snapshotContents(), liveContents());

    // Once it has ended the next run goes ahead.
    const MergeReport after = await(coordinator->syncNow());
    EXPECT_FALSE(after.error.has_value()) << after.error->toStdString();
}

} // namespace

namespace {

// The automatic-sync timer of the container, ticked by hand once: the run it starts, to its end.
void tickTimer(di::ProviderContainer& container, CosSyncCoordinator& coordinator)
{
    std::function<void()> tick;
    CosAutoSyncScheduler scheduler(
        &container, [&tick](std::chrono::milliseconds, std::function<void()> fire) {
            tick = std::move(fire);
            return std::make_unique<PeriodicTimer>();
        });
    scheduler.restart();
    ASSERT_TRUE(tick);
    tick();
    // A whole run with its backups and uploads: under the sanitizers it takes many seconds.
    ASSERT_TRUE(waitUntil([&] { return !coordinator.isRunning(); }, std::chrono::seconds(120)));
}

// Every entry point that starts a cloud run in merge mode merges the other device's snapshot in
// before this device's replaces it: afterwards both the live data and the bucket hold both.
TEST_F(CosSyncCoordinatorTest, EveryRunMergesWhatTheBucketHoldsBeforeThisDevicesSnapshotReplacesIt)
{
    container.setState(syncModeProvider, SyncMode::cos);
    answerQuestionsWith(SyncPolicy::merge);
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases {
        { "one tap", [this] { EXPECT_FALSE(await(coordinator->syncNow()).error.has_value()); } },
        { "automatic",
            [this] { EXPECT_FALSE(await(coordinator->syncLatestSnapshots()).error.has_value()); } },
        { "start-up", [this] { EXPECT_FALSE(await(coordinator->autoSyncOnStartup()).error.has_value()); } },
        { "panel",
            [this] {
                EXPECT_FALSE(await(coordinator->syncWithRemote(QStringLiteral("云端快照 · PC"))).error);
            } },
        { "timer tick", [this] { tickTimer(container, *coordinator); } },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tag = QStringLiteral("r%1").arg(++round);
        addMessage(QStringLiteral("conv-l"), QStringLiteral("m-%1").arg(round),
            QStringLiteral("本机-%1").arg(round));
        // Another device's snapshot, with this device's earlier rows and two of its own.
        const QByteArray bytes = otherDatabase(tag, 2);
        putSnapshot(bytes);
        c.run();
        const QStringList live = liveContents();
        EXPECT_TRUE(live.contains(tag + QStringLiteral("-0")) && live.contains(tag + QStringLiteral("-1")))
            << live.join(' ').toStdString();
        const QStringList shared = snapshotContents();
        EXPECT_TRUE(shared.contains(tag + QStringLiteral("-1"))) << shared.join(' ').toStdString();
        EXPECT_TRUE(shared.contains(QStringLiteral("本机-%1").arg(round))) << shared.join(' ').toStdString();
    }
}

// A snapshot whose header reads and whose later pages are damaged: the merge reports an error,
// and every entry point ends as failed with that text; nothing is stamped as merged.
TEST_F(CosSyncCoordinatorTest, AMergeThatReportsAnErrorIsAFailedRunOnEveryEntryPoint)
{
    letQuestionsTimeOut();
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    QByteArray damaged = otherDatabase(QStringLiteral("d"), 300);
    ASSERT_GT(damaged.size(), 4096 * 3);
    damaged.replace(4096 * 2, damaged.size() - 4096 * 2, QByteArray(damaged.size() - 4096 * 2, '\xAB'));
    for (RunKind run : { RunKind::now, RunKind::automatic, RunKind::startup, RunKind::remote }) {
        SCOPED_TRACE(int(run));
        putSnapshot(damaged);
        // The panel's run passes a failure of its second attempt on; the panel shows it as failed.
        MergeReport report;
        try {
            report = start(*coordinator, run);
        } catch (const std::exception& e) {
            EXPECT_EQ(run, RunKind::remote) << e.what();
            report = MergeReport::failed(QString::fromUtf8(e.what()));
        }
        ASSERT_TRUE(report.error.has_value());
        EXPECT_FALSE(report.error->isEmpty());
        EXPECT_EQ(report.messagesMerged + report.conversationsUpserted, 0);
        EXPECT_FALSE(prefs->containsKey(CosSyncCoordinator::mergedStampKey()));
        EXPECT_EQ(server.object(CosSyncService::snapshotKey()), damaged);
    }
    EXPECT_EQ(liveContents(), QStringList { QStringLiteral("本机") });
}

// A bucket holding more objects than a listing takes (the limit lowered here, as 100,001 objects
// are to the real one) still syncs on every entry point, and each run prunes the oldest backups,
// never a device's newest, a batch at a time, until the bucket lists again.
TEST_F(CosSyncCoordinatorTest, ABucketPastTheListingLimitStillSyncsAndPrunesItselfBack)
{
    limits.listingObjects = 1200;
    limits.deletesPerPruning = 20;
    container.invalidate(cosSyncServiceProvider);
    answerQuestionsWith(SyncPolicy::merge);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Two pages of backups, one device's older than the other's.
    for (int i = 0; i < 800; ++i)
        server.putObject(QStringLiteral("morrowick/backups/X/X_%1.db").arg(i, 4, 10, QLatin1Char('0')),
            QByteArray(10, 'x'), now.addSecs(-60 * (3000 - i)));
    for (int i = 0; i < 410; ++i)
        server.putObject(QStringLiteral("morrowick/backups/PC/PC_%1.db").arg(i, 4, 10, QLatin1Char('0')),
            QByteArray(10, 'p'), now.addSecs(-60 * (2000 - i)));
    addMessage(QStringLiteral("conv-l"), QStringLiteral("m-1"), QStringLiteral("本机"));
    putSnapshot(otherDatabase(QStringLiteral("r"), 2));
    ASSERT_GT(server.keys().size(), limits.listingObjects);

    int deletes = 0;
    auto deletesSince = [&] {
        int n = 0;
        for (const LocalCosRequest& request : server.requests())
            n += request.method == "DELETE";
        return n - std::exchange(deletes, n);
    };
    int round = 0;
    for (RunKind run : { RunKind::now, RunKind::automatic, RunKind::remote }) {
        SCOPED_TRACE(int(run));
        const MergeReport report = start(*coordinator, run);
        EXPECT_FALSE(report.error.has_value()) << report.error->toStdString();
        EXPECT_EQ(deletesSince(), limits.deletesPerPruning);
        ++round;
        // The oldest went first: device X's.
        const QStringList left = bucketKeys(QStringLiteral("morrowick/backups/X/"));
        EXPECT_EQ(left.size(), 800 - round * limits.deletesPerPruning);
        EXPECT_EQ(left.first(),
            QStringLiteral("morrowick/backups/X/X_%1.db")
                .arg(round * limits.deletesPerPruning, 4, 10, QLatin1Char('0')));
        // After the first run the bucket lists again.
        EXPECT_EQ(await(coordinator->listRemote()).size(), server.keys().size());
    }
    EXPECT_TRUE(liveContents().contains(QStringLiteral("r-1")));
}

} // namespace
