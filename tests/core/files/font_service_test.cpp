/*
 * Checks how fonts get into the app and which stored paths may be opened. An import copies a font
 * into the fonts folder and registers it under a "custom_" family; resolveFamily() then maps that
 * to the family inside the file. Listing reads the folder without registering, and loadSavedFont()
 * registers a stored record again. The last tests cover isOpenableStoredFile(), which judges a
 * path by its place, its type and the list that retainPickedFile() fills. Registrations sit behind
 * static calls, while the files live in the test home.
 */
#include "base/clock.h"
#include "core/files/file_system_error.h"
#include "core/files/file_transfer.h"
#include "core/files/font_format_error.h"
#include "core/files/font_record.h"
#include "core/files/font_service.h"
#include "core/files/picked_file_list.h"
#include "core/files/safe_paths.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const char* const kSystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

QString copyFont(const QString& name)
{
    const QString dir = TestHomeListener::home() + "/picked";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    EXPECT_TRUE(QFile::copy(kSystemFont, path));
    return path;
}

TEST(FontService, ImportCopiesRegistersAndMapsTheFamily)
{
    if (!QFileInfo::exists(kSystemFont))
        GTEST_SKIP() << "needs " << kSystemFont;
    const QString path = copyFont("My Font!.TTF");
    const FontRecord record = await(FontService::importFont(path));
    // The space and the "!" each become "_", so "My Font!" is stored as "My_Font_".
    EXPECT_EQ(record.family, "custom_My_Font_");
    // The user sees the family the file carries, whatever the file was called.
    EXPECT_EQ(record.label, "DejaVu Sans");
    const QString name = QFileInfo(record.path).fileName();
    // The name is "My_Font_", one more "_" and a part that varies; the listing cuts at that last
    // "_" to get the family back. The ending is stored in lower case.
    EXPECT_TRUE(name.startsWith("My_Font__")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".ttf")) << name.toStdString();
    EXPECT_EQ(QFileInfo(record.path).path(), FontService::fontsDir());

    // Qt knows the font by the family inside the file; the stored name maps to it.
    EXPECT_EQ(FontService::resolveFamily("custom_My_Font_"), "DejaVu Sans");
    // A name with no registration comes back unchanged, and other tests here read an unchanged
    // name as not registered.
    EXPECT_EQ(FontService::resolveFamily("Unknown"), "Unknown");

    const QList<FontRecord> listed = await(FontService::listImported());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].family, "custom_My_Font_");
    EXPECT_EQ(listed[0].label, "DejaVu Sans");
    EXPECT_EQ(listed[0].path, record.path);
}

TEST(FontService, FontsAreShownByTheFamilyInsideTheFileAndStoredRecordsStillResolve)
{
    const QString mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    if (!QFileInfo::exists(kSystemFont) || !QFileInfo::exists(mono))
        GTEST_SKIP() << "needs the DejaVu fonts";
    // A font in the folder that nothing has registered yet: the list reads its family from the
    // file without registering it under the app's name.
    const QString dropped = FontService::fontsDir() + "/Reply_Font_1700000000000000.ttf";
    ASSERT_TRUE(QFile::copy(mono, dropped));
    const QString broken = FontService::fontsDir() + "/Broken_1.ttf";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a font");
    file.close();

    QList<FontRecord> listed = await(FontService::listImported());
    std::sort(listed.begin(), listed.end(),
        [](const FontRecord& a, const FontRecord& b) { return a.family < b.family; });
    ASSERT_EQ(listed.size(), 2);
    // A file Qt cannot read keeps the name taken from its file.
    EXPECT_EQ(listed[0].family, "custom_Broken");
    EXPECT_EQ(listed[0].label, "Broken");
    EXPECT_EQ(listed[1].family, "custom_Reply_Font");
    EXPECT_EQ(listed[1].label, "DejaVu Sans Mono");
    // Still unregistered after the listing, so the label above was read from the file alone.
    EXPECT_EQ(FontService::resolveFamily("custom_Reply_Font"), "custom_Reply_Font");
    EXPECT_EQ(FontService::familyInFile(broken), "");
    EXPECT_EQ(FontService::familyInFile(TestHomeListener::home() + "/none.ttf"), "");

    // A record stored while labels were file names still loads under its family and now shows
    // the font's own name; before it is registered it shows its stored label.
    const FontRecord stored { "custom_Reply_Font", dropped, "Reply_Font" };
    EXPECT_EQ(FontService::displayName(stored), "Reply_Font");
    await(FontService::loadSavedFont(stored));
    EXPECT_EQ(FontService::resolveFamily(stored.family), "DejaVu Sans Mono");
    EXPECT_EQ(FontService::displayName(stored), "DejaVu Sans Mono");
    EXPECT_EQ(FontService::familyInFile(dropped), "DejaVu Sans Mono");
    // The registration outlives the record it came from, so without this the family would stay
    // known to the tests that follow.
    FontService::unregisterAll();
}

