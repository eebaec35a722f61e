/*
 * Puts copied files in place through a temporary name and clears out temporaries that were left
 * behind. The sweep recognises files by the suffix that the writer gives them, so the two must
 * change together.
 */
#include "import/imported_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

bool writeImportedFile(const QString& path, const QByteArray& bytes)
{
    if (QFileInfo::exists(path))
        return false;
    const QString temporary
        = path + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QFile out(temporary);
    if (!out.open(QIODevice::NewOnly | QIODevice::WriteOnly))
        return false;
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    out.close();
    // QFile::rename never replaces an existing file.
    if (!written || out.error() != QFileDevice::NoError || !QFile::rename(temporary, path)) {
        // Also covers a target that appeared after the first check: the rename fails and the copy
        // is removed.
        QFile::remove(temporary);
        return false;
    }
    return true;
}

int sweepStaleImportedFiles(const QString& folder, const QDateTime& olderThan)
{
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo& info :
        dir.entryInfoList({ QStringLiteral("*.part-*") }, QDir::Files | QDir::Hidden)) {
        const QString name = info.fileName();
        const qsizetype mark = name.lastIndexOf(QStringLiteral(".part-"));
        // 6 is the length of ".part-". For "a.jpg.part-1a2b3c4d", 19 - 5 - 6 leaves the 8
        // characters required.
        if (mark <= 0 || name.size() - mark - 6 != 8 || info.lastModified() >= olderThan)
            continue;
        if (QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}
