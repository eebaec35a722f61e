/*
 * Pins down the path rules that keep stored data in its folders. Two tests turn ids and attachment
 * names into single path parts by text alone. The other two build links in the test home and check
 * that a path is followed part by part, as the system does, before it is judged.
 */
#include "core/files/safe_paths.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(SafePaths, FolderNamesForHostileIds)
{
    struct Case {
        QString id;
        QString expected;
    };
    // Each separator or reserved character becomes one "_", so ":" and "\" give two in
    // "C__Windows". Dots are replaced just when the whole id is "." or "..", which a path would
    // read as a step; "..." is an ordinary name.
    const Case cases[] = {
        { "conv-20260203090507-abc", "conv-20260203090507-abc" },
        { "", "_" },
        { ".", "_" },
        { "..", "__" },
        { "../../etc", ".._.._etc" },
        { "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j" },
        { "C:\\Windows", "C__Windows" },
        { "...", "..." },
        { "对话", "对话" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafePaths::folderNameForId(c.id), c.expected) << c.id.toStdString();
}

TEST(SafePaths, LastComponentOfAttachmentNames)
{
    struct Case {
        QString name;
        QString expected;
    };
    // Both kinds of slash separate. A closing slash, "." and ".." leave no name, and the result is
    // then empty.
    const Case cases[] = {
        { "report.pdf", "report.pdf" },
        { "../../evil.sh", "evil.sh" },
        { "..\\..\\evil.bat", "evil.bat" },
        { "/etc/passwd", "passwd" },
        { "C:\\x\\y.txt", "y.txt" },
        { "dir/", "" },
        { "..", "" },
        { "a/..", "" },
        { ".", "" },
        { ".env", ".env" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafePaths::lastComponent(c.name), c.expected) << c.name.toStdString();
}

TEST(SafePaths, InsideChecksResolveDotsAndLinks)
{
    const QString root = TestHomeListener::home() + "/box";
    QDir().mkpath(root + "/inner");
    QDir().mkpath(TestHomeListener::home() + "/outside");
    ASSERT_TRUE(QFile::link(TestHomeListener::home() + "/outside", root + "/escape"));
    ASSERT_TRUE(QFile::link(TestHomeListener::home() + "/nowhere", root + "/broken"));
    // A link into a folder two levels down outside: its ".." is that folder's parent.
    QDir().mkpath(TestHomeListener::home() + "/outside/a/b");
    ASSERT_TRUE(QFile::link(TestHomeListener::home() + "/outside/a/b", root + "/inner/up"));

    struct Case {
        QString path;
        bool inside;
    };
    // From inner/up, which is outside/a/b, two steps up reach outside and three reach the home, so
    // the path with three comes back into the box. Parts that do not exist yet are allowed; the
    // root itself does not count as inside.
    const Case cases[] = {
        { root + "/inner", true },
        { root + "/inner/new.txt", true },
        { root + "/not-yet/deeper/file", true },
        { root, false },
        { root + "/", false },
        { root + "/inner/../../outside/x", false },
        { root + "/../box2/x", false },
        { root + "/escape/x", false },
        { root + "/broken", false },
        { root + "/broken/x", false },
        { root + "/inner/up/../f", false },
        { root + "/inner/up/../../box/inner/f", false },
        { root + "/inner/up/../../../box/inner/f", true },
        { root + "/inner/./new/../f", true },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafePaths::isInside(root, c.path), c.inside) << c.path.toStdString();
}

TEST(SafePaths, ResolveFollowsEachLinkBeforeItsDotDot)
{
    // resolve() returns paths with their links followed, so the expected ones must start from a
    // home without links.
    const QString home = QDir(TestHomeListener::home()).canonicalPath();
    QDir().mkpath(home + "/box/inner");
    QDir().mkpath(home + "/outside/a/b");
    ASSERT_TRUE(QFile::link(home + "/outside/a/b", home + "/box/inner/up"));
    struct Case {
        QString path;
        QString resolved;
    };
    // In the second case x does not exist, so its ".." merely takes it away and y stays in the
    // link's target.
    const Case cases[] = {
        { home + "/box/inner/up/../f", home + "/outside/a/f" },
        { home + "/box/inner/up/./x/../y", home + "/outside/a/b/y" },
        { home + "/box/new/../inner/up", home + "/outside/a/b" },
        { home + "/box/../..", QFileInfo(home).path() },
        { home + "//box///inner/", home + "/box/inner" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafePaths::resolve(c.path), c.resolved) << c.path.toStdString();
}

} // namespace