TEST(FontService, ImportRefusesMissingFilesAndOtherFormats)
{
    try {
        await(FontService::importFont(TestHomeListener::home() + "/none.ttf"));
        FAIL() << "missing file imported";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), "字体文件不存在");
    }
    const QString web = TestHomeListener::home() + "/font.woff2";
    QFile file(web);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("wOF2");
    file.close();
    try {
        await(FontService::importFont(web));
        FAIL() << "web font imported";
    } catch (const FontFormatError& e) {
        EXPECT_EQ(e.message(), "只支持 ttf / otf 字体文件");
    }
    // Neither refusal may leave anything in the fonts folder.
    EXPECT_TRUE(QDir(FontService::fontsDir()).isEmpty());
}

TEST(FontService, ImportRefusesFilesThatAreNotWholeFontsAndKeepsNoCopy)
{
    if (!QFileInfo::exists(kSystemFont))
        GTEST_SKIP() << "needs " << kSystemFont;
    QFile source(kSystemFont);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    QByteArray badTable = whole;
    // The first table's length now runs past the end of the file.
    badTable[12 + 12] = char(0x7F);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The endings are all .ttf or .otf, so the check on the ending passes and the content has to
    // be refused. header_only.ttf announces tables whose records are missing; collection_cut.ttf
    // announces two fonts without the offsets to them. Its length is given as 12 because the bytes
    // contain zeros, at which a plain C string would end.
    const Case cases[] = {
        { "text.ttf", QByteArray("just some words, no font") },
        { "empty.otf", QByteArray() },
        { "header_only.ttf", whole.left(12) },
        { "cut.ttf", whole.left(whole.size() / 2) },
        { "bad_table.ttf", badTable },
        { "collection_cut.ttf", QByteArray("ttcf\x00\x01\x00\x00\x00\x00\x00\x02", 12) },
    };
    for (const Case& c : cases) {
        const QString path = TestHomeListener::home() + "/" + c.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        try {
            await(FontService::importFont(path));
            ADD_FAILURE() << c.name << " imported";
        } catch (const FontFormatError& e) {
            EXPECT_EQ(e.message(), "不是有效的字体文件，或文件不完整") << c.name;
        }
    }
    EXPECT_TRUE(QDir(FontService::fontsDir()).isEmpty());
}

TEST(FontService, UnregisteringForgetsEveryImportedFamily)
{
    if (!QFileInfo::exists(kSystemFont))
        GTEST_SKIP() << "needs " << kSystemFont;
    const FontRecord record = await(FontService::importFont(copyFont("Again.ttf")));
    EXPECT_EQ(FontService::resolveFamily(record.family), "DejaVu Sans");
    FontService::unregisterAll();
    EXPECT_EQ(FontService::resolveFamily(record.family), record.family);
    // The stored copy is still in the fonts folder, so the record alone is enough to register the
    // family again.
    await(FontService::loadSavedFont(record));
    EXPECT_EQ(FontService::resolveFamily(record.family), "DejaVu Sans");
}

TEST(FontService, ListingKeepsOnlyLowerCaseFontEndings)
{
    const QString dir = FontService::fontsDir();
    // Empty files are enough: where no family can be read, the file name supplies it. "Good_2"
    // loses the part after its last "_", while "NoUnderscore" has none to lose.
    for (const QString name : { "Upper_1.TTF", "Good_2.otf", "notes.txt", "NoUnderscore.ttf" }) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Has the right ending but is a folder, so the listing must look at the type as well.
    QDir().mkpath(dir + "/folder.ttf");
    QStringList families;
    for (const FontRecord& r : await(FontService::listImported()))
        families << r.family;
    families.sort();
    EXPECT_EQ(families, QStringList({ "custom_Good", "custom_NoUnderscore" }));
}

