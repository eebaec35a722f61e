/*
 * Builds small archives in memory with buildZip, damages some of them with the forge helpers, and
 * checks what ImportZipArchive does with them. Archives that have to be refused as a whole go
 * through refusal(), which just opens them. Archives whose fault shows in an entry's data go
 * through readRefusal(), which also finds and reads the entry. Both helpers turn an
 * ImportFormatError into its message, so the tests compare texts and an accepted archive shows up
 * as an empty string. The name rules are also tested directly, without an archive around them.
 */
#include "import/import_format_error.h"
#include "import/import_zip_archive.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Gives the message open() refuses the archive with, or an empty string if it opens. An empty
// string contains none of the expected phrases, so a wrongly accepted archive fails the check.
QString refusal(const QByteArray& zip)
{
    try {
        ImportZipArchive::open(zip);
    } catch (const ImportFormatError& error) {
        return error.message();
    }
    return {};
}

// Opens the archive, looks the entry up and reads it, and gives the message of whichever step
// throws. The answer "no entry" keeps a failed lookup apart from a refusal, and an empty string
// means that the whole entry was read.
QString readRefusal(const QByteArray& zip, const QString& name)
{
    try {
        const std::shared_ptr<ImportZipArchive> archive = ImportZipArchive::open(zip);
        const ImportZipArchive::Entry* entry = archive->find(name);
        if (!entry)
            return QStringLiteral("no entry");
        archive->read(*entry);
    } catch (const ImportFormatError& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(ImportZipArchive, ListsFileEntriesInOrderAndReadsThem)
{
    // Three entries go in, but the folder "top/" is not listed: two remain, with top/a.json at
    // index 0 and b.bin at index 1.
    const QByteArray zip
        = buildZip({ { "top/", {} }, { "top/a.json", "{\"a\":1}" }, { "b.bin", QByteArray(3000, 'x') } });
    const std::shared_ptr<ImportZipArchive> archive = ImportZipArchive::open(zip);
    ASSERT_EQ(archive->entries().size(), 2);
    EXPECT_EQ(archive->entries()[0].name, QStringLiteral("top/a.json"));
    EXPECT_EQ(archive->entries()[1].size, 3000);
    ASSERT_NE(archive->find(QStringLiteral("b.bin")), nullptr);
    EXPECT_EQ(archive->read(*archive->find(QStringLiteral("b.bin"))), QByteArray(3000, 'x'));
    EXPECT_EQ(archive->find(QStringLiteral("top")), nullptr);
}

TEST(ImportZipArchive, RefusesHostileArchivesWithAClearMessage)
{
    // The encrypted and truncated cases start from this archive and capture it by reference, so it
    // has to outlive the table.
    const QByteArray plain = buildZip({ { "chat_sessions/a.json", "{}" } });
    struct Case {
        const char* what;
        // Run inside the loop, so each archive is built or forged when its case has its turn.
        std::function<QByteArray()> make;
        const char* words;
    };
    const Case cases[] = {
        { "parent folder",
            [] {
                return buildZip({ { "../evil.txt", "x" } });
            },
            "不安全的文件路径" },
        { "parent inside",
            [] {
                return buildZip({ { "a/../../evil.txt", "x" } });
            },
            "不安全的文件路径" },
        { "backslash parent",
            [] {
                return buildZip({ { "..\\evil.txt", "x" } });
            },
            "不安全的文件路径" },
        { "absolute",
            [] {
                return buildZip({ { "/tmp/evil.txt", "x" } });
            },
            "不安全的文件路径" },
        { "drive",
            [] {
                return buildZip({ { "C:/evil.txt", "x" } });
            },
            "不安全的文件路径" },
        { "link",
            [] {
                // The first entry is acceptable by itself: one link among the entries is enough to
                // refuse the whole archive.
                return buildZip({ { "ok.txt", "x" }, { "link", "/etc/passwd", true } });
            },
            "不安全的文件路径" },
        { "nul in name",
            [] {
                QByteArray zip = buildZip({ { "chat_sessions/aXb.json", "{}" } });
                forgeNameBytes(zip, "aXb", QByteArray("a\0b", 3));
                return zip;
            },
            "不安全的文件路径" },
        { "encrypted",
            [&] {
                // Forging works on a copy, so the truncated cases below still cut an unencrypted
                // archive.
                QByteArray zip = plain;
                forgeEncrypted(zip);
                return zip;
            },
            "已加密" },
        { "declared beyond the cap",
            [] {
                QByteArray zip = buildZip({ { "big.bin", QByteArray(4096, '\0') } });
                // The entry holds 4096 bytes but declares 4,026,531,840. refusal() reads no entry,
                // so this has to be caught from the declared size at open().
                forgeDeclaredSize(zip, "big.bin", 0xF0000000u);
                return zip;
            },
            "过大" },
        { "truncated", [&] { return plain.left(plain.size() / 2); }, "不是有效的 ZIP" },
        { "truncated tail", [&] { return plain.left(plain.size() - 4); }, "不是有效的 ZIP" },
        { "not a zip", [] { return QByteArray("{\"messages\":[]} this is JSON, not an archive"); },
            "不是有效的 ZIP" },
        { "empty", [] { return QByteArray(); }, "不是有效的 ZIP" },
    };
    for (const Case& c : cases) {
        const QString message = refusal(c.make());
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.words))) << c.what << ": " << message.toStdString();
    }
}

