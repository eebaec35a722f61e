/*
 * Pins the text forms of a backup: its size and time labels, the tag made from a device name, and
 * the kind and reason read back from a file name. The cases compare against fixed strings and need
 * no database or backup files. Only the time label depends on the process, through its time zone.
 */
#include "sync/backup_entry.h"

#include <gtest/gtest.h>

namespace {

TEST(BackupEntryTest, SizeLabels)
{
    // Below 1048576 bytes the cases expect whole KB, rounded to nearest: 1500 / 1024 is 1.46 and
    // reads 1, 1536 / 1024 is 1.5 and reads 2. One byte short of a megabyte still reads 1024 KB.
    const struct {
        qint64 bytes;
        const char* label;
    } cases[] = {
        { 0, "0 KB" },
        { 1500, "1 KB" },
        { 1536, "2 KB" },
        { 1048575, "1024 KB" },
        { 1048576, "1.0 MB" },
        { 157286400, "150.0 MB" },
        { 1572864, "1.5 MB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupEntry::sizeLabelOf(c.bytes), QString::fromUtf8(c.label)) << c.bytes;
}

TEST(BackupEntryTest, TimeLabelIsLocalWithLeadingZeros)
{
    BackupEntry entry;
    // 2026-01-02 03:04:05 in Shanghai (the suites' pinned zone).
    entry.time = QDateTime::fromString(QStringLiteral("2026-01-01T19:04:05Z"), Qt::ISODate);
    // Eight hours on from 19:04:05 UTC is past midnight, so a label using the UTC date would fail
    // too. A TZ already set to a zone with another offset changes the result.
    EXPECT_EQ(entry.timeLabel(), QStringLiteral("2026-01-02 03:04:05"));
}

TEST(BackupEntryTest, DeviceTags)
{
    // Two spaces in a row give one underscore, and the ideographic space U+3000 counts as a space.
    // The 30-character name is cut to 24, while Chinese characters stay.
    const struct {
        QString name;
        QString tag;
    } cases[] = {
        { QStringLiteral("Office PC"), QStringLiteral("Office_PC") },
        { QStringLiteral("Office PC/2"), QStringLiteral("Office_PC_2") },
        { QString(), QStringLiteral("device") },
        { QStringLiteral("a\\b:c*d?e\"f<g>h|i"), QStringLiteral("a_b_c_d_e_f_g_h_i") },
        { QStringLiteral("tab\there  and\u3000there"), QStringLiteral("tab_here_and_there") },
        { QStringLiteral("abcdefghijklmnopqrstuvwxyz1234"), QStringLiteral("abcdefghijklmnopqrstuvwx") },
        { QStringLiteral("我的电脑"), QStringLiteral("我的电脑") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupEntry::deviceTag(c.name), c.tag) << c.name.toStdString();
}

TEST(BackupEntryTest, KindAndReasonFromTheFileName)
{
    // The prefix decides the kind: "cloud-" is cloud, "shared_" is p2p, the rest local. A number
    // after the reason, as in "-sync-1", is dropped, and a name without a known reason reads as
    // manual.
    const struct {
        const char* name;
        const char* kind;
        const char* reason;
    } cases[] = {
        { "20261214-101010-PC-sync.db", "local", "sync" },
        { "20261214-101010-PC-sync-1.db", "local", "sync" },
        { "20261214-101010-PC-post_merge-12.db", "local", "post_merge" },
        { "20261214-101010-Office_PC-manual.db", "local", "manual" },
        { "20261214-101010-PC-restore.db", "local", "restore" },
        { "20261214-101010-PC-clear_memories.db", "local", "clear_memories" },
        { "20261214-101010-PC-clear_memories-2.db", "local", "clear_memories" },
        // Names written before the clearing had its own word keep reading as they did.
        { "20261214-101010-PC-import.db", "local", "import" },
        { "cloud-20261214-101010-PC-post_merge.db", "cloud", "post_merge" },
        { "shared_PC_backup.db", "p2p", "manual" },
        { "cloud-latest.db", "cloud", "manual" },
        // Not at the end: the first of the four found anywhere as "-word".
        { "x-import-old-thing.db", "local", "import" },
        { "x-sync-y-restore-z.db", "local", "sync" },
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(BackupEntry::kindOf(name), QString::fromUtf8(c.kind)) << c.name;
        EXPECT_EQ(BackupEntry::reasonOf(name), QString::fromUtf8(c.reason)) << c.name;
    }
}

} // namespace