TEST(FontService, LoadSavedFontNeverThrows)
{
    await(FontService::loadSavedFont(
        FontRecord { "custom_gone", TestHomeListener::home() + "/gone.ttf", "gone" }));
    const QString junk = TestHomeListener::home() + "/junk.ttf";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a font");
    f.close();
    await(FontService::loadSavedFont(FontRecord { "custom_junk", junk, "junk" }));
    EXPECT_EQ(FontService::resolveFamily("custom_junk"), "custom_junk");
}

TEST(FontService, CleaningWorksOnUtf16Units)
{
    EXPECT_EQ(FontService::cleanName("思源 Sans-体_1"), "思源_Sans-体_1");
    // The emoji is a surrogate pair, two UTF-16 units, and each becomes a "_" of its own. The
    // full-width letters below are one unit each.
    EXPECT_EQ(FontService::cleanName(QString::fromUtf8("a😀b")), "a__b");
    EXPECT_EQ(FontService::cleanName("ＡＢ"), "__");
}

TEST(FontRecord, JsonKeepsMemberOrderAndRejectsIncompleteRecords)
{
    const FontRecord record { "custom_A", "/f/A_1.ttf", "A" };
    EXPECT_EQ(jsonDump(record.toJson()), R"({"family":"custom_A","path":"/f/A_1.ttf","label":"A"})");
    EXPECT_EQ(FontRecord::fromJson(record.toJson()), record);
    // Three ways to be incomplete: the label is missing, the label is a number, and an array
    // stands where an object is expected. All have to surface as the same exception type.
    EXPECT_THROW(
        FontRecord::fromJson(jsonParse(QString(R"({"family":"a","path":"b"})"))), std::invalid_argument);
    EXPECT_THROW(FontRecord::fromJson(jsonParse(QString(R"({"family":"a","path":"b","label":1})"))),
        std::invalid_argument);
    EXPECT_THROW(FontRecord::fromJson(jsonParse(QString("[]"))), std::invalid_argument);
}

TEST(FontService, SavedFontsLoadOnlyFromTheFontsFolderAndWithinTheCap)
{
    if (!QFileInfo::exists(kSystemFont))
        GTEST_SKIP() << "needs " << kSystemFont;
    const QString dir = FontService::fontsDir();
    const QString inside = dir + "/Inside_1.ttf";
    ASSERT_TRUE(QFile::copy(kSystemFont, inside));
    const QString outside = copyFont("Outside.ttf");
    const QString huge = dir + "/Huge_1.ttf";
    {
        QFile big(huge);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // One byte past the cap, set without writing that much data.
        ASSERT_TRUE(big.resize(FontService::kMaxSavedFontBytes + 1));
    }
    QDir().mkpath(dir + "/sub");
    // The name lies in the fonts folder and the target in the home's picked folder, so a check on
    // the name alone would let it in.
    ASSERT_TRUE(QFile::link(outside, dir + "/sub/linked.ttf"));
    struct Case {
        const char* family;
        QString path;
        bool registered;
    };
    // Every case has a family of its own, because a registration made for one would otherwise
    // count for the next. The climbing path starts in documents/fonts, goes up two steps to the
    // home and down to the same picked/Outside.ttf as the case before it.
    const Case cases[] = {
        { "custom_saved_inside", inside, true },
        { "custom_saved_outside", outside, false },
        { "custom_saved_climbing", dir + "/../../picked/Outside.ttf", false },
        { "custom_saved_linked", dir + "/sub/linked.ttf", false },
        { "custom_saved_key", TestHomeListener::home() + "/secret_store.key", false },
        { "custom_saved_huge", huge, false },
        // Named as a share on another machine (here the same file): never looked up.
        { "custom_saved_share", "/" + inside, false },
        { "custom_saved_share_back", "\\\\host\\share\\Inside_1.ttf", false },
        { "custom_saved_url", "file://" + inside, false },
    };
    for (const Case& c : cases) {
        await(FontService::loadSavedFont(FontRecord { c.family, c.path, "x" }));
        EXPECT_EQ(FontService::resolveFamily(c.family) != c.family, c.registered) << c.family;
    }
}

