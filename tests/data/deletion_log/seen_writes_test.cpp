#include "data/deletion_log/killer_file.h"
#include "data/models/device_counter.h"
#include "support/qt_helpers.h"

#include <gtest/gtest.h>

// What a tombstone saw travels with it as an optional field of the log: builds that do not know
// it read the rest as they always did, and entries without it keep the time rule.
namespace {

VectorClock clock(const char* json)
{
    return VectorClock::parse(QString::fromLatin1(json));
}

KillerRecord seenMessage(const char* id, qint64 at, const char* vector)
{
    return KillerRecord::message(
        QStringLiteral("c"), QString::fromLatin1(id), at, SeenWrites(clock(vector), std::nullopt));
}

TEST(SeenWrites, CoversWhatItSawAndNothingWrittenAfter)
{
    const SeenWrites seen(clock(R"({"a":3,"b":2})"), 1000);
    struct Case {
        const char* version;
        bool covered;
    };
    const Case cases[] = {
        { R"({"a":3,"b":2})", true }, // the version deleted
        { R"({"a":1})", true }, // an older one
        { "{}", true }, { R"({"a":4,"b":2})", false }, // edited, restored or imported here after the deletion
        { R"({"a":3,"b":3})", false }, // written on the other device since
        { R"({"c":1})", false }, // by a device the deletion never heard of
        { R"({"a":2,"b":3})", false }, // concurrent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(seen.covers(clock(c.version)), c.covered);
    }
    EXPECT_TRUE(seen.coversEdit(std::nullopt));
    EXPECT_TRUE(seen.coversEdit(1000));
    EXPECT_FALSE(seen.coversEdit(1001));
    EXPECT_FALSE(SeenWrites(clock("{}"), std::nullopt).coversEdit(1));
}

TEST(SeenWrites, TheLogTextKeepsItAsAnOptionalLastField)
{
    // Written by the previous build: read back and written again byte for byte.
    const QString old
        = QStringLiteral(R"([{"kind":"conversation","conversationId":"c1","deletedAt":5},)"
                         R"({"kind":"message","conversationId":"c1","messageId":"m1","deletedAt":6}])");
    const KillerFile read = KillerFile::parse(old);
    ASSERT_EQ(read.size(), 2);
    EXPECT_FALSE(read.records()[0].seen());
    EXPECT_EQ(read.toJsonText(), old);

    // Written now: the same keys first, the sight last, so a reader that knows only the four
    // keys finds each where it always was and passes the rest by.
    KillerFile now;
    now.add(KillerRecord::conversation(QStringLiteral("c2"), SeenWrites(clock(R"({"a":2})"), 7))
                .withDeletedAt(8));
    now.add(seenMessage("m2", 9, R"({"a":1,"b":4})"));
    const QString text = now.toJsonText();
    EXPECT_EQ(text,
        QStringLiteral(
            R"([{"kind":"conversation","conversationId":"c2","deletedAt":8,"seen":{"vector":{"a":2},"editedAt":7}},)"
            R"({"kind":"message","conversationId":"c","messageId":"m2","deletedAt":9,"seen":{"vector":{"a":1,"b":4}}}])"));
    EXPECT_EQ(KillerFile::parse(text), now);
}

TEST(SeenWrites, AnUnreadableSightDropsOnlyItsTombstone)
{
    const char* const broken[] = {
        R"("seen":1)",
        R"("seen":{})",
        R"("seen":{"vector":[1]})",
        R"("seen":{"vector":{"a":-1}})",
        R"("seen":{"vector":{"a":"x"}})",
        R"("seen":{"vector":{},"editedAt":"x"})",
        R"("seen":{"vector":{},"editedAt":-5})",
        R"("seen":{"vector":{},"editedAt":1.5})",
    };
    for (const char* sight : broken) {
        SCOPED_TRACE(sight);
        const KillerFile log = KillerFile::parse(
            QStringLiteral(R"([{"kind":"message","conversationId":"c","messageId":"m","deletedAt":5,%1},)"
                           R"({"kind":"conversation","conversationId":"c2","deletedAt":6}])")
                .arg(QString::fromLatin1(sight)));
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log.records()[0].identityKey(), QStringLiteral("c|c2"));
    }
    // null is no sight: the time rule.
    const KillerFile none = KillerFile::parse(QStringLiteral(
        R"([{"kind":"message","conversationId":"c","messageId":"m","deletedAt":5,"seen":null}])"));
    ASSERT_EQ(none.size(), 1);
    EXPECT_FALSE(none.records()[0].seen());
}

