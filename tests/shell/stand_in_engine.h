#pragma once

#include "base/live_value.h"
#include "features/sync/application/peer_sync_engine_port.h"
#include "sync/peer_sync_state.h"

#include <QList>

#include <memory>

// The sync engine's side without a network: it syncs nothing and reports the device states a
// test hands it.
class StandInEngine : public PeerSyncEnginePort {
public:
    QCoro::Task<std::optional<QString>> syncNow() override { co_return std::nullopt; }
    QCoro::Task<void> start() override { co_return; }
    void release() override { }
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses() override { return live; }

    std::shared_ptr<LiveValue<QList<PeerSyncState>>> live
        = std::make_shared<LiveValue<QList<PeerSyncState>>>(QList<PeerSyncState> {});
};
