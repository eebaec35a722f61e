/*
 * Keeps a bounded list of paths in one JSON file. Queries and additions both start from a fresh
 * parse of that file, and an addition writes the whole list back. The write counter belongs to the
 * process, not to one instance, so a write through any instance moves it.
 */
#include "core/files/picked_file_list.h"

#include "base/json.h"
#include "platform/app_paths.h"

#include <QFile>
#include <QSaveFile>

#include <atomic>

namespace {

std::atomic<quint64> writeCount { 0 };

} // namespace

PickedFileList::PickedFileList(QString filePath, int limit)
    : filePath_(std::move(filePath))
    , limit_(limit)
{
}

QString PickedFileList::defaultFile()
{
    return AppPaths::dataRoot() + QStringLiteral("/picked_files.json");
}

QStringList PickedFileList::paths() const
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    try {
        const Json list = jsonParse(file.readAll());
        if (!list.is_array())
            return {};
        // An entry that is not a string is skipped without failing the rest; the next add() writes
        // the list back without it.
        for (const Json& item : list) {
            if (item.is_string())
                out.append(QString::fromStdString(item.get<std::string>()));
        }
    } catch (const JsonParseError&) {
        return {};
    }
    return out;
}

bool PickedFileList::contains(const QString& resolvedPath) const
{
    return !resolvedPath.isEmpty() && paths().contains(resolvedPath);
}

bool PickedFileList::add(const QString& resolvedPath)
{
    if (resolvedPath.isEmpty())
        return false;
    QStringList list = paths();
    // Removing before appending makes a repeated path the newest: a, b, c plus a becomes b, c, a.
    list.removeAll(resolvedPath);
    list.append(resolvedPath);
    while (list.size() > limit_)
        list.removeFirst();
    Json json = Json::array();
    for (const QString& path : list)
        json.push_back(path.toStdString());
    // QSaveFile replaces the target only on commit(), so a failed write leaves the previous list
    // in place.
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = jsonDump(json);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    const bool saved = file.commit();
    ++writeCount;
    return saved;
}

quint64 PickedFileList::writes()
{
    return writeCount.load();
}