TEST(FileTransfer, OnlyAttachmentsImportsAndPickedFilesOpen)
{
    const QString home = TestHomeListener::home();
    auto touch = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    };
    // Outside the home, so a file here becomes openable through the list of picked files and not
    // by its place.
    QTemporaryDir elsewhere;
    const QString picked = touch(elsewhere.filePath("b.txt"));
    const QString pickedScript = touch(elsewhere.filePath("run.sh"));
    const QString notPicked = touch(elsewhere.filePath("c.txt"));
    const QString prefs = touch(home + "/preferences.json");
    const QString attachment = touch(home + "/documents/conversation_files/c/a.txt");
    QDir().mkpath(home + "/documents/conversation_files/c");
    // Ends in .txt and sits in the archive, but resolves to the app's preferences.
    ASSERT_TRUE(QFile::link(prefs, home + "/documents/conversation_files/c/prefs.txt"));
    // The script and the preferences are accepted as picks too: being remembered does not decide
    // the matter, since isOpenableStoredFile() still judges place and type.
    for (const QString& path : { picked, pickedScript, prefs })
        EXPECT_EQ(await(retainPickedFile(path)), path);
    QFile noExtension(touch(home + "/documents/conversation_files/c/tool"));
    // With no ending to judge by, the execute permission is what marks this file as something the
    // system would run.
    noExtension.setPermissions(noExtension.permissions() | QFileDevice::ExeOwner);

    struct Case {
        QString path;
        bool openable;
    };
    // touch() runs while the table is built, so the files named through it exist before the first
    // check and are not refused for being missing.
    const Case cases[] = {
        { attachment, true },
        { touch(home + "/documents/morrowick_imports/x.json"), true },
        { touch(home + "/documents/deepseek_imports/y.json"), true },
        { picked, true },
        { notPicked, false },
        // The app's own files, even when a picker once named one.
        { prefs, false },
        { touch(home + "/secret_store.key"), false },
        { touch(home + "/databases/morrowick.db"), false },
        { touch(home + "/documents/fonts/A_1.ttf"), false },
        { home + "/documents/conversation_files/c/prefs.txt", false },
        // Types the system would run.
        { touch(home + "/documents/conversation_files/c/setup.EXE"), false },
        { touch(home + "/documents/conversation_files/c/x.bat"), false },
        { touch(home + "/documents/morrowick_imports/app.desktop"), false },
        { home + "/documents/conversation_files/c/tool", false },
        { pickedScript, false },
        { home + "/documents/none.txt", false },
        { home + "/documents", false },
        { QString(), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isOpenableStoredFile(c.path), c.openable) << c.path.toStdString();
    EXPECT_FALSE(await(retainPickedFile(std::nullopt)));
}

TEST(FileTransfer, PickedFilesStayOpenableAfterARestart)
{
    QTemporaryDir elsewhere;
    const QString picked = elsewhere.filePath("notes.txt");
    QFile(picked).open(QIODevice::WriteOnly);
    await(retainPickedFile(picked));
    // Nothing of the pick lives in memory: a new process reads the same list.
    EXPECT_TRUE(PickedFileList(PickedFileList::defaultFile()).contains(SafePaths::resolve(picked)));
    EXPECT_TRUE(isOpenableStoredFile(picked));
    EXPECT_EQ(QFileInfo(PickedFileList::defaultFile()).permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
        QFileDevice::Permissions());

    // Full, the oldest entries make room.
    PickedFileList list(TestHomeListener::home() + "/list.json", 10);
    // Fifteen paths go into ten places: /p/0 to /p/4 drop out and /p/5 is the oldest left. The
    // paths need not exist on disk.
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(list.add(QStringLiteral("/p/%1").arg(i)));
    const QStringList kept = list.paths();
    EXPECT_EQ(kept.size(), 10);
    EXPECT_EQ(kept.first(), "/p/5");
    // Adding a known path again moves it to the end, so the oldest entry becomes the last to be
    // dropped.
    EXPECT_TRUE(list.add("/p/5"));
    EXPECT_EQ(list.paths().last(), "/p/5");
}

} // namespace
