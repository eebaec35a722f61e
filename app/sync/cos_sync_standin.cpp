// Cloud sync is not built yet: no cloud configuration can be complete, so no chat round is
// counted and no run can start. The cloud-sync services replace these bodies.
#include "sync/cos_sync_coordinator.h"
#include "sync/cos_sync_service.h"

#include "base/di/provider_container.h"

#include <stdexcept>

QCoro::Task<bool> CosSyncService::tickRound()
{
    co_return false;
}

QCoro::Task<void> CosSyncCoordinator::uploadSnapshot()
{
    throw std::runtime_error("cloud sync is not available");
    co_return;
}

QCoro::Task<void> CosSyncCoordinator::syncLatestSnapshots()
{
    throw std::runtime_error("cloud sync is not available");
    co_return;
}

const di::Provider<std::shared_ptr<CosSyncService>> cosSyncServiceProvider(
    "cosSyncServiceProvider", [](di::Ref) { return std::make_shared<CosSyncService>(); });

const di::Provider<std::shared_ptr<CosSyncCoordinator>> cosSyncCoordinatorProvider(
    "cosSyncCoordinatorProvider", [](di::Ref) { return std::make_shared<CosSyncCoordinator>(); });
