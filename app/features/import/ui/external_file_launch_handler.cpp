/*
 * Waits a moment after launch, imports one file named among the arguments and shows a toast with
 * the outcome. check() starts runCheck() a single time; the delay and the import function both
 * come from the container, so either can be replaced there. The coroutine can outlive the widget,
 * so after each wait it looks at a QPointer before it touches the widget again.
 */
#include "features/import/ui/external_file_launch_handler.h"

#include "base/di/provider_container.h"
#include "base/timed_pause.h"
#include "import/external_file_import.h"
#include "ui/app_toast.h"

#include <QPointer>

const di::Provider<std::chrono::milliseconds> launchImportDelayProvider(
    "launchImportDelayProvider", [](di::Ref) { return std::chrono::milliseconds(2000); });

const di::Provider<ExternalFileImporter> launchFileImporterProvider(
    "launchFileImporterProvider", [](di::Ref) -> ExternalFileImporter { return importExternalFile; });

ExternalFileLaunchHandler::ExternalFileLaunchHandler(
    di::ProviderContainer* container, QStringList arguments, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , arguments_(std::move(arguments))
{
    setObjectName(QStringLiteral("ExternalFileLaunchHandler"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

std::optional<QString> ExternalFileLaunchHandler::pickLaunchFile(const QStringList& arguments)
{
    // The lower-cased copy serves only the comparison: for "--x", "Chat.ZIP", "b.json" the result
    // is "Chat.ZIP" in its own case, as a path may be case-sensitive.
    for (const QString& argument : arguments) {
        const QString lower = argument.toLower();
        if (lower.endsWith(QLatin1String(".json")) || lower.endsWith(QLatin1String(".zip")))
            return argument;
    }
    return std::nullopt;
}

void ExternalFileLaunchHandler::check()
{
    if (checked_)
        return;
    // Set before the coroutine starts, so a second call during the delay is turned away too.
    checked_ = true;
    runCheck();
}

QCoro::Task<void> ExternalFileLaunchHandler::runCheck()
{
    QPointer<ExternalFileLaunchHandler> self(this);
    const std::optional<QString> path = pickLaunchFile(arguments_);
    if (!path) {
        Q_EMIT checkFinished();
        co_return;
    }
    // Both providers are read before the wait, while the widget is certain to exist.
    const auto delay = container_->read(launchImportDelayProvider);
    const ExternalFileImporter importer = container_->read(launchFileImporterProvider);
    di::ProviderContainer* container = container_;
    auto pause = pauseFor(delay);
    co_await std::move(pause);
    if (!self)
        co_return;
    ExternalImportResult result;
    try {
        auto importing = importer(container, *path);
        result = co_await std::move(importing);
    } catch (...) {
        // The importer reports its own failures as messages; anything else stays quiet.
    }
    if (!self)
        co_return;
    if (result.handled)
        showAppToast(self, result.message, std::chrono::seconds(6), result.failed);
    Q_EMIT self->checkFinished();
}
