/*
 * Checks that a temporary database copy is created in the private folder with owner-only access,
 * and that destroying it removes both the copy and a "-wal" file beside it.
 */
#include "platform/private_temp_folder.h"
#include "support/qt_helpers.h"
#include "sync/temporary_database_file.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

// Peer-to-peer and cloud copies of the whole database: the owner's alone, and gone afterwards.
TEST(TemporaryDatabaseFile, IsTheOwnersAloneAndGoesWithWhatSqliteLeftBesideIt)
{
    // With this mask an ordinary 0666 creation would end up as 0644, so the 0600 expected below
    // has to come from the class itself.
    const mode_t previousMask = ::umask(022);
    QString path;
    {
        const TemporaryDatabaseFile copy(QStringLiteral("morrowick-p2p-"));
        path = copy.path();
        EXPECT_EQ(QFileInfo(path).absolutePath(), PrivateTempFolder::path());
        struct stat info { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode_t(0600));
        copy.write("database bytes");
        EXPECT_EQ(fileBytes(copy.path()), QByteArray("database bytes"));
        QFile wal(path + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
    }
    ::umask(previousMask);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
}
