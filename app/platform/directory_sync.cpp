/*
 * Opens a folder read-only just to fsync it; O_DIRECTORY makes anything but a folder fail.
 */
#include "platform/directory_sync.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

bool syncDirectory(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