TEST(ImportZipArchive, StopsAnEntryThatInflatesBeyondItsDeclaredSize)
{
    // A bomb in small: 8 MB of zeros that claim to be 100 bytes.
    QByteArray zip = buildZip({ { "bomb.bin", QByteArray(8 * 1024 * 1024, '\0') } });
    forgeDeclaredSize(zip, "bomb.bin", 100);
    const QString message = readRefusal(zip, QStringLiteral("bomb.bin"));
    EXPECT_TRUE(message.contains(QStringLiteral("bomb.bin"))) << message.toStdString();
    EXPECT_NE(message, QStringLiteral("no entry"));
}

TEST(ImportZipArchive, ReadsEntriesLargerThanItsFirstBufferAndRefusesOnesThatFallShort)
{
    // 40 MB is read in growing pieces; every byte must arrive where it belongs.
    QByteArray large(40 * 1024 * 1024, '\0');
    // Marks one byte in every 4093 with a letter that depends on its offset: 'a' at 0, 'l' at 4093
    // (remainder 11), 'w' at 8186 (remainder 22). A piece copied to the wrong place moves these
    // marks and breaks the comparison.
    for (qsizetype i = 0; i < large.size(); i += 4093)
        large[i] = char('a' + i % 26);
    const QByteArray zip = buildZip({ { "large.bin", large } });
    const std::shared_ptr<ImportZipArchive> archive = ImportZipArchive::open(zip);
    EXPECT_EQ(archive->read(*archive->find(QStringLiteral("large.bin"))), large);

    // A small entry claiming to be 300 MB: refused as damaged, without taking that much room.
    QByteArray forged = buildZip({ { "short.bin", QByteArray(4096, 'x') } });
    forgeDeclaredSize(forged, "short.bin", 300u * 1024 * 1024);
    const QString message = readRefusal(forged, QStringLiteral("short.bin"));
    EXPECT_TRUE(message.contains(QStringLiteral("short.bin"))) << message.toStdString();
    EXPECT_NE(message, QStringLiteral("no entry"));
}

TEST(ImportZipArchive, TellsSafeNamesFromUnsafeOnes)
{
    // Two dots matter when they are a whole path segment, so "..b", "..a" and "a.." pass. A
    // trailing slash passes too, as folder entries carry one.
    for (const char* name : { "a.json", "chat_sessions/x.json", "a/..b/c", "..a", "a..", "dir/" })
        EXPECT_TRUE(ImportZipArchive::isSafeEntryName(QString::fromUtf8(name))) << name;
    // The backslash counts as a separator like the slash, and a drive prefix is refused even with
    // no slash behind it.
    for (const char* name : { "", "..", "../a", "a/..", "a\\..\\b", "/a", "\\a", "c:x" })
        EXPECT_FALSE(ImportZipArchive::isSafeEntryName(QString::fromUtf8(name))) << name;
    // The NUL is joined in as a QChar because fromUtf8 on a C string would stop there and test the
    // acceptable name "a".
    EXPECT_FALSE(
        ImportZipArchive::isSafeEntryName(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")));
}
