#include "platform/app_paths.h"
#include "platform/private_temp_folder.h"
#include "sync/package_archive_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The names created directly in `folder` while `work` ran.
template <typename Work> QStringList createdIn(const QString& folder, Work work)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO), 0);
    work();
    QStringList names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0)
                names.append(QFile::decodeName(event->name));
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    return names;
}

} // namespace

// The package holds the whole database and the settings: neither the archive nor libzip's own
// temporary file beside it may ever stand where other local users can read it.
TEST(PackageArchiveWriter, WritesOnlyInsideThePrivateFolderAndLeavesNothingThere)
{
    const QString privateFolder = PrivateTempFolder::path();
    QByteArray bytes;
    QStringList inPrivate;
    const QStringList inShared = createdIn(AppPaths::tempDir(), [&] {
        inPrivate = createdIn(privateFolder, [&] {
            PackageArchiveWriter writer;
            writer.addBytes(QStringLiteral("manifest.json"), "{}");
            bytes = writer.finish();
        });
    });
    EXPECT_TRUE(bytes.startsWith("PK"));
    EXPECT_TRUE(inShared.isEmpty()) << inShared.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(inPrivate.isEmpty());
    EXPECT_TRUE(QDir(privateFolder).isEmpty());
}
