/*
 * Exercises the conversation archive on real files: copying a file in under a cleaned name,
 * scanning, and deleting. source() writes its files outside the app's data and registers them as
 * picked, because the archive copies just what stored paths may read. Results are taken through
 * await() before the disk is looked at. The archive folder is shared state: the expectations on
 * counts and emptiness need it to start without files from another test.
 */
#include "core/files/conversation_file_store.h"
#include "core/files/file_transfer.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

// A file the user picked for a message on this device, outside the app's data.
QString source(const QString& relative, const QByteArray& content = "data")
{
    // One folder serves all tests in the process, so a relative name used twice is the same file,
    // rewritten.
    static const QTemporaryDir elsewhere;
    const QString path = writeFile(elsewhere.filePath("src/" + relative), content);
    EXPECT_TRUE(await(retainPickedFile(path)));
    return path;
}

TEST(ConversationFileStore, StableHashIsFnv1aOverUtf16Units)
{
    EXPECT_EQ(ConversationFileStore::stableHash("abc"), "1a47e90b");
    EXPECT_EQ(ConversationFileStore::stableHash(""), "811c9dc5");
    EXPECT_EQ(ConversationFileStore::stableHash("abc").size(), 8);
}

TEST(ConversationFileStore, ArchivedNamesKeepTheExtensionAsItIs)
{
    const QString hash = ConversationFileStore::stableHash("/p");
    EXPECT_EQ(
        ConversationFileStore::archivedFileName("report.final.PDF", "/p"), "report.final_" + hash + ".PDF");
    // A leading dot alone starts no extension, so the hash goes to the end, as it does for a name
    // without dots.
    EXPECT_EQ(ConversationFileStore::archivedFileName(".env", "/p"), ".env_" + hash);
    EXPECT_EQ(ConversationFileStore::archivedFileName("README", "/p"), "README_" + hash);
}

TEST(ConversationFileStore, ArchivesOncePerConversation)
{
    const QString src = source("a/notes.txt");
    const auto first = await(ConversationFileStore::archive("conv-1", std::nullopt, src));
    ASSERT_TRUE(first);
    // The open truncates the file, so the path stays while the content changes; the second call
    // has to find the first copy by name.
    writeFile(src, "changed");
    const auto second = await(ConversationFileStore::archive("conv-1", std::nullopt, src));
    EXPECT_EQ(first, second);
    QFile copy(*first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "data") << "an existing copy is not overwritten";

    const auto other = await(ConversationFileStore::archive("conv-2", std::nullopt, src));
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);
    EXPECT_EQ(QFileInfo(*other).fileName(), QFileInfo(*first).fileName());

    // The same last name from another folder: the hash of the source path differs, so
    // "b/notes.txt" does not hit the copy of "a/notes.txt".
    const auto sameName
        = await(ConversationFileStore::archive("conv-1", std::nullopt, source("b/notes.txt")));
    ASSERT_TRUE(sameName);
    EXPECT_NE(QFileInfo(*sameName).fileName(), QFileInfo(*first).fileName());
}

TEST(ConversationFileStore, MissingSourceGivesAbsentAndCreatesNothing)
{
    EXPECT_FALSE(
        await(ConversationFileStore::archive("conv-x", std::nullopt, TestHomeListener::home() + "/none")));
    // The source has to be checked before the conversation folder is made, or a failed copy would
    // leave an empty folder behind.
    EXPECT_FALSE(QDir(ConversationFileStore::rootDir() + "/conv-x").exists());
    EXPECT_FALSE(await(ConversationFileStore::archive("conv-x", std::nullopt, "")));
}

TEST(ConversationFileStore, HostileIdsAndNamesStayInsideTheArchive)
{
    struct Case {
        QString id;
        std::optional<QString> name;
        QString folder;
        QString fileStart;
    };
    // An id becomes one folder name and a name is cut to its last part: "../../outside" gives
    // ".._.._outside" and "/etc/passwd" gives "passwd". Where nothing usable is left, as with
    // "dir/" or "..", the source's own name is used.
    const Case cases[] = {
        { "..", QString("../../../escape.txt"), "__", "escape_" },
        { ".", QString("..\\..\\escape.txt"), "_", "escape_" },
        { "", std::nullopt, "_", "plain_" },
        { "../../outside", QString("/etc/passwd"), ".._.._outside", "passwd_" },
        { "a:b/c", QString("dir/"), "a_b_c", "plain_" },
        { "conv-ok", QString(".."), "conv-ok", "plain_" },
    };
    const QString src = source("plain.txt");
    const QString root = ConversationFileStore::rootDir();
    for (const Case& c : cases) {
        const auto path = await(ConversationFileStore::archive(c.id, c.name, src));
        ASSERT_TRUE(path) << c.id.toStdString();
        const QFileInfo info(*path);
        EXPECT_EQ(QDir(info.path()).canonicalPath(), QDir(root + "/" + c.folder).canonicalPath())
            << c.id.toStdString();
        EXPECT_TRUE(info.fileName().startsWith(c.fileStart)) << info.fileName().toStdString();
    }
    // Where the names would land if used as they came: from "__" in documents/conversation_files
    // three steps up is the home, and from "_" two steps up is documents.
    EXPECT_FALSE(QFileInfo::exists(TestHomeListener::home() + "/documents/escape.txt"));
    EXPECT_FALSE(QFileInfo::exists(TestHomeListener::home() + "/escape.txt"));
}