TEST(SeenWrites, TwoDeletionsOfOneThingKeepWhatEitherSaw)
{
    KillerFile mine;
    mine.add(seenMessage("m", 10, R"({"a":3,"b":1})"));
    KillerFile theirs;
    theirs.add(seenMessage("m", 12, R"({"a":2,"b":5})"));
    mine.merge(theirs);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.records()[0].deletedAt(), 12);
    EXPECT_EQ(mine.records()[0].seen()->vector(), clock(R"({"a":3,"b":5})"));

    // Added again here (the replay records it once more): the same.
    mine.add(seenMessage("m", 11, R"({"a":1})"));
    EXPECT_EQ(mine.records()[0].seen()->vector(), clock(R"({"a":3,"b":5})"));
    EXPECT_EQ(mine.records()[0].deletedAt(), 12);

    // A tombstone of an older build beside one that saw: the sight stands.
    KillerFile old;
    old.add(KillerRecord(QStringLiteral("message"), QStringLiteral("c"), QStringLiteral("m"), 20));
    mine.merge(old);
    EXPECT_EQ(mine.records()[0].deletedAt(), 20);
    ASSERT_TRUE(mine.records()[0].seen());
    EXPECT_EQ(mine.records()[0].seen()->vector(), clock(R"({"a":3,"b":5})"));
}

// A deletion elsewhere that saw a counter of this device it has no longer (rolled back by an
// earlier build's restore) raises the counter, so the next write here is nothing it saw; a
// counter past the arrival ceiling is held there and pins nothing.
TEST(SeenWrites, ALogFromElsewhereRaisesThisDevicesCounterUpToTheCeiling)
{
    const QString me = QStringLiteral("me-bounded");
    DeviceCounter::instance().start(me, 7);
    KillerFile incoming;
    incoming.add(KillerRecord::message(QStringLiteral("c"), QStringLiteral("m"), 10,
        SeenWrites(clock(R"({"me-bounded":1000000,"b":4})"), std::nullopt)));
    KillerFile mine;
    mine.merge(incoming);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.records()[0].seen()->vector(), clock(R"({"me-bounded":1000000,"b":4})"));
    EXPECT_EQ(VectorClock().tick(me).counter(me), 1000001);

    KillerFile pinning;
    pinning.add(KillerRecord::message(QStringLiteral("c"), QStringLiteral("n"), 10,
        SeenWrites(clock(R"({"me-bounded":4611686018427387904})"), std::nullopt)));
    mine.merge(pinning);
    ASSERT_EQ(mine.size(), 2);
    for (const KillerRecord& record : mine.records())
        if (record.messageId() == QStringLiteral("n"))
            EXPECT_EQ(record.seen()->vector().counter(me), DeviceCounter::kArrivalCeiling);
    EXPECT_EQ(VectorClock().tick(me).counter(me), DeviceCounter::kArrivalCeiling + 1);
    DeviceCounter::instance().reset();
}

// The limit is counted on the text as written, sights included: a log of exactly the limit is
// kept whole, one byte more is cut.
TEST(SeenWrites, TheSizeLimitCountsTheSightByteForByte)
{
    const auto make = [](int i, const QString& id) {
        return KillerRecord::message(QStringLiteral("c"), id, 1000 + i,
            SeenWrites(clock(R"({"a":12,"设备\"乙":3})"), i % 2 ? std::optional<qint64>(77) : std::nullopt));
    };
    const auto bytes = [](const std::vector<KillerRecord>& records) {
        return qint64(KillerFile(records).toJsonText().toUtf8().size());
    };
    for (const qint64 extra : { 0, 1 }) {
        SCOPED_TRACE(extra);
        std::vector<KillerRecord> records;
        int i = 0;
        while (bytes(records) < KillerFile::kMaxBytes - 1000) {
            records.push_back(make(i, QStringLiteral("m-%1").arg(i)));
            ++i;
        }
        std::vector<KillerRecord> probe = records;
        probe.push_back(make(i, QStringLiteral("x")));
        const qint64 pad = KillerFile::kMaxBytes + extra - bytes(probe);
        records.push_back(make(i, QStringLiteral("x") + QStringLiteral("y").repeated(int(pad))));
        KillerFile log(records);
        ASSERT_EQ(bytes(log.records()), KillerFile::kMaxBytes + extra);
        EXPECT_EQ(log.trimToLimit() > 0, extra > 0);
        EXPECT_LE(bytes(log.records()), extra > 0 ? KillerFile::kTrimTargetBytes : KillerFile::kMaxBytes);
    }
}

} // namespace
