#pragma once

#include "base/di/provider.h"

#include <QCoro/QCoroTask>

#include <memory>

// Counts chat rounds for the every-N-rounds cloud sync.
class CosSyncService {
public:
    virtual ~CosSyncService() = default;
    // Counts one round; true when the configured number of rounds is reached (the count then
    // starts again). False, counting nothing, while the cloud configuration is incomplete or the
    // every-N-rounds switch is off.
    virtual QCoro::Task<bool> tickRound();
};

extern const di::Provider<std::shared_ptr<CosSyncService>> cosSyncServiceProvider;
