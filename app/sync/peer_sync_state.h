#pragma once

#include "sync/merge_report.h"
#include "sync/peer_sync_status.h"

#include <QString>

#include <optional>
#include <utility>

// One report about one paired device's sync, as the engine makes it and the pairing panel
// shows it. `error` comes with failed; `info` with exchanging and synced.
struct PeerSyncState {
    QString deviceId;
    PeerSyncStatus status = PeerSyncStatus::connecting;
    std::optional<QString> error;
    std::optional<QString> info;

    static PeerSyncState connecting(QString deviceId)
    {
        return { std::move(deviceId), PeerSyncStatus::connecting, {}, {} };
    }
    static PeerSyncState exchanging(QString deviceId, std::optional<QString> info = {})
    {
        return { std::move(deviceId), PeerSyncStatus::exchanging, {}, std::move(info) };
    }
    static PeerSyncState synced(QString deviceId, std::optional<QString> info = {})
    {
        return { std::move(deviceId), PeerSyncStatus::synced, {}, std::move(info) };
    }
    static PeerSyncState failed(QString deviceId, QString error)
    {
        return { std::move(deviceId), PeerSyncStatus::failed, std::move(error), {} };
    }

    // The end of a merge of the device's snapshot. One whose report carries an error failed,
    // however much it wrote before: the two devices do not hold the same data, and the user is
    // told so as for any failed sync, with the error. Rows left out as unreadable do not fail it.
    static PeerSyncState ofMerge(QString deviceId, const MergeReport& report)
    {
        if (report.error)
            return failed(std::move(deviceId), QStringLiteral("快照合并失败：") + *report.error);
        return synced(std::move(deviceId), QStringLiteral("已合并对端快照：") + report.summary());
    }

    // True for the two reports that end a device's turn in the queue.
    bool isSettled() const { return status == PeerSyncStatus::synced || status == PeerSyncStatus::failed; }

    bool operator==(const PeerSyncState&) const = default;
};
