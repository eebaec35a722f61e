#include "import/imported_files.h"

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
        QFile::remove(temporary);
        return false;
    }
    return true;
}
