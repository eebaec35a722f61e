/*
 * Checks how a peer's sync state is worded, when it counts as settled, and how the outcome of a
 * merge is turned into one. The first test walks a table of statuses and then looks at the two
 * factories that carry a text; the second passes merge reports through ofMerge and expects the
 * states those same factories build.
 */
#include "sync/peer_sync_state.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerSyncState, TextFormsAndWhichReportsEndADevicesTurn)
{
    struct Case {
        PeerSyncStatus status;
        const char* text;
        // Only synced and failed are settled; offline is not, just like the two states still in
        // progress.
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
        // The extra parentheses keep the commas of the braced initializer from splitting the
        // macro's arguments.
        EXPECT_EQ((PeerSyncState { QStringLiteral("dev-a"), c.status, {}, {} }.isSettled()), c.settles)
            << c.text;
    }
    // Each factory fills one text field and leaves the other unset: failed sets error, synced sets
    // info.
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

// A merge that reported an error is a failed sync with that error, whatever it wrote before;
// one that only left unreadable rows out is done, and says so.
TEST(PeerSyncState, AMergeThatReportedAnErrorIsAFailedSync)
{
    MergeReport clean;
    clean.messagesMerged = 2;
    // Copied from clean so that the unreadable count is the only difference, and the extra clause
    // in the expected text can come from nothing else.
    MergeReport skipping = clean;
    skipping.unreadable = 1;
    MergeReport partWay = MergeReport::failed(QStringLiteral("合并失败：磁盘已满"));
    // Set by hand on a failed report: data already written must not turn the failure into a
    // success.
    partWay.wroteData = true;
    const MergeReport refused
        = MergeReport::failed(QStringLiteral("合并失败：快照文件已损坏或不完整，未合并任何数据"));
    struct Case {
        const char* name;
        MergeReport report;
        PeerSyncState expected;
    };
    const Case cases[] = {
        { "clean", clean,
            PeerSyncState::synced(QStringLiteral("dev-a"),
                QStringLiteral("已合并对端快照：自动合并 2 条消息、0 条记忆点（重复 0 条）；无冲突")) },
        { "rows left out", skipping,
            PeerSyncState::synced(QStringLiteral("dev-a"),
                QStringLiteral("已合并对端快照：自动合并 2 条消息、0 条记忆点（重复 0 条）；无冲突；1 "
                               "条记录无法读取，已跳过")) },
        { "failed part-way", partWay,
            PeerSyncState::failed(
                QStringLiteral("dev-a"), QStringLiteral("快照合并失败：合并失败：磁盘已满")) },
        { "failed before writing", refused,
            PeerSyncState::failed(QStringLiteral("dev-a"),
                QStringLiteral("快照合并失败：合并失败：快照文件已损坏或不完整，未合并任何数据")) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerSyncState::ofMerge(QStringLiteral("dev-a"), c.report), c.expected) << c.name;
}

} // namespace
