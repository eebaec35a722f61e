#pragma once

#include "base/di/provider.h"

#include <QCoro/QCoroTask>

#include <memory>

// The cloud-sync runs that other parts of the app start in the background.
class CosSyncCoordinator {
public:
    virtual ~CosSyncCoordinator() = default;
    // Uploads a consistent copy of the live database as the shared snapshot.
    virtual QCoro::Task<void> uploadSnapshot();
    // The automatic sync of the latest cloud snapshot.
    virtual QCoro::Task<void> syncLatestSnapshots();
};

extern const di::Provider<std::shared_ptr<CosSyncCoordinator>> cosSyncCoordinatorProvider;
