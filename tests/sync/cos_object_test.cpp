/*
 * Checks the text rules of the cloud sync without a server: how object keys are taken apart,
 * device names become folder names, XML answers are read and times are written. Most tests walk a
 * table of inputs and expected results, and name the failing input in the message.
 */
#include "sync/cos_answer_reader.h"
#include "sync/cos_object.h"
#include "sync/cos_sync_service.h"

#include <QTimeZone>
#include <gtest/gtest.h>

TEST(CosObject, NamesItsFileAndTheDeviceFolderOfABackup)
{
    struct Case {
        const char* key;
        const char* fileName;
        const char* deviceTag;
    };
    // The device tag is the third part of the key. That is "PC" for a backup and the file name
    // itself for the snapshot; a key with fewer parts gets the fallback text.
    const Case cases[] = {
        { "morrowick/backups/PC/PC_2024-05-01_08-30-00_backup-1024-1714523400000.db",
            "PC_2024-05-01_08-30-00_backup-1024-1714523400000.db", "PC" },
        { "morrowick/snapshots/snapshot.db", "snapshot.db", "snapshot.db" },
        { "morrowick/killer.json", "killer.json", "未知设备" },
        { "loose.db", "loose.db", "未知设备" },
    };
    for (const Case& c : cases) {
        const CosObject object { QString::fromUtf8(c.key), std::nullopt, 0 };
        EXPECT_EQ(object.fileName(), QString::fromUtf8(c.fileName)) << c.key;
        EXPECT_EQ(object.deviceTag(), QString::fromUtf8(c.deviceTag)) << c.key;
    }
}

TEST(CosSyncService, DeviceTagsAreSafeFolderNames)
{
    struct Case {
        QString name;
        QString tag;
    };
    // Forbidden characters are replaced one by one, so "\r\n" gives two underscores, while a run
    // of spaces gives a single one. An empty name falls back to "device", and a tag holds at most
    // 40 UTF-16 units.
    const Case cases[] = {
        { QStringLiteral("书房电脑"), QStringLiteral("书房电脑") },
        { QStringLiteral("a\\b/c:d*e?f\"g<h>i|j"), QStringLiteral("a_b_c_d_e_f_g_h_i_j") },
        { QStringLiteral("my  laptop\u3000二"), QStringLiteral("my_laptop_二") },
        { QStringLiteral("   "), QStringLiteral("_") },
        { QStringLiteral("a\r\nb"), QStringLiteral("a__b") },
        { QString(), QStringLiteral("device") },
        { QString(50, QLatin1Char('x')), QString(40, QLatin1Char('x')) },
        // The 40th unit would split a surrogate pair: the whole character goes.
        { QString(39, QLatin1Char('x')) + QStringLiteral("😀tail"), QString(39, QLatin1Char('x')) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CosSyncService::deviceTag(c.name), c.tag) << c.name.toStdString();
}

TEST(CosSyncService, ReadsElementTextsWithTheirEntitiesDecoded)
{
    // Covers several rules at once: the first Key wins, outer white space is trimmed, decimal and
    // hexadecimal references are decoded (20013 is 中, 0x6587 is 文), and an unknown entity stays as
    // written.
    const QString xml
        = QStringLiteral("<Error><Code>x</Code><Key>\n  a &amp; b&apos;s &lt;c&gt; &#20013;&#x6587; &bogus; "
                         "</Key><Key>second</Key><Empty></Empty></Error>");
    auto tag = [](const QString& text, const QString& name) {
        return CosAnswerReader::element(text, name, text.size()).text;
    };
    EXPECT_EQ(tag(xml, QStringLiteral("Key")), QStringLiteral("a & b's <c> 中文 &bogus;"));
    // An empty, a missing and an unclosed element all read as an empty string, so a caller cannot
    // tell them apart by the text.
    EXPECT_EQ(tag(xml, QStringLiteral("Empty")), QString());
    EXPECT_EQ(tag(xml, QStringLiteral("Missing")), QString());
    EXPECT_EQ(tag(QStringLiteral("<Key>never closed"), QStringLiteral("Key")), QString());
}

TEST(CosSyncService, ShortMessageOfAnErrorBody)
{
    const QString plain400 = QString(400, QLatin1Char('e'));
    struct Case {
        QString body;
        QString message;
    };
    // The message element is found in either case, even after other text. Without one the body
    // itself is used: 160 characters pass unchanged, and 400 are cut to 160 plus an ellipsis.
    const Case cases[] = {
        { QStringLiteral("<Error><Message> Access &amp; denied </Message></Error>"),
            QStringLiteral("Access & denied") },
        { QStringLiteral("{\"message\":1}<message>lower case</message>"), QStringLiteral("lower case") },
        { QStringLiteral("Service Unavailable"), QStringLiteral("Service Unavailable") },
        { QString(160, QLatin1Char('e')), QString(160, QLatin1Char('e')) },
        { plain400, QString(160, QLatin1Char('e')) + QStringLiteral("…") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CosSyncService::_stripXml(c.body.toUtf8()), c.message) << c.body.left(40).toStdString();
}

// 20:04:05 UTC plus eight hours is 04:04:05 on the next day, so the date has to move from the 2nd
// to the 3rd as well.
TEST(CosSyncService, ReadableStampIsLocalTimeWithTwoDigitParts)
{
    // Tests run in Asia/Shanghai (UTC+8).
    EXPECT_EQ(CosSyncService::_readableStamp(QDateTime(QDate(2024, 1, 2), QTime(20, 4, 5), Qt::UTC)),
        QStringLiteral("2024-01-03_04-04-05"));
}
