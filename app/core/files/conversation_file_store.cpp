#include "core/files/conversation_file_store.h"

#include "core/files/safe_paths.h"
#include "core/files/stored_file_path.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The extension starts at the last point, unless that point starts the name (".env").
qsizetype extensionStart(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? fileName.size() : dot;
}

} // namespace

QString ConversationFileStore::rootDir()
{
    return AppPaths::ensureDir(AppPaths::documentsDir() + QStringLiteral("/conversation_files"));
}

QString ConversationFileStore::folderFor(const QString& conversationId)
{
    const QString root = rootDir();
    const QString folder = root + QLatin1Char('/') + SafePaths::folderNameForId(conversationId);
    if (!SafePaths::isInside(root, folder))
        return {};
    AppPaths::ensureDir(folder);
    // Checked again once it exists: a link placed there must not lead out of the archive.
    if (!SafePaths::isInside(root, folder))
        return {};
    return folder;
}

QString ConversationFileStore::stableHash(const QString& text)
{
    quint32 hash = 0x811C9DC5u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString ConversationFileStore::archivedFileName(const QString& attachmentName, const QString& sourcePath)
{
    const qsizetype cut = extensionStart(attachmentName);
    return attachmentName.left(cut) + QLatin1Char('_') + stableHash(sourcePath) + attachmentName.mid(cut);
}

QCoro::Task<std::optional<QString>> ConversationFileStore::archive(
    QString conversationId, std::optional<QString> fileName, QString sourcePath)
{
    // The source is a message's local path, which may have come from another device or a
    // package: only a file this device may read is copied, and the copy is taken from the file
    // that was checked.
    const QString source = StoredFilePath::readable(sourcePath);
    if (source.isEmpty())
        co_return std::nullopt;
    try {
        const QString folder = folderFor(conversationId);
        if (folder.isEmpty())
            co_return std::nullopt;
        // Only the last component of a given name counts, so "../x" cannot climb out.
        QString name = fileName ? SafePaths::lastComponent(*fileName) : QString();
        if (name.isEmpty())
            name = SafePaths::lastComponent(sourcePath);
        if (name.isEmpty())
            co_return std::nullopt;
        const QString target = folder + QLatin1Char('/') + archivedFileName(name, sourcePath);
        if (!SafePaths::isInside(folder, target))
            co_return std::nullopt;
        const QFileInfo existing(target);
        if (!existing.exists() && !existing.isSymLink()) {
            if (!QFile::copy(source, target))
                co_return std::nullopt;
        }
        co_return target;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<ArchiveListing> ConversationFileStore::scanAll()
{
    ArchiveListing result;
    try {
        const QDir root(rootDir());
        const QFileInfoList folders = root.entryInfoList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo& folder : folders) {
            if (!folder.isDir())
                continue;
            QList<ArchivedFile> files;
            const QFileInfoList entries
                = QDir(folder.absoluteFilePath())
                      .entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
            for (const QFileInfo& entry : entries) {
                if (!entry.isFile())
                    continue;
                const QDateTime modified = entry.lastModified();
                if (!modified.isValid())
                    continue;
                files.push_back({ entry.fileName(), entry.absoluteFilePath(), entry.size(), modified });
            }
            std::stable_sort(files.begin(), files.end(),
                [](const ArchivedFile& a, const ArchivedFile& b) { return a.modified > b.modified; });
            if (!files.isEmpty())
                result.emplace_back(folder.fileName(), files);
        }
    } catch (...) {
        // What was collected so far stands.
    }
    co_return result;
}

qint64 ConversationFileStore::totalSize(const QList<ArchivedFile>& files)
{
    qint64 total = 0;
    for (const ArchivedFile& f : files)
        total += f.size;
    return total;
}

QCoro::Task<int> ConversationFileStore::deleteAll(QStringList paths)
{
    const QString root = rootDir();
    int deleted = 0;
    QSet<QString> seen;
    for (const QString& path : paths) {
        // Checked and removed by the path the system itself would follow: the raw text may
        // pass the check and still lead elsewhere through a link and "..".
        const QString resolved = SafePaths::resolve(path);
        if (resolved.isEmpty() || seen.contains(resolved))
            continue;
        seen.insert(resolved);
        const QFileInfo info(resolved);
        if (!info.exists() || !info.isFile() || !SafePaths::isInside(root, resolved))
            continue;
        if (QFile::remove(resolved))
            ++deleted;
    }
    co_return deleted;
}