TEST(ConversationFileStore, FolderLinkedOutsideIsRefused)
{
    QDir().mkpath(TestHomeListener::home() + "/elsewhere");
    ASSERT_TRUE(QFile::link(
        TestHomeListener::home() + "/elsewhere", ConversationFileStore::rootDir() + "/conv-link"));
    // The id is harmless; the existing folder is what leads out. The refusal has to come before
    // any write, which the empty target shows.
    EXPECT_FALSE(await(ConversationFileStore::archive("conv-link", std::nullopt, source("x.txt"))));
    EXPECT_TRUE(QDir(TestHomeListener::home() + "/elsewhere").isEmpty());
}

TEST(ConversationFileStore, ScanListsFoldersWithFilesNewestFirst)
{
    EXPECT_TRUE(await(ConversationFileStore::scanAll()).empty());

    const QString root = ConversationFileStore::rootDir();
    QDir().mkpath(root + "/empty-folder");
    const QString older = writeFile(root + "/conv-a/older.txt", "12");
    const QString newer = writeFile(root + "/conv-a/newer.txt", "345");
    QFile(older).setFileTime(
        QDateTime::fromMSecsSinceEpoch(1'000'000'000'000), QFileDevice::FileModificationTime);
    QFile(newer).setFileTime(
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'000), QFileDevice::FileModificationTime);
    ASSERT_TRUE(await(ConversationFileStore::archive("x:y", std::nullopt, source("s.txt"))));

    const ArchiveListing listing = await(ConversationFileStore::scanAll());
    ASSERT_EQ(listing.size(), 2u);
    for (const auto& [folder, files] : listing) {
        if (folder == "conv-a") {
            ASSERT_EQ(files.size(), 2);
            EXPECT_EQ(files[0].name, "newer.txt");
            EXPECT_EQ(files[1].name, "older.txt");
            EXPECT_EQ(ConversationFileStore::totalSize(files), 5);
        } else {
            // The listing carries folder names, not ids: "x:y" was archived under its cleaned
            // name.
            EXPECT_EQ(folder, "x_y");
        }
    }
}

TEST(ConversationFileStore, DeleteAllCountsOnlyRealDeletionsInsideTheArchive)
{
    const QString root = ConversationFileStore::rootDir();
    const QString a = writeFile(root + "/c/a.txt", "a");
    const QString b = writeFile(root + "/c/b.txt", "b");
    const QString outside = source("keep.txt");
    // Of six entries two count: the second a is already gone, c/missing never existed, outside is
    // not in the archive although it was picked, and the folder stays even once it is empty.
    const int deleted
        = await(ConversationFileStore::deleteAll({ a, b, a, root + "/c/missing", outside, root + "/c" }));
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QDir(root + "/c").exists());
}

TEST(ConversationFileStore, DeleteAllFollowsLinksBeforeDotDotAndNeverLeavesTheArchive)
{
    const QString root = ConversationFileStore::rootDir();
    const QString home = TestHomeListener::home();
    const QString victim = writeFile(home + "/outside/a/f", "keep me");
    // Both files are named "f", so a check that shortens the path as text would judge this one
    // while the system deletes the other.
    const QString decoy = writeFile(root + "/c/f", "inside");
    QDir().mkpath(home + "/outside/a/b");
    ASSERT_TRUE(QFile::link(home + "/outside/a/b", root + "/c/up"));

    // As text "c/up/../f" is "c/f"; the system follows "up" first and reaches outside/a/f.
    EXPECT_EQ(await(ConversationFileStore::deleteAll({ root + "/c/up/../f" })), 0);
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFileInfo::exists(decoy));
    // Out through the link and back in: the file it reaches is inside, so it goes.
    const QString backIn = root + "/c/up/../../../" + QDir(home).relativeFilePath(root) + "/c/f";
    EXPECT_EQ(await(ConversationFileStore::deleteAll({ backIn })), 1);
    EXPECT_FALSE(QFileInfo::exists(decoy));
}

} // namespace
