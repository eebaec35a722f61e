/*
 * Holds a database's bytes in a private temporary file that can be rewritten whole and read back
 * through a memory map. The open file behind the map is kept in the object, and the bytes handed
 * out point into it.
 */
#include "sync/temporary_database_file.h"

#include "platform/private_temp_folder.h"

#include <QFile>

#include <stdexcept>

TemporaryDatabaseFile::TemporaryDatabaseFile(const QString& prefix)
    : path_(PrivateTempFolder::createFile(prefix, QStringLiteral(".db")))
{
}

TemporaryDatabaseFile::~TemporaryDatabaseFile()
{
    // Unmapped (with the file closed) before the file goes.
    mapping_.reset();
    // Removing a file that does not exist merely returns false, which is ignored.
    for (const char* suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(path_ + QLatin1String(suffix));
}

void TemporaryDatabaseFile::write(const QByteArray& bytes) const
{
    QFile file(path_);
    // A short write counts as a failure, and flush() brings out errors that buffered data would
    // otherwise hide until the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush())
        throw std::runtime_error(unwritableText(path_).toStdString());
}

QByteArray TemporaryDatabaseFile::mapped()
{
    // Opened once and kept; a failed open clears the pointer, so a later call tries again.
    if (!mapping_) {
        mapping_ = std::make_unique<QFile>(path_);
        if (!mapping_->open(QIODevice::ReadOnly)) {
            mapping_.reset();
            throw std::runtime_error(("无法读取文件：" + path_).toStdString());
        }
    }
    const qint64 size = mapping_->size();
    // An empty file cannot be mapped, and has nothing to map.
    if (size == 0)
        return QByteArray();
    const uchar* data = mapping_->map(0, size);
    if (!data)
        throw std::runtime_error(("无法读取文件：" + path_).toStdString());
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), size);
}

// Replaces one for one, so the length stays the same: "a/b:c" becomes "a_b_c".
QString plainFileName(QString name)
{
    static const QString kUnsafe = QStringLiteral("\\/:*?\"<>|\r\n\t");
    for (QChar& c : name)
        if (kUnsafe.contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    return name;
}

QString unwritableText(const QString& path)
{
    return QStringLiteral("无法写入文件：") + path;
}
