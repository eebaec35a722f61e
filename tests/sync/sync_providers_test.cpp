/*
 * Checks the providers that expose sync state to the rest of the app: the live count of deletion
 * records, the per-device statuses fed by the engine's reports, and the link between consent and
 * the sync services. The status tests run no real sync; they emit the engine's signal by hand and
 * compare the list that results. That list belongs to one engine, so replacing the engine also
 * replaces the list.
 */
#include "base/di/provider_container.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "features/compliance/data/consent_dependents.h"
#include "support/qt_helpers.h"
#include "support/test_database_container.h"
#include "sync/sync_engine.h"
#include "sync/sync_providers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class SyncProvidersTest : public ::testing::Test {
protected:
    void SetUp() override { useTestDatabase(container, db, deletionLog, QStringLiteral("dev-a")); }

    di::ProviderContainer container;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
};

TEST_F(SyncProvidersTest, TheDeletionLogCountFollowsEveryChange)
{
    // Read once and kept: the later checks look at this same object, so the count has to update
    // itself. One conversation and one message deletion make two records, and clearing brings it
    // back to zero.
    auto count = await(container.readAsync(killerRecordCountProvider));
    EXPECT_EQ(count->value(), 0);
    await(deletionLog.recordConversationDelete(QStringLiteral("c1")));
    await(deletionLog.recordMessageDelete(QStringLiteral("c1"), QStringLiteral("m1")));
    EXPECT_EQ(count->value(), 2);
    await(deletionLog.clearLocal());
    EXPECT_EQ(count->value(), 0);
}

TEST_F(SyncProvidersTest, StatusesKeepTheLatestPerDeviceInFirstReportOrderAndStartOverWithANewEngine)
{
    auto statuses = await(container.readAsync(syncStatusesProvider));
    std::shared_ptr<SyncEngine> engine = await(container.readAsync(syncEngineProvider));
    // One copy of the list per change signal, so the test sees each step and not just the final
    // state.
    QList<QList<PeerSyncState>> seen;
    QObject::connect(
        statuses.get(), &LiveValueBase::changed, statuses.get(), [&] { seen.append(statuses->value()); });
    EXPECT_TRUE(statuses->value().isEmpty());

    Q_EMIT engine->statusReported(PeerSyncState::connecting(QStringLiteral("dev-x")));
    Q_EMIT engine->statusReported(PeerSyncState::exchanging(QStringLiteral("dev-x")));
    // A second report for dev-x replaced its entry, while the first for dev-b is appended. The
    // order is by first report, not by id, or dev-b would lead.
    Q_EMIT engine->statusReported(PeerSyncState::failed(QStringLiteral("dev-b"), QStringLiteral("e")));
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], QList<PeerSyncState> { PeerSyncState::connecting(QStringLiteral("dev-x")) });
    EXPECT_EQ(seen[1], QList<PeerSyncState> { PeerSyncState::exchanging(QStringLiteral("dev-x")) });
    EXPECT_EQ(seen[2],
        (QList<PeerSyncState> { PeerSyncState::exchanging(QStringLiteral("dev-x")),
            PeerSyncState::failed(QStringLiteral("dev-b"), QStringLiteral("e")) }));

    // Releasing the engine disposes it; the statuses of the next one start empty.
    container.invalidate(syncEngineProvider);
    // The test's own pointer keeps the old engine alive, so it can still be queried after
    // disposal, and a new engine cannot reuse its address and upset the inequality check below.
    ASSERT_TRUE(waitUntil([&] { return engine->isDisposed(); }));
    auto fresh = await(container.readAsync(syncStatusesProvider));
    EXPECT_NE(fresh, statuses);
    EXPECT_TRUE(fresh->value().isEmpty());
    EXPECT_NE(await(container.readAsync(syncEngineProvider)), engine);
}

// The sync at launch runs before anyone opens the pairing panel, and a sync that waits for its
// user's answer says so only once: the statuses read later still tell where each device stands.
TEST_F(SyncProvidersTest, StatusesReadLateHoldWhatTheEngineReportedBefore)
{
    // Only the engine is read at this point; nothing has asked for the statuses when the reports
    // go out.
    std::shared_ptr<SyncEngine> engine = await(container.readAsync(syncEngineProvider));
    const PeerSyncState waiting = PeerSyncState::exchanging(
        QStringLiteral("dev-x"), QStringLiteral("两端方案冲突，等待你选择本次方案"));
    Q_EMIT engine->statusReported(PeerSyncState::connecting(QStringLiteral("dev-x")));
    Q_EMIT engine->statusReported(PeerSyncState::failed(QStringLiteral("dev-b"), QStringLiteral("e")));
    Q_EMIT engine->statusReported(waiting);

    // The waiting report came last, yet dev-x stays first because it was the first device
    // reported.
    auto statuses = await(container.readAsync(syncStatusesProvider));
    EXPECT_EQ(statuses->value(),
        (QList<PeerSyncState> {
            waiting, PeerSyncState::failed(QStringLiteral("dev-b"), QStringLiteral("e")) }));
    // And goes on from there.
    Q_EMIT engine->statusReported(PeerSyncState::synced(QStringLiteral("dev-x"), QStringLiteral("已同步")));
    EXPECT_EQ(
        statuses->value().first(), PeerSyncState::synced(QStringLiteral("dev-x"), QStringLiteral("已同步")));
}

// Compares the lists of providers tied to the consent change and releases nothing itself. Both
// must be listed when consent is withdrawn and neither when it is granted.
TEST_F(SyncProvidersTest, WithdrawingDeviceSyncConsentReleasesTheEngineAndThePairingService)
{
    const auto withdrawn = ConsentDependent::after(DataRecipient::deviceSync, false);
    const auto granted = ConsentDependent::after(DataRecipient::deviceSync, true);
    // Spelling out the type turns both addresses into base pointers, so the search compares the
    // identity of the provider objects.
    for (const di::ProviderBase* provider :
        std::initializer_list<const di::ProviderBase*> { &syncEngineProvider, &pairingServiceProvider }) {
        EXPECT_NE(std::find(withdrawn.begin(), withdrawn.end(), provider), withdrawn.end())
            << provider->name();
        EXPECT_EQ(std::find(granted.begin(), granted.end(), provider), granted.end()) << provider->name();
    }
}

} // namespace
