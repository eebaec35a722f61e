#include "core/files/file_transfer.h"

#include "core/files/safe_paths.h"
#include "platform/app_paths.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace {
QSet<QString>& pickedFiles()
{
    static QSet<QString> files;
    return files;
}
} // namespace

QCoro::Task<std::optional<QString>> retainPickedFile(std::optional<QString> pickedPath)
{
    if (!pickedPath || pickedPath->isEmpty())
        co_return std::nullopt;
    const QString resolved = SafePaths::resolve(*pickedPath);
    if (!resolved.isEmpty())
        pickedFiles().insert(resolved);
    co_return pickedPath;
}

bool isOpenableStoredFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    if (SafePaths::isInside(AppPaths::dataRoot(), path))
        return true;
    const QString resolved = SafePaths::resolve(path);
    return !resolved.isEmpty() && pickedFiles().contains(resolved);
}

QCoro::Task<bool> openStoredFile(QString path)
{
    if (!isOpenableStoredFile(path))
        co_return false;
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}
