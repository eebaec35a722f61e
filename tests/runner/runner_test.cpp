/*
 * Covers the program's start: the window's first rectangle, the conversion of command-line
 * arguments, the host window's life from creation to close, and the exit code when the app cannot
 * be loaded. The geometry and argument tests call plain functions with tables of input. The window
 * tests run the app inside this process, while the last one starts a copy of the program as a
 * process of its own.
 */
#include "app.h"
#include "command_line.h"
#include "host_window.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "window_geometry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

TEST(WindowGeometry, FollowsTheWorkAreaTable)
{
    struct Case {
        int w, h;
        double scale;
        QRect expected;
    };
    // Width and height follow the same rule separately. From 1000 wide or 680 high, 40 is taken
    // off and the result is capped at 1280 or 720; smaller sizes are kept whole. So 1366 x 728
    // gives 1280 x 688, and 1024 x 600 gives 984 x 600. Zero or negative sizes give the full 1280
    // x 720. The scale is applied last: at 1.25 the offset 10 becomes 12.5, which ends as 12.
    const Case cases[] = {
        { 1920, 1040, 1.0, { 10, 10, 1280, 720 } },
        { 1366, 728, 1.0, { 10, 10, 1280, 688 } },
        { 1024, 600, 1.0, { 10, 10, 984, 600 } },
        { 800, 560, 1.0, { 10, 10, 800, 560 } },
        { 1920, 1040, 1.5, { 15, 15, 1920, 1080 } },
        { 1920, 1040, 1.25, { 12, 12, 1600, 900 } },
        { 1320, 760, 1.0, { 10, 10, 1280, 720 } },
        { 1319, 759, 1.0, { 10, 10, 1279, 719 } },
        { 1000, 680, 1.0, { 10, 10, 960, 640 } },
        { 999, 679, 1.0, { 10, 10, 999, 679 } },
        { 0, 0, 1.0, { 10, 10, 1280, 720 } },
        { -5, -1, 1.0, { 10, 10, 1280, 720 } },
        { 1, 1, 1.0, { 10, 10, 1, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " @" << c.scale);
        EXPECT_EQ(scaledWindowRect(windowGeometryForWorkArea(c.w, c.h), c.scale), c.expected);
    }
}

TEST(CommandLine, ArgumentsAfterTheProgramPathKeepTheirPositions)
{
    const char* argv[] = { "/opt/morrowick/morrowick", "first", "with blank", "\xed\xa0\x80", "\xc3\x28",
        "\xc0\xaf", "中文.json", "\xf4\x90\x80\x80", "last" };
    const auto args = entryArgumentsFromArgv(9, argv);
    // An argument that is not valid UTF-8 becomes an empty string instead of being dropped, so
    // those after it keep their index.
    const std::vector<std::string> expected = { "first", "with blank", "", "", "", "中文.json", "", "last" };
    EXPECT_EQ(args, expected);
    // A count of one is the program path alone, which is never an entry argument.
    EXPECT_TRUE(entryArgumentsFromArgv(1, argv).empty());
}

TEST(CommandLine, QtsOwnOptionsNeverReachTheEntryArguments)
{
    // Pointers as QApplication leaves them: the slots it consumed are gone, the rest moved down.
    // Separate buffers, as argv has: equal texts must not share an address.
    char prog[] = "/opt/morrowick/morrowick";
    char style[] = "-style";
    char fusion[] = "fusion";
    char file[] = "x.json";
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char other[] = "-style";
    const std::vector<const char*> original = { prog, style, fusion, file, platform, offscreen, other };
    // One entry shorter than the pointer list, as the program path is left out: arguments[0]
    // belongs to original[1].
    const std::vector<std::string> arguments
        = { "-style", "fusion", "x.json", "-platform", "offscreen", "-style" };
    // The last -style stays and the first goes although their texts are equal. Only the address
    // tells which of the two was consumed.
    const char* left[] = { prog, file, other };
    EXPECT_EQ(
        argumentsQtLeft(arguments, original, 3, left), (std::vector<std::string> { "x.json", "-style" }));
    // Nothing taken: all stay, positions and empty entries included.
    const std::vector<std::string> withEmpty = { "", "fusion", "x.json", "-platform", "offscreen", "-style" };
    EXPECT_EQ(argumentsQtLeft(withEmpty, original, 7, original.data()), withEmpty);
    // Lists that do not line up keep everything.
    EXPECT_EQ(argumentsQtLeft({ "a" }, original, 3, left), (std::vector<std::string> { "a" }));
}

TEST(CommandLine, Utf8FromUtf16RejectsUnpairedSurrogates)
{
    EXPECT_EQ(utf8FromUtf16(nullptr), "");
    EXPECT_EQ(utf8FromUtf16(u""), "");
    EXPECT_EQ(utf8FromUtf16(u"abc"), "abc");
    EXPECT_EQ(utf8FromUtf16(u"\u4e2d\U0001F600"), "中\xF0\x9F\x98\x80");
    // One unpaired surrogate empties the whole result; the valid letters around it are not kept.
    const char16_t lone[] = { u'a', 0xD800, u'b', 0 };
    EXPECT_EQ(utf8FromUtf16(lone), "");
    const char16_t trailing[] = { u'a', 0xDC00, 0 };
    EXPECT_EQ(utf8FromUtf16(trailing), "");
    std::u16string longText(40000, u'x');
    // Long text is cut, not refused: of 40000 one-byte characters 32767 remain.
    EXPECT_EQ(utf8FromUtf16(longText.c_str()).size(), 32767u);
}

TEST(HostWindow, ShowsAfterTheFirstFrameAndQuitsOnClose)
{
    auto project = EngineProject::forDataFolder({ "a", "b c" });
    HostWindow window(project);
    ASSERT_TRUE(window.Create("morrowick", QPoint(10, 10), QSize(1280, 720)));
    window.SetQuitOnClose(true);
    // Create leaves the window hidden; it appears only once the event loop has turned, which the
    // wait further down allows.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "morrowick");
    ASSERT_TRUE(window.childContent());
    auto* app = qobject_cast<MorrowickApp*>(window.childContent());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->launchArguments(), (QStringList { "a", "b c" }));
    EXPECT_TRUE(waitUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.size(), QSize(1280, 720));
    EXPECT_EQ(window.childContent()->geometry(), window.rect());

    window.resize(900, 600);
    // Checked without a wait: the content has to follow the window's size at once.
    EXPECT_EQ(window.childContent()->size(), QSize(900, 600));

    // The close is queued so that it happens inside exec. A quit asked for before the loop runs
    // would be lost and exec would not return.
    QTimer::singleShot(0, &window, [&] { window.close(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(window.viewController(), nullptr);
}

TEST(HostWindow, MissingAppLibraryFailsCreation)
{
    EngineProject project = EngineProject::forDataFolder({});
    project.appLibraryPath = QDir(TestHomeListener::home()).filePath("data/app.so");
    HostWindow window(project);
    EXPECT_FALSE(window.Create("morrowick", QPoint(10, 10), QSize(100, 100)));
    EXPECT_FALSE(window.isVisible());
}

TEST(Program, ExitsWithOneWhenTheAppLibraryIsMissing)
{
    const QString bin = qEnvironmentVariable("MORROWICK_BIN_DIR");
    ASSERT_FALSE(bin.isEmpty());
    // Only the program file is copied, so it starts without anything that lies beside it in the
    // build directory.
    const QString copy = QDir(TestHomeListener::home()).filePath("morrowick");
    ASSERT_TRUE(QFile::copy(QDir(bin).filePath("morrowick"), copy));
    // Without the execute bit the process could not start, and the test would fail for the wrong
    // reason.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    QProcess process;
    process.start(copy, { "x.json" });
    ASSERT_TRUE(process.waitForFinished(30000));
    // The exit code means something only after a normal exit, so this is checked first.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("Failed to create view controller."));
}
