#include "core/files/safe_paths.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(SafePaths, FolderNamesForHostileIds)
{
    struct Case {
        QString id;
        QString expected;
    };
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

    struct Case {
        QString path;
        bool inside;
    };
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
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafePaths::isInside(root, c.path), c.inside) << c.path.toStdString();
}

} // namespace
