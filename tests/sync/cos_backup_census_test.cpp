/*
 * Checks how a census of listed backups picks the ones that may be deleted and tells when storage
 * is over its limits. Tests add made-up objects one by one, in mixed order, and then read the
 * candidates, the count and the byte total. The newest backup of each device is held back, and the
 * budget passed to the constructor caps how many candidates are offered.
 */
#include "sync/cos_backup_census.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// backup("A", 5) has a key ending in A/A_005.db and a time 300000 ms after the epoch. The padding
// to three digits makes keys of one device sort like their minutes. Without timed, lastModified
// stays an invalid QDateTime.
CosObject backup(const QString& device, int minute, qint64 size = 10, bool timed = true)
{
    CosObject object;
    object.key
        = QStringLiteral("morrowick/backups/%1/%1_%2.db").arg(device).arg(minute, 3, 10, QLatin1Char('0'));
    if (timed)
        object.lastModified = QDateTime::fromMSecsSinceEpoch(qint64(minute) * 60000, Qt::UTC);
    object.size = size;
    return object;
}

// Keeps the part after the last slash, and the order, since the order of candidates is under test
// as well.
QStringList keysOf(const QList<CosObject>& objects)
{
    QStringList keys;
    for (const CosObject& object : objects)
        keys << object.key.section(QLatin1Char('/'), -1);
    return keys;
}

// What may go, in what order, whatever order the pages bring the objects in.
TEST(CosBackupCensusTest, CandidatesAreTheOldestWithinTheBudgetNeverADevicesNewest)
{
    struct Case {
        const char* name;
        int budget;
        std::vector<CosObject> listed;
        QStringList candidates;
    };
    // In the first case A_009 and B_007 are the newest and stay, which leaves minutes 1, 2 and 5
    // in that order across devices. With a budget of 2, the third case holds back A_009 and offers
    // only 1 and 3 out of 1, 3, 6 and 8.
    const std::vector<Case> cases {
        { "each device keeps its newest", 10,
            { backup("A", 5), backup("B", 1), backup("A", 9), backup("A", 2), backup("B", 7) },
            { "B_001.db", "A_002.db", "A_005.db" } },
        { "a device's only backup stays however old", 10, { backup("C", 1), backup("A", 3), backup("A", 4) },
            { "A_003.db" } },
        { "the budget keeps the oldest", 2,
            { backup("A", 8), backup("A", 3), backup("A", 9), backup("A", 1), backup("A", 6) },
            { "A_001.db", "A_003.db" } },
        { "no time counts as the oldest", 1, { backup("A", 5), backup("A", 7, 10, false), backup("A", 8) },
            { "A_007.db" } },
        { "equal times settle by key", 2, { backup("B", 4), backup("A", 4), backup("A", 9), backup("B", 9) },
            { "A_004.db", "B_004.db" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CosBackupCensus census(c.budget);
        for (const CosObject& object : c.listed)
            census.add(object);
        EXPECT_EQ(census.count(), qint64(c.listed.size()));
        EXPECT_EQ(keysOf(census.candidates()), c.candidates);
    }
}

TEST(CosBackupCensusTest, OverCountsObjectsAndBytesAndAQuotaOfZeroIsNoByteLimit)
{
    struct Case {
        const char* name;
        qint64 quota;
        qint64 most;
        bool over;
    };
    CosBackupCensus census(10);
    census.add(backup("A", 1, 400));
    census.add(backup("A", 2, 400));
    census.add(backup("B", 3, 400));
    // The three objects hold 1200 bytes. Both limits are inclusive: a quota of 1200 is not
    // exceeded but 1199 is, and three objects fit a limit of 3 but not of 2.
    for (const Case& c : { Case { "within both", 1200, 3, false }, Case { "bytes over", 1199, 3, true },
             Case { "count over", 0, 2, true }, Case { "no byte limit", 0, 3, false } }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(census.over(c.quota, c.most), c.over);
    }
    // A freshly built object with the same key and size is enough to take the entry out, and both
    // the count and the bytes go down.
    census.remove(backup("A", 1, 400));
    EXPECT_EQ(census.count(), 2);
    EXPECT_EQ(census.totalBytes(), 800);
    EXPECT_FALSE(census.over(800, 2));
}

// Device folders past the ones told apart are counted but nothing of them is ever offered,
// since any of them may be that device's newest.
TEST(CosBackupCensusTest, FoldersBeyondTheDeviceLimitAreCountedButNeverDeleted)
{
    // The budget is far above the single candidate expected, so it cannot be what keeps late_001
    // out. D0 was already known when the limit was reached, so its older backup is still offered.
    CosBackupCensus census(100);
    for (int i = 0; i < CosBackupCensus::maxDevices; ++i)
        census.add(backup(QStringLiteral("D%1").arg(i), 50));
    census.add(backup("late", 1));
    census.add(backup("late", 2));
    census.add(backup("D0", 1));
    EXPECT_EQ(census.count(), CosBackupCensus::maxDevices + 3);
    EXPECT_EQ(keysOf(census.candidates()), QStringList { "D0_001.db" });
}

} // namespace
