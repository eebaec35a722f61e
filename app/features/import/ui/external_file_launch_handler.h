#pragma once

#include "base/di/provider.h"
#include "import/external_import_result.h"

#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace di {
class ProviderContainer;
}

using ExternalFileImporter
    = std::function<QCoro::Task<ExternalImportResult>(di::ProviderContainer*, QString)>;

// How long after the first frame the file named on the command line is imported: 2 seconds.
extern const di::Provider<std::chrono::milliseconds> launchImportDelayProvider;
// The import it runs: importExternalFile. Tests replace it.
extern const di::Provider<ExternalFileImporter> launchFileImporterProvider;

// Imports, once, the first ".json" or ".zip" file among the program's arguments (`arguments`,
// without the program path), and tells the user how it went. Draws nothing.
class ExternalFileLaunchHandler : public QWidget {
    Q_OBJECT
public:
    ExternalFileLaunchHandler(
        di::ProviderContainer* container, QStringList arguments, QWidget* parent = nullptr);

    // The first argument whose lower-case form ends in ".json" or ".zip".
    static std::optional<QString> pickLaunchFile(const QStringList& arguments);

    // Runs the check once; later calls do nothing. Called after the first frame.
    void check();

Q_SIGNALS:
    // The check is over (nothing to import, the import done, or the handler gone quiet).
    void checkFinished();

private:
    QCoro::Task<void> runCheck();

    di::ProviderContainer* container_;
    QStringList arguments_;
    bool checked_ = false;
};
