#include "core/files/stored_file_path.h"

#include "core/files/picked_file_list.h"
#include "core/files/safe_paths.h"
#include "platform/app_paths.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

// The picked-file list, parsed again only when its bytes changed: pictures ask on every paint,
// and the list holds up to a few thousand paths.
QStringList pickedPaths()
{
    static QMutex mutex;
    static QByteArray lastBytes;
    static QStringList lastPaths;
    const QString file = PickedFileList::defaultFile();
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = input.readAll();
    input.close();
    const QMutexLocker lock(&mutex);
    if (bytes != lastBytes) {
        lastPaths = PickedFileList(file).paths();
        lastBytes = bytes;
    }
    return lastPaths;
}

bool containsByText(const QStringList& paths, const QString& path)
{
    for (const QString& entry : paths) {
        if (SafePaths::sameByText(entry, path))
            return true;
    }
    return false;
}

bool containsExactly(const QStringList& paths, const QString& resolved)
{
#ifdef Q_OS_WIN
    return paths.contains(resolved, Qt::CaseInsensitive);
#else
    return paths.contains(resolved);
#endif
}

} // namespace

QStringList StoredFilePath::appFolders()
{
    const QString documents = AppPaths::documentsDir();
    return {
        documents + QStringLiteral("/conversation_files"),
        documents + QStringLiteral("/morrowick_imports"),
        documents + QStringLiteral("/deepseek_imports"),
    };
}

QString StoredFilePath::readable(const QString& path)
{
    // By its text alone: inside one of our folders (as the app names them, or as they resolve),
    // or one of the files picked here. Nothing else is looked up, so a share on another machine
    // is never contacted and no other file of the user is even tested for existence.
    if (SafePaths::textForm(path).isEmpty())
        return {};
    const QStringList folders = appFolders();
    QStringList resolvedFolders;
    for (const QString& folder : folders)
        resolvedFolders << SafePaths::resolve(folder);
    const auto insideOneOf = [](const QStringList& list, const QString& target) {
        return std::any_of(list.begin(), list.end(),
            [&target](const QString& folder) { return SafePaths::isInsideByText(folder, target); });
    };
    QStringList picked;
    if (!insideOneOf(folders, path) && !insideOneOf(resolvedFolders, path)) {
        picked = pickedPaths();
        if (!containsByText(picked, path))
            return {};
    }

    // Then on disk, by the path the system itself would follow (both sides resolved, so their
    // texts compare as the files do).
    const QString resolved = SafePaths::resolve(path);
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return {};
    if (insideOneOf(resolvedFolders, resolved))
        return resolved;
    // Everything else under the data root is the app's own (preferences, the key file, the
    // database, fonts, backups), even when a picker once pointed at it.
    if (SafePaths::isInside(AppPaths::dataRoot(), resolved))
        return {};
    if (picked.isEmpty())
        picked = pickedPaths();
    return containsExactly(picked, resolved) ? resolved : QString();
}
