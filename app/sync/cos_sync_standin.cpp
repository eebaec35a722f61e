// The cloud-sync runs are not built yet: a run that is asked for fails at once. The cloud-sync
// coordinator replaces these bodies.
#include "sync/cos_sync_coordinator.h"

#include "core/di/provider_container.h"

#include <stdexcept>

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

const di::Provider<std::shared_ptr<CosSyncCoordinator>> cosSyncCoordinatorProvider(
    "cosSyncCoordinatorProvider", [](di::Ref) { return std::make_shared<CosSyncCoordinator>(); });
