/*
 * Opens the application's database, directly and through its provider, and checks the path, the
 * version stamp, the sharing of one connection and the errors. All of it works on the one path
 * that expectedPath() gives under the test home: a test either lets the layer create the file
 * there or puts a file or folder in its place first. That preparation has to come before the first
 * open.
 */
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/database_error.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

QString expectedPath()
{
    return QDir(TestHomeListener::home()).filePath(QStringLiteral("databases/morrowick.db"));
}

// Prepares a file with plain sqlite3, outside the layer under test.
void writeRawFile(const QString& path, const char* sql)
{
    // sqlite3_open creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

TEST(AppDatabaseTest, PathIsInTheDatabasesFolderOfTheDataRoot)
{
    EXPECT_EQ(await(appDatabasePath()), QFileInfo(expectedPath()).absoluteFilePath());
}

TEST(AppDatabaseTest, NewFileGetsUserVersionOneAndNoTables)
{
    auto db = await(AppDatabase::open());
    EXPECT_TRUE(QFile::exists(expectedPath()));
    EXPECT_EQ(await(db->userVersion()), 1);
    EXPECT_TRUE(await(db->rawQuery(QStringLiteral("SELECT name FROM sqlite_master"))).isEmpty());
}

TEST(AppDatabaseTest, FileOfAnotherVersionKeepsItsTables)
{
    // The file starts at version 7; opening must set it to 1 and leave the table and its row
    // alone.
    writeRawFile(expectedPath(),
        "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT);"
        "INSERT INTO conversations VALUES ('c1', 'kept');"
        "PRAGMA user_version = 7;");
    auto db = await(AppDatabase::open());
    EXPECT_EQ(await(db->userVersion()), 1);
    const SqlRows rows = await(db->query(QStringLiteral("conversations")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(QStringLiteral("title")), QStringLiteral("kept"));
    EXPECT_EQ(await(db->tableInfo(QStringLiteral("conversations"))).size(), 2);
}

TEST(AppDatabaseTest, ProviderYieldsTheSameConnectionAlsoAfterInvalidation)
{
    di::ProviderContainer container;
    auto first = await(container.readAsync(databaseProvider));
    auto second = await(container.readAsync(databaseProvider));
    EXPECT_EQ(first, second);

    // The address is kept for comparison only. Both shared pointers are let go, so the test itself
    // no longer holds the connection when the provider is invalidated.
    Database* const raw = first.get();
    first.reset();
    second.reset();
    container.invalidate(databaseProvider);
    auto rebuilt = await(container.readAsync(databaseProvider));
    EXPECT_EQ(rebuilt.get(), raw);

    // A container of its own gets the same address too, so the connection does not belong to one
    // container.
    di::ProviderContainer other;
    EXPECT_EQ(await(other.readAsync(databaseProvider)).get(), raw);
}

TEST(AppDatabaseTest, ProviderFailsWithTheLayersErrorWhenTheFileCannotBeOpened)
{
    struct Case {
        const char* name;
        bool asFolder;
        QString expected;
    };
    const Case cases[] = {
        { "a folder in its place", true, QStringLiteral("unable to open database file") },
        { "not a database", false, QStringLiteral("file is not a database") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left: the folder from the first case would otherwise stand
        // where the second must write its file.
        QDir(QFileInfo(expectedPath()).absolutePath()).removeRecursively();
        if (c.asFolder) {
            QDir().mkpath(expectedPath());
        } else {
            QDir().mkpath(QFileInfo(expectedPath()).absolutePath());
            QFile file(expectedPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(2048, 'z'));
        }
        di::ProviderContainer container;
        // The second read of the same container must fail with the same text as the first.
        for (int read = 0; read < 2; ++read) {
            try {
                await(container.readAsync(databaseProvider));
                ADD_FAILURE() << "opening must fail";
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.message(), c.expected);
            }
        }
    }
}

} // namespace
