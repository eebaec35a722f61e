/*
 * Provides a temporary folder for the current user, creates uniquely named files in it and sweeps
 * out old ones. Both createFile() and sweep() go through path(), which creates or checks the
 * folder again on every call, so a folder deleted during the run is made anew. On Unix a fallback
 * folder, once made, is shared by later calls under a mutex.
 */
#include "platform/private_temp_folder.h"

#include "base/clock.h"
#include "platform/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString randomPart()
{
    // In base 36 a 64-bit number takes at most 13 digits and lowercase letters, which suit a file
    // name.
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

#ifdef Q_OS_UNIX

// Ours alone: a real folder (not a link) owned by this user and entered by nobody else.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info { };
    // lstat() does not follow links, so a link to a folder fails the S_ISDIR test.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // A folder of our own with another mode, such as 0755, is tightened to 0700 rather than
    // rejected.
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QString makePrivateFolder()
{
    const QString base = AppPaths::tempDir();
    const QString usual
        = QDir(base).filePath(QStringLiteral("morrowick-private-") + QString::number(::geteuid()));
    // The result of mkdir() is ignored because the folder usually exists already; the check after
    // it decides.
    const QByteArray usualPath = QFile::encodeName(usual);
    ::mkdir(usualPath.constData(), 0700);
    if (isPrivateFolder(usualPath))
        return usual;
    // Somebody else holds the usual name: a folder of a random name for this run instead.
    static QMutex mutex;
    static QString fallback;
    const QMutexLocker locker(&mutex);
    if (!fallback.isEmpty() && isPrivateFolder(QFile::encodeName(fallback)))
        return fallback;
    // mkdtemp() replaces the six X characters in place, so it needs a writable buffer, and it
    // creates the folder with mode 0700.
    QByteArray pattern = QFile::encodeName(usual + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("无法创建私有临时文件夹");
    fallback = QFile::decodeName(pattern);
    return fallback;
}

#else

QString makePrivateFolder()
{
    // The per-user temporary folder of this platform is the user's own already.
    const QString folder = QDir(AppPaths::tempDir()).filePath(QStringLiteral("morrowick-private"));
    if (!QDir().mkpath(folder))
        throw std::runtime_error("无法创建私有临时文件夹");
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

#endif

} // namespace

QString PrivateTempFolder::path()
{
    return makePrivateFolder();
}

QString PrivateTempFolder::createFile(const QString& prefix, const QString& suffix)
{
    const QDir folder(path());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString candidate = folder.filePath(
            prefix + QString::number(Clock::instance().nowMs()) + QLatin1Char('-') + randomPart() + suffix);
#ifdef Q_OS_UNIX
        const int fd = ::open(QFile::encodeName(candidate).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a name already taken is worth another attempt; other errors would most likely
        // repeat.
        if (errno != EEXIST)
            break;
#else
        QFile file(candidate);
        if (file.open(
                QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return candidate;
#endif
    }
    throw std::runtime_error("无法在临时文件夹中创建文件");
}

int PrivateTempFolder::sweep(const QDateTime& olderThan)
{
    int removed = 0;
    // Subfolders are not entered, and hidden files are included.
    QDirIterator it(path(), QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.lastModified() < olderThan && QFile::remove(info.filePath()))
            ++removed;
    }
    return removed;
}
