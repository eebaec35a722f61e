/*
 * Holds stored paths to one rule: a path is usable if it leads to an existing file in the archive
 * or an import folder, or to one picked on this device outside the app's data. The first test
 * covers the part decided by text alone, without touching the disk. The second lays out files,
 * links and picks, then sends each path through reading, opening and archiving, so the three uses
 * cannot drift apart. Picks have to be remembered before the paths are judged, and the working
 * folder is changed for the duration.
 */
#include "core/files/conversation_file_store.h"
#include "core/files/file_transfer.h"
#include "core/files/safe_paths.h"
#include "core/files/stored_file_path.h"
#include "platform/app_paths.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

QString writeBytes(const QString& path, const QByteArray& bytes = "bytes")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(SafePaths, TextFormsJudgeAPathWithoutTheDisk)
{
    struct Case {
        QString path;
        QString form;
    };
    // A share is refused once ".." would climb above its //host/share part, just as a plain path
    // is at "/": "//host/share/../x" gives nothing, "//host/share/a/../x" gives "//host/share/x".
    const Case cases[] = {
        { "/home/u/a.png", "/home/u/a.png" },
        { "/home/u/./x/../a.png", "/home/u/a.png" },
        { "/home//u///a.png", "/home/u/a.png" },
        { "/..", "" },
        { "/home/../../etc/passwd", "" },
        // Another machine keeps its "//" on every system.
        { "//host/share/a.png", "//host/share/a.png" },
        { "\\\\host\\share\\a.png", "//host/share/a.png" },
        { "//host/share/../../x", "" },
        { "//host/share/../x", "" },
        { "//host/share/a/../x", "//host/share/x" },
        { "//host", "" },
        { "//", "" },
        // Device paths, URLs and other schemes are no plain path.
        { "\\\\?\\C:\\x\\a.png", "" },
        { "\\\\.\\pipe\\x", "" },
        { "smb://host/share/a.png", "" },
        { "file://host/share/a.png", "" },
        { "file:///home/u/a.png", "" },
        { "https://example.com/a.png", "" },
        // Relative paths depend on the working folder.
        { "a.png", "" },
        { "../a.png", "" },
        { "", "" },
        { QStringLiteral("/home/u/a") + QChar(0) + QStringLiteral(".png"), "" },
#ifdef Q_OS_WIN
        { "C:\\Users\\u\\a.png", "C:/Users/u/a.png" },
        { "C:a.png", "" },
        { "/Users/u/a.png", "" },
#else
        { "C:\\Users\\u\\a.png", "" },
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafePaths::textForm(c.path), c.form) << c.path.toStdString();

    EXPECT_TRUE(SafePaths::isInsideByText("/a/b", "/a/b/c"));
    EXPECT_TRUE(SafePaths::isInsideByText("/a/b/", "/a/b/c/../d"));
    EXPECT_FALSE(SafePaths::isInsideByText("/a/b", "/a/b"));
    // The comparison goes by whole parts, so a shared start of letters is not enough.
    EXPECT_FALSE(SafePaths::isInsideByText("/a/b", "/a/bc"));
    EXPECT_FALSE(SafePaths::isInsideByText("/a/b", "/a/b/../c"));
    // Here "a" is a host and "b" a share, so the doubled slash names another place than /a/b.
    EXPECT_FALSE(SafePaths::isInsideByText("/a/b", "//a/b/c"));
    EXPECT_FALSE(SafePaths::isInsideByText("/a/b", "b/c"));
}

