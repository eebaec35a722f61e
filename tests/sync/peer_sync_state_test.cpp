#include "sync/peer_sync_state.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerSyncState, TextFormsAndWhichReportsEndADevicesTurn)
{
    struct Case {
        PeerSyncStatus status;
        const char* text;
        bool settles;
    };
    const Case cases[] = {
        { PeerSyncStatus::connecting, "PeerSyncStatus.connecting", false },
        { PeerSyncStatus::exchanging, "PeerSyncStatus.exchanging", false },
        { PeerSyncStatus::synced, "PeerSyncStatus.synced", true },
        { PeerSyncStatus::failed, "PeerSyncStatus.failed", true },
        { PeerSyncStatus::offline, "PeerSyncStatus.offline", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(peerSyncStatusText(c.status), QString::fromLatin1(c.text));
        EXPECT_EQ((PeerSyncState { QStringLiteral("dev-a"), c.status, {}, {} }.isSettled()), c.settles)
            << c.text;
    }
    const PeerSyncState failed
        = PeerSyncState::failed(QStringLiteral("dev-a"), QStringLiteral("对方无响应（可能离线或网络不通）"));
    EXPECT_EQ(failed.status, PeerSyncStatus::failed);
    EXPECT_EQ(failed.error, QStringLiteral("对方无响应（可能离线或网络不通）"));
    EXPECT_EQ(failed.info, std::nullopt);
    const PeerSyncState synced
        = PeerSyncState::synced(QStringLiteral("dev-a"), QStringLiteral("已用对端数据整库覆盖本机"));
    EXPECT_EQ(synced.error, std::nullopt);
    EXPECT_EQ(synced.info, QStringLiteral("已用对端数据整库覆盖本机"));
}

} // namespace
