// The backup service is not built yet: until it is, an import goes ahead without a copy.
#include "import/import_backup.h"

#include "core/di/provider_container.h"

const di::Provider<ImportBackupStep> importBackupStepProvider(
    "importBackupStepProvider", [](di::Ref) -> ImportBackupStep {
        return [](di::ProviderContainer*) -> QCoro::Task<void> { co_return; };
    });
