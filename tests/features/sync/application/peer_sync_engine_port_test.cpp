/*
 * Checks that the port's status feed carries what the current engine reports, closes along with
 * that engine on release, and gives way to a new, empty feed and a new engine.
 */
#include "base/di/provider_container.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "features/sync/application/peer_sync_engine_port.h"
#include "support/qt_helpers.h"
#include "support/test_database_container.h"
#include "sync/sync_engine.h"
#include "sync/sync_providers.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerSyncEnginePortTest, StatusesFollowTheEngineInUseAndStartOverAfterARelease)
{
    di::ProviderContainer container;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    useTestDatabase(container, db, deletionLog, QStringLiteral("dev-a"));
    std::shared_ptr<PeerSyncEnginePort> port = container.read(peerSyncEnginePortProvider);

    auto statuses = port->statuses();
    std::shared_ptr<SyncEngine> engine = await(container.readAsync(syncEngineProvider));
    // The engine reports only after the feed has its first value, so the report is not sent before
    // the feed has started.
    ASSERT_TRUE(waitUntil([&] { return statuses->hasValue(); }));
    Q_EMIT engine->statusReported(PeerSyncState::connecting(QStringLiteral("dev-b")));
    EXPECT_EQ(statuses->value(), QList<PeerSyncState> { PeerSyncState::connecting(QStringLiteral("dev-b")) });
    EXPECT_EQ(port->statuses(), statuses);

    port->release();
    ASSERT_TRUE(waitUntil([&] { return statuses->isClosed() && engine->isDisposed(); }));
    auto next = port->statuses();
    // The old feed and engine are still held here, so new objects cannot reuse their addresses and
    // comparing pointers is reliable.
    EXPECT_NE(next, statuses);
    ASSERT_TRUE(waitUntil([&] { return next->hasValue(); }));
    EXPECT_TRUE(next->value().isEmpty());
    EXPECT_NE(await(container.readAsync(syncEngineProvider)), engine);
}

} // namespace
