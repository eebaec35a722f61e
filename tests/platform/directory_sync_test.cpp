/*
 * Checks that syncDirectory() reports success for an existing folder and failure for a regular
 * file or a path that does not exist.
 */
#include "platform/directory_sync.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(DirectorySyncTest, AFolderIsFlushedAndAnythingElseIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("a.db")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_TRUE(syncDirectory(dir.path()));
    EXPECT_FALSE(syncDirectory(dir.filePath(QStringLiteral("a.db"))));
    EXPECT_FALSE(syncDirectory(dir.filePath(QStringLiteral("missing"))));
}
