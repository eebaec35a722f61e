#pragma once

#include "base/di/provider.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace di {
class ProviderContainer;
}

// The safety copy of the database that an import takes before it writes ("import" backup).
// Its failures are the caller's to ignore: a failed backup never stops an import.
using ImportBackupStep = std::function<QCoro::Task<void>(di::ProviderContainer*)>;

// The step the imports run; tests replace it.
extern const di::Provider<ImportBackupStep> importBackupStepProvider;
