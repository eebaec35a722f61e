// The engine's side of the port while the peer sync engine is not built: nothing syncs, no
// device ever reports. Replace this file with one that reaches syncEngineProvider and
// syncStatusesProvider.
#include "features/sync/application/peer_sync_engine_port.h"

#include "base/di/provider_container.h"

namespace {

class IdleEnginePort : public PeerSyncEnginePort {
public:
    QCoro::Task<void> syncNow() override { co_return; }
    QCoro::Task<void> start() override { co_return; }
    void release() override
    {
        statuses_->close();
        statuses_ = std::make_shared<LiveValue<QList<PeerSyncState>>>(QList<PeerSyncState> {});
    }
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses() override { return statuses_; }

private:
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses_
        = std::make_shared<LiveValue<QList<PeerSyncState>>>(QList<PeerSyncState> {});
};

} // namespace

const di::Provider<std::shared_ptr<PeerSyncEnginePort>> peerSyncEnginePortProvider(
    "peerSyncEnginePortProvider",
    [](di::Ref) -> std::shared_ptr<PeerSyncEnginePort> { return std::make_shared<IdleEnginePort>(); });
