#include "core/clock.h"
#include "core/files/file_system_error.h"
#include "core/files/file_transfer.h"
#include "core/files/font_format_error.h"
#include "core/files/font_record.h"
#include "core/files/font_service.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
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
    EXPECT_EQ(record.family, "custom_My_Font_");
    EXPECT_EQ(record.label, "My Font!");
    const QString name = QFileInfo(record.path).fileName();
    EXPECT_TRUE(name.startsWith("My_Font__")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".ttf")) << name.toStdString();
    EXPECT_EQ(QFileInfo(record.path).path(), FontService::fontsDir());

    // Qt knows the font by the family inside the file; the stored name maps to it.
    EXPECT_EQ(FontService::resolveFamily("custom_My_Font_"), "DejaVu Sans");
    EXPECT_EQ(FontService::resolveFamily("Unknown"), "Unknown");

    const QList<FontRecord> listed = await(FontService::listImported());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].family, "custom_My_Font_");
    EXPECT_EQ(listed[0].label, "My_Font_");
    EXPECT_EQ(listed[0].path, record.path);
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
    EXPECT_TRUE(QDir(FontService::fontsDir()).isEmpty());
}

TEST(FontService, ListingKeepsOnlyLowerCaseFontEndings)
{
    const QString dir = FontService::fontsDir();
    for (const QString name : { "Upper_1.TTF", "Good_2.otf", "notes.txt", "NoUnderscore.ttf" }) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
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
    EXPECT_EQ(FontService::cleanName(QString::fromUtf8("a😀b")), "a__b");
    EXPECT_EQ(FontService::cleanName("ＡＢ"), "__");
}

TEST(FontRecord, JsonKeepsMemberOrderAndRejectsIncompleteRecords)
{
    const FontRecord record { "custom_A", "/f/A_1.ttf", "A" };
    EXPECT_EQ(jsonDump(record.toJson()), R"({"family":"custom_A","path":"/f/A_1.ttf","label":"A"})");
    EXPECT_EQ(FontRecord::fromJson(record.toJson()), record);
    EXPECT_THROW(
        FontRecord::fromJson(jsonParse(QString(R"({"family":"a","path":"b"})"))), std::invalid_argument);
    EXPECT_THROW(FontRecord::fromJson(jsonParse(QString(R"({"family":"a","path":"b","label":1})"))),
        std::invalid_argument);
    EXPECT_THROW(FontRecord::fromJson(jsonParse(QString("[]"))), std::invalid_argument);
}

TEST(FileTransfer, OnlyAppFilesAndPickedFilesOpen)
{
    const QString inside = TestHomeListener::home() + "/documents/conversation_files/c/a.txt";
    QDir().mkpath(QFileInfo(inside).path());
    QFile(inside).open(QIODevice::WriteOnly);
    EXPECT_TRUE(isOpenableStoredFile(inside));

    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("b.txt");
    QFile(outside).open(QIODevice::WriteOnly);
    EXPECT_FALSE(isOpenableStoredFile(outside));
    EXPECT_EQ(await(retainPickedFile(outside)), outside);
    EXPECT_TRUE(isOpenableStoredFile(outside));

    EXPECT_FALSE(isOpenableStoredFile(TestHomeListener::home() + "/documents/none.txt"));
    EXPECT_FALSE(isOpenableStoredFile(TestHomeListener::home() + "/documents"));
    EXPECT_FALSE(await(retainPickedFile(std::nullopt)));
}

} // namespace
