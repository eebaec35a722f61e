#include "sync/temporary_database_file.h"

#include "base/clock.h"
#include "data/models/new_ids.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

TemporaryDatabaseFile::TemporaryDatabaseFile(const QString& prefix)
{
    const QDir dir(QDir::tempPath());
    for (int attempt = 0; attempt < 8 && path_.isEmpty(); ++attempt) {
        const QString path = dir.filePath(prefix + QString::number(Clock::instance().nowMs())
            + QLatin1Char('-') + newUuid().left(8) + QStringLiteral(".db"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            path_ = path;
    }
    if (path_.isEmpty())
        throw std::runtime_error("无法在临时文件夹中创建文件");
}

TemporaryDatabaseFile::~TemporaryDatabaseFile()
{
    for (const char* suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(path_ + QLatin1String(suffix));
}

void TemporaryDatabaseFile::write(const QByteArray& bytes) const
{
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush())
        throw std::runtime_error(("无法写入文件：" + path_).toStdString());
}

QByteArray TemporaryDatabaseFile::readAll() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("无法读取文件：" + path_).toStdString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(("无法读取文件：" + path_).toStdString());
    return bytes;
}

QString plainFileName(QString name)
{
    static const QString kUnsafe = QStringLiteral("\\/:*?\"<>|\r\n\t");
    for (QChar& c : name)
        if (kUnsafe.contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    return name;
}
