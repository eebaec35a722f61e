#pragma once

#include "import/external_import_result.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace di {
class ProviderContainer;
}

// Imports a ".json" or ".zip" file named on the command line. Never throws: every outcome is
// a result with a message for the user; any other file gives handled false.
QCoro::Task<ExternalImportResult> importExternalFile(di::ProviderContainer* container, QString path);