// Every kind of path that stored data can carry, against the one rule, and through each use of
// it: reading (pictures), copying (the conversation archive) and opening.
TEST(StoredFilePath, EveryKindOfPathIsJudgedByTheOneRule)
{
    const QString documents = AppPaths::documentsDir();
    const QString archived = writeBytes(documents + "/conversation_files/c1/in.png");
    const QString imported = writeBytes(documents + "/deepseek_imports/s/a.png");
    const QString tool = writeBytes(documents + "/conversation_files/c1/setup.exe");
    const QString prefs = writeBytes(AppPaths::dataRoot() + "/preferences.json", "{}");
    // The user's files live outside the app's data.
    QTemporaryDir elsewhere;
    // Canonical, so that a temporary folder reached through a link adds no difference between a
    // path as written and as resolved; the alias below is the one meant to do that.
    const QString away = QDir(elsewhere.path()).canonicalPath();
    const QString outside = writeBytes(away + "/outside/secret.png", "secret");
    const QString picked = writeBytes(away + "/picked/photo.png");
    const QString gonePick = writeBytes(away + "/picked/gone.png");
    // Picked through a folder that is a link: the text as the picker gave it is remembered too.
    ASSERT_TRUE(QFile::link(away + "/picked", away + "/alias"));
    // Written under its real folder but picked below as alias/aliased.png; both spellings have to
    // be accepted afterwards.
    const QString viaAlias = writeBytes(away + "/picked/aliased.png");
    for (const QString& path : { picked, gonePick, prefs, away + "/alias/aliased.png" })
        ASSERT_TRUE(await(retainPickedFile(path)));
    // Removed after the pick was remembered: being on the list is not enough, the file also has to
    // exist when it is used.
    QFile::remove(gonePick);
    // Links in our folder that lead out of it.
    ASSERT_TRUE(QFile::link(outside, documents + "/conversation_files/c1/link.png"));
    ASSERT_TRUE(QFile::link(away + "/outside", documents + "/conversation_files/escape"));
    // Relative paths would be taken from the working folder; put it where they find files.
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(away));

    struct Case {
        const char* what;
        QString path;
        bool readable;
        bool openable;
    };
    const QString hostForm = "//" + outside.mid(1); // the same file on this system, named as a share
    // The two flags differ in one case, the .exe in the archive: it can be read and copied but not
    // opened. The relative cases name files that do exist from this working folder, so they are
    // refused for being relative and not for being missing.
    const Case cases[] = {
        { "inside conversation_files", archived, true, true },
        { "inside an import folder", imported, true, true },
        { "dots that stay inside", documents + "/conversation_files/c1/../c1/./in.png", true, true },
        { "a type the system would run", tool, true, false },
        { "picked on this device", picked, true, true },
        { "picked through a linked folder", away + "/alias/aliased.png", true, true },
        { "picked, as it resolves", viaAlias, true, true },
        { "picked, then deleted", gonePick, false, false },
        { "outside, never picked", outside, false, false },
        { "the app's own data, even picked", prefs, false, false },
        { "a link out of the archive", documents + "/conversation_files/c1/link.png", false, false },
        { "a linked folder out of the archive", documents + "/conversation_files/escape/secret.png", false,
            false },
        { "dots that climb out", documents + "/conversation_files/c1/../../../outside/secret.png", false,
            false },
        { "relative", "outside/secret.png", false, false },
        { "relative to a picked file", "picked/photo.png", false, false },
        { "relative with ..", "outside/../picked/photo.png", false, false },
        { "relative into the archive", QDir(away).relativeFilePath(archived), false, false },
        { "UNC with backslashes", "\\\\evil-host\\share\\secret.png", false, false },
        { "UNC with slashes", "//evil-host/share/secret.png", false, false },
        { "a share naming a local file", hostForm, false, false },
        { "a share naming a picked file", "//" + picked.mid(1), false, false },
        { "smb URL", "smb://evil-host/share/secret.png", false, false },
        { "file URL with a host", "file://evil-host/share/secret.png", false, false },
        { "file URL of an archived file", QUrl::fromLocalFile(archived).toString(), false, false },
        { "web URL", "https://evil.example/secret.png", false, false },
        { "device path", "\\\\?\\" + archived, false, false },
        { "a folder", documents + "/conversation_files/c1", false, false },
        { "empty", QString(), false, false },
    };
    // Gives each attempted copy a name of its own, so that two cases naming one file cannot merge
    // and the count below matches the readable cases.
    int n = 0;
    for (const Case& c : cases) {
        // An empty result means the path may not be read; otherwise it is the resolved path, so
        // the file opened later is the one that was judged.
        const QString got = StoredFilePath::readable(c.path);
        EXPECT_EQ(!got.isEmpty(), c.readable) << c.what;
        if (!got.isEmpty()) {
            EXPECT_EQ(got, SafePaths::resolve(c.path)) << c.what;
        }
        EXPECT_EQ(isOpenableStoredFile(c.path), c.openable) << c.what;
        // The back-fill copies exactly what may be read, from the file that was checked.
        const auto copy = await(ConversationFileStore::archive(
            QStringLiteral("dest"), QStringLiteral("f%1.png").arg(++n), c.path));
        EXPECT_EQ(copy.has_value(), c.readable) << c.what;
    }
    // Nothing of the secret reached the archive.
    const QDir dest(ConversationFileStore::folderFor(QStringLiteral("dest")));
    const QStringList copies = dest.entryList(QDir::Files);
    // Seven cases are readable, so seven files are expected; a refused path that still left a file
    // would show up here.
    EXPECT_EQ(copies.size(),
        std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.readable; }));
    for (const QString& name : copies) {
        QFile copy(dest.filePath(name));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        // outside/secret.png alone holds this text, while the other files hold "bytes" or "{}", so
        // a copy reached by a link, a share or a relative path would be recognised by its content.
        EXPECT_NE(copy.readAll(), QByteArray("secret")) << name.toStdString();
    }
    // Leaves the temporary folder before its destructor removes it at the end of the test.
    QDir::setCurrent(workingFolder);
}

} // namespace
