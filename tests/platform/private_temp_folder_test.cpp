/*
 * Exercises PrivateTempFolder on a real file system: the mode bits of the folder and its files,
 * what happens when the folder is open to others or replaced by a link, and the sweep by age. The
 * expected folder lies in the application's temporary directory and carries the effective user id
 * in its name. The fixture fixes the umask for a test and puts the old one back afterwards.
 */
#include "platform/app_paths.h"
#include "platform/private_temp_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a symbolic link is reported as itself and not followed. The mask 07777 drops the
// file type and keeps the permission bits.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QString usualFolder()
{
    return QDir(AppPaths::tempDir())
        .filePath(QStringLiteral("morrowick-private-") + QString::number(::geteuid()));
}

// The shared temporary folder's default mask makes new files readable by every local user.
class PrivateTempFolderTest : public ::testing::Test {
protected:
    // Under mask 022 a file requested as 0666 ends up as 0644, so a result of 0600 cannot come
    // from the mask.
    void SetUp() override { previousMask = ::umask(022); }
    void TearDown() override { ::umask(previousMask); }
    mode_t previousMask = 0;
};

} // namespace

TEST_F(PrivateTempFolderTest, FilesAreTheOwnersAloneInAFolderOnlyTheOwnerEnters)
{
    const QString path = PrivateTempFolder::createFile(QStringLiteral("copy-"), QStringLiteral(".db"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), PrivateTempFolder::path());
    EXPECT_EQ(PrivateTempFolder::path(), usualFolder());
    EXPECT_EQ(modeOf(PrivateTempFolder::path()), mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    // The first file still exists, so the same prefix and suffix must lead to a different name.
    EXPECT_NE(PrivateTempFolder::createFile(QStringLiteral("copy-"), QStringLiteral(".db")), path);
}

TEST_F(PrivateTempFolderTest, AFolderOpenToOthersIsClosedAgain)
{
    QDir().mkpath(usualFolder());
    // Qt's permission flags are hexadecimal, with one digit each for owner, user, group and other;
    // 0x7777 grants them everything and is not an octal mode.
    QFile::setPermissions(usualFolder(), QFileDevice::Permissions(0x7777));
    EXPECT_EQ(PrivateTempFolder::path(), usualFolder());
    EXPECT_EQ(modeOf(usualFolder()), mode_t(0700));
}

// Another local user may have made the usual name a link to a folder of theirs.
TEST_F(PrivateTempFolderTest, ALinkInPlaceOfTheFolderIsNeverUsed)
{
    const QString elsewhere = QDir(AppPaths::tempDir()).filePath(QStringLiteral("someone-elses"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // QFile::link() fails when the name is taken, so this also requires that the usual folder does
    // not exist yet.
    ASSERT_TRUE(QFile::link(elsewhere, usualFolder()));
    const QString path = PrivateTempFolder::createFile(QStringLiteral("copy-"), QStringLiteral(".db"));
    EXPECT_NE(QFileInfo(path).absolutePath(), usualFolder());
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(PrivateTempFolderTest, TheSweepTakesOnlyWhatAKilledRunLeftLongAgo)
{
    const QString old = PrivateTempFolder::createFile(QStringLiteral("old-"), QStringLiteral(".db"));
    const QString fresh = PrivateTempFolder::createFile(QStringLiteral("fresh-"), QStringLiteral(".db"));
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Two days old against a limit of one day: this file lies before the limit and the fresh one
    // after it, so the sweep counts 1. setFileTime() needs the file to be open.
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(PrivateTempFolder::sweep(QDateTime::currentDateTime().addDays(-1)), 1);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(fresh));
}
