#include "core/files/stored_file_path.h"

#include "core/files/picked_file_list.h"
#include "core/files/safe_paths.h"
#include "platform/app_paths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// How two paths of this system compare: without case where the system ignores it.
QString comparable(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toLower();
#else
    return path;
#endif
}

// The picked-file list, by each entry's text form and as stored (the entries are resolved).
struct PickedFiles {
    QSet<QString> forms;
    QSet<QString> resolved;
};

// Where the picked-file list was read from and as what it stood then. Pictures ask on every
// paint and the list holds up to a few thousand paths: it is read again only when this process
// wrote it or the file changed on disk, not on every call.
struct ListStamp {
    QString file;
    quint64 writes = 0;
    qint64 size = -1;
    qint64 modifiedMs = 0;
    bool operator==(const ListStamp&) const = default;
};

PickedFiles pickedFiles()
{
    static QMutex mutex;
    static std::optional<ListStamp> lastStamp;
    static PickedFiles last;
    const QString file = PickedFileList::defaultFile();
    const QFileInfo info(file);
    const ListStamp stamp { file, PickedFileList::writes(), info.exists() ? info.size() : -1,
        info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0 };
    const QMutexLocker lock(&mutex);
    if (lastStamp != stamp) {
        last = {};
        for (const QString& entry : PickedFileList(file).paths()) {
            last.forms.insert(comparable(SafePaths::textForm(entry)));
            last.resolved.insert(comparable(entry));
        }
        lastStamp = stamp;
    }
    return last;
}

// The app's folders as they resolve through links, worked out again only when the data root
// moves (tests give each run its own), not on every paint of a picture.
QStringList resolvedFolders(const QStringList& folders)
{
    static QMutex mutex;
    static QStringList lastFolders;
    static QStringList lastResolved;
    const QMutexLocker lock(&mutex);
    if (folders != lastFolders) {
        lastResolved.clear();
        for (const QString& folder : folders)
            lastResolved << SafePaths::resolve(folder);
        lastFolders = folders;
    }
    return lastResolved;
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
    const QStringList resolvedAppFolders = resolvedFolders(folders);
    const auto insideOneOf = [](const QStringList& list, const QString& target) {
        return std::any_of(list.begin(), list.end(),
            [&target](const QString& folder) { return SafePaths::isInsideByText(folder, target); });
    };
    std::optional<PickedFiles> picked;
    if (!insideOneOf(folders, path) && !insideOneOf(resolvedAppFolders, path)) {
        picked = pickedFiles();
        if (!picked->forms.contains(comparable(SafePaths::textForm(path))))
            return {};
    }

    // Then on disk, by the path the system itself would follow (both sides resolved, so their
    // texts compare as the files do).
    const QString resolved = SafePaths::resolve(path);
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return {};
    if (insideOneOf(resolvedAppFolders, resolved))
        return resolved;
    // Everything else under the data root is the app's own (preferences, the key file, the
    // database, fonts, backups), even when a picker once pointed at it.
    if (SafePaths::isInside(AppPaths::dataRoot(), resolved))
        return {};
    if (!picked)
        picked = pickedFiles();
    return picked->resolved.contains(comparable(resolved)) ? resolved : QString();
}
