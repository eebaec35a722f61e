#include "base/clock.h"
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

// What a deletion of a whole conversation saw of everything it owned.
SeenWrites::Holdings holdings()
{
    SeenWrites::Holdings held;
    held.titleAt = 300;
    held.pinnedAt = 100;
    held.membersAt = std::nullopt; // never edited
    held.memories = clock(R"({"a":5,"b":2})");
    held.summary = clock(R"({"a":4})");
    held.settingsAt = 200;
    held.viewAt = 250;
    return held;
}

SeenWrites fullSight()
{
    return SeenWrites(clock(R"({"a":6})"), holdings());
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
        R"("seen":{"vector":{},"titleAt":"x"})",
        R"("seen":{"vector":{},"pinnedAt":-1})",
        R"("seen":{"vector":{},"membersAt":253402300800000})",
        R"("seen":{"vector":{},"memories":null})",
        R"("seen":{"vector":{},"memories":{"a":"x"}})",
        R"("seen":{"vector":{},"summary":[1]})",
        R"("seen":{"vector":{},"settingsAt":{}})",
        R"("seen":{"vector":{},"viewAt":1.5})",
        R"("seen":{"vector":{},"restoredAt":"1"})",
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
        // Counted as it grows: the whole text measured again for each record would take minutes.
        for (qint64 grown = 2; grown < KillerFile::kMaxBytes - 1000; ++i) {
            records.push_back(make(i, QStringLiteral("m-%1").arg(i)));
            grown += qint64(jsonDump(records.back().toJson()).size()) + (i > 0 ? 1 : 0);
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

// A conversation's sight judges each kind of row it owns by what it saw of that kind: title,
// pin and members each by its own stamp, memory points and the summary by vectors, settings and
// view by their stamps, a restore's mark by the mark. A sight of an earlier build judges the
// three fields by its one stamp and the other kinds not at all.
TEST(SeenWrites, AConversationSightJudgesEachKindByWhatItSawOfIt)
{
    const SeenWrites full = fullSight();
    const SeenWrites earlier(clock(R"({"a":6})"), 300);
    EXPECT_EQ(full.editedAtMs(), 300);
    struct Case {
        const char* name;
        std::function<bool(const SeenWrites&)> covered;
        bool byFull;
        bool byEarlier;
    };
    using S = const SeenWrites&;
    const auto fields
        = [](std::optional<qint64> title, std::optional<qint64> pinned, std::optional<qint64> members) {
              return [=](S seen) { return seen.coversFields(title, pinned, members); };
          };
    const Case cases[] = {
        { "fields as seen", fields(300, 100, std::nullopt), true, true },
        { "renamed after", fields(301, 100, std::nullopt), false, false },
        // A slow clock pins after the deletion with a stamp below the latest field's.
        { "pinned after on a slow clock", fields(300, 150, std::nullopt), false, true },
        { "members set after, never set before", fields(300, 100, 50), false, true },
        { "nothing ever edited", fields(std::nullopt, std::nullopt, std::nullopt), true, true },
        { "memory seen", [](S s) { return s.coversMemory(clock(R"({"a":5})")); }, true, false },
        { "memory written after", [](S s) { return s.coversMemory(clock(R"({"a":7})")); }, false, false },
        { "memory edited elsewhere", [](S s) { return s.coversMemory(clock(R"({"a":5,"b":3})")); }, false,
            false },
        { "memory of a device never heard of", [](S s) { return s.coversMemory(clock(R"({"c":1})")); }, false,
            false },
        { "summary seen", [](S s) { return s.coversSummary(clock(R"({"a":4})")); }, true, false },
        { "summary written after", [](S s) { return s.coversSummary(clock(R"({"a":8})")); }, false, false },
        { "settings seen", [](S s) { return s.coversSettings(200); }, true, false },
        { "settings of an early build, unstamped", [](S s) { return s.coversSettings(std::nullopt); }, true,
            false },
        { "settings changed after", [](S s) { return s.coversSettings(201); }, false, false },
        { "view seen", [](S s) { return s.coversView(250); }, true, false },
        { "view made after", [](S s) { return s.coversView(251); }, false, false },
        { "never brought back", [](S s) { return s.coversRestore(std::nullopt); }, true, true },
        { "brought back after", [](S s) { return s.coversRestore(5); }, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.covered(full), c.byFull);
        EXPECT_EQ(c.covered(earlier), c.byEarlier);
    }
    EXPECT_TRUE(full.judgesMemories() && full.judgesSummary() && full.judgesSettings() && full.judgesView());
    EXPECT_FALSE(earlier.judgesMemories() || earlier.judgesSummary() || earlier.judgesSettings()
        || earlier.judgesView());

    // A conversation that had none of them when it was deleted: any such row is newer.
    const SeenWrites bare(VectorClock(), SeenWrites::Holdings {});
    EXPECT_FALSE(bare.coversMemory(clock(R"({"a":1})")));
    EXPECT_FALSE(bare.coversSummary(clock(R"({"a":1})")));
    EXPECT_FALSE(bare.coversSettings(std::nullopt));
    EXPECT_FALSE(bare.coversView(0));
    EXPECT_TRUE(bare.coversFields(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(bare.coversFields(1, std::nullopt, std::nullopt));
    // Seen brought back, and brought back again since.
    SeenWrites::Holdings restored;
    restored.restoredAt = 40;
    EXPECT_TRUE(SeenWrites(VectorClock(), restored).coversRestore(40));
    EXPECT_FALSE(SeenWrites(VectorClock(), restored).coversRestore(41));
}

// The keys of a conversation's sight follow the two that earlier builds read, which stay as
// they were: such a build reads the vector and the edit stamp of a sight written now, and a
// sight it wrote reads here as not judging the other kinds.
TEST(SeenWrites, TheConversationKeysFollowTheOnesEarlierBuildsRead)
{
    SeenWrites::Holdings held = holdings();
    held.restoredAt = 90;
    KillerFile log;
    log.add(KillerRecord::conversation(QStringLiteral("c1"), SeenWrites(clock(R"({"a":6})"), held))
                .withDeletedAt(8));
    const QString text = log.toJsonText();
    const QString earlierPart = QStringLiteral(
        R"([{"kind":"conversation","conversationId":"c1","deletedAt":8,"seen":{"vector":{"a":6},"editedAt":300)");
    EXPECT_EQ(text,
        earlierPart
            + QStringLiteral(R"(,"judgesAll":true,"titleAt":300,"pinnedAt":100,"memories":{"a":5,"b":2},)"
                             R"("summary":{"a":4},"settingsAt":200,"viewAt":250,"restoredAt":90}}])"));
    EXPECT_EQ(KillerFile::parse(text), log);
    EXPECT_EQ(KillerFile::parse(text).toJsonText(), text);

    // Without a summary, settings or view, and never edited: judging every kind, the sight
    // leaves out what it saw none of, and reads back the same.
    KillerFile bare;
    bare.add(
        KillerRecord::conversation(QStringLiteral("c2"), SeenWrites(VectorClock(), SeenWrites::Holdings {}))
            .withDeletedAt(9));
    const QString bareText = bare.toJsonText();
    EXPECT_EQ(bareText,
        QStringLiteral(R"([{"kind":"conversation","conversationId":"c2","deletedAt":9,"seen":{"vector":{},)"
                       R"("judgesAll":true}}])"));
    EXPECT_EQ(KillerFile::parse(bareText), bare);
    const KillerFile bareRead = KillerFile::parse(bareText);
    const SeenWrites& none = *bareRead.records()[0].seen();
    EXPECT_TRUE(none.judgesAll());
    EXPECT_FALSE(none.coversSummary(VectorClock()) || none.coversSettings(0) || none.coversView(0));
    EXPECT_FALSE(none.coversFields(1, std::nullopt, std::nullopt));
    // The form the previous build wrote, with a null for each kind it saw none of, reads as the same.
    const QString withNulls
        = QStringLiteral(R"([{"kind":"conversation","conversationId":"c2","deletedAt":9,"seen":{"vector":{},)"
                         R"("titleAt":null,"pinnedAt":null,"membersAt":null,"memories":{},"summary":null,)"
                         R"("settingsAt":null,"viewAt":null}}])");
    EXPECT_EQ(KillerFile::parse(withNulls), bare);
    EXPECT_EQ(KillerFile::parse(withNulls).toJsonText(), bareText);

    // A sight of the previous build judges messages and its one stamp alone, and writes back as
    // it came.
    const QString earlier = earlierPart + QStringLiteral("}}]");
    const KillerFile read = KillerFile::parse(earlier);
    ASSERT_EQ(read.size(), 1);
    const SeenWrites& sight = *read.records()[0].seen();
    EXPECT_FALSE(sight.titleAt().judged || sight.memories().judged || sight.summary().judged
        || sight.settingsAt().judged || sight.viewAt().judged);
    EXPECT_EQ(read.toJsonText(), earlier);
}

TEST(SeenWrites, TwoSightsOfOneConversationKeepWhatEitherSaw)
{
    SeenWrites::Holdings other;
    other.titleAt = 200;
    other.pinnedAt = 400;
    other.membersAt = 10;
    other.memories = clock(R"({"a":3,"c":1})");
    other.settingsAt = std::nullopt;
    other.viewAt = 300;
    other.restoredAt = 70;
    const SeenWrites united = fullSight().unite(SeenWrites(clock(R"({"b":1})"), other));
    EXPECT_EQ(united.vector(), clock(R"({"a":6,"b":1})"));
    EXPECT_EQ(united.editedAtMs(), 400);
    EXPECT_EQ(united.titleAt(), (SeenWrites::Stamp { true, 300 }));
    EXPECT_EQ(united.pinnedAt(), (SeenWrites::Stamp { true, 400 }));
    EXPECT_EQ(united.membersAt(), (SeenWrites::Stamp { true, 10 }));
    EXPECT_EQ(united.memories(), (SeenWrites::Vector { true, clock(R"({"a":5,"b":2,"c":1})") }));
    EXPECT_EQ(united.summary(), (SeenWrites::Vector { true, clock(R"({"a":4})") }));
    EXPECT_EQ(united.settingsAt(), (SeenWrites::Stamp { true, 200 }));
    EXPECT_EQ(united.viewAt(), (SeenWrites::Stamp { true, 300 }));
    EXPECT_EQ(united.restoredAt(), 70);

    // Beside a sight of an earlier build: its one stamp counts for each field; the kinds it
    // never judged stay judged by the sight that did.
    const SeenWrites withEarlier = fullSight().unite(SeenWrites(clock(R"({"a":1})"), 350));
    EXPECT_EQ(withEarlier.titleAt(), (SeenWrites::Stamp { true, 350 }));
    EXPECT_EQ(withEarlier.pinnedAt(), (SeenWrites::Stamp { true, 350 }));
    EXPECT_EQ(withEarlier.membersAt(), (SeenWrites::Stamp { true, 350 }));
    EXPECT_EQ(withEarlier.memories(), fullSight().memories());
    EXPECT_EQ(withEarlier.settingsAt(), fullSight().settingsAt());
    EXPECT_EQ(withEarlier.editedAtMs(), 350);
    // Two earlier sights stay an earlier sight.
    const SeenWrites bothEarlier = SeenWrites(clock("{}"), 5).unite(SeenWrites(clock("{}"), 6));
    EXPECT_EQ(bothEarlier, SeenWrites(clock("{}"), 6));
}

// The stamps a sight from elsewhere carries of fields, settings, view and restore mark are held
// alike on every device: they stay as written, however far the deleting device's clock ran
// ahead, so that they are those very writes here; and they stay so while the sight keeps coming.
// The one edit stamp of an earlier build's sight is that device's own time, held as the
// tombstone's time is: at most now plus the skew, and one held stays.
TEST(SeenWrites, StampsOfASightFromElsewhereStayAsWritten)
{
    const qint64 now = 1'700'000'000'000;
    const qint64 bound = now + KillerFile::kClockSkewMs;
    auto time = std::make_shared<ManualClock>(now);
    Clock::setInstance(time);
    // This device's counters a sight saw raise its own, as far as the ceiling of arrivals: its
    // next write comes after them. One past the ceiling is held there.
    DeviceCounter::instance().reset();
    DeviceCounter::instance().start(QStringLiteral("me-held"), 9);
    const qint64 ceiling = DeviceCounter::kArrivalCeiling;
    const qint64 ahead = now + 8 * 3'600'000 + 15 * 60'000;
    const QString far = QString::number(ahead);
    const QString sent = QStringLiteral(
        R"([{"kind":"conversation","conversationId":"c","deletedAt":5,"seen":{"vector":{"me-held":50},)"
        R"("editedAt":%1,"titleAt":%1,"pinnedAt":7,"membersAt":null,"memories":{"me-held":%2,"b":1},)"
        R"("summary":{"me-held":70},"settingsAt":%1,"viewAt":%1,"restoredAt":%1}}])")
                             .arg(far, QString::number(VectorClock::kMaxCounter));
    KillerFile mine;
    mine.merge(KillerFile::parse(sent));
    ASSERT_EQ(mine.size(), 1);
    const SeenWrites held = *mine.records()[0].seen();
    EXPECT_EQ(held.vector(), clock(R"({"me-held":50})"));
    EXPECT_EQ(held.editedAtMs(), ahead);
    EXPECT_EQ(held.titleAt(), (SeenWrites::Stamp { true, ahead }));
    EXPECT_EQ(held.pinnedAt(), (SeenWrites::Stamp { true, 7 }));
    EXPECT_EQ(held.membersAt(), (SeenWrites::Stamp { true, std::nullopt }));
    EXPECT_EQ(held.memories(),
        (SeenWrites::Vector {
            true, clock(QStringLiteral(R"({"me-held":%1,"b":1})").arg(ceiling).toUtf8().constData()) }));
    EXPECT_EQ(held.summary(), (SeenWrites::Vector { true, clock(R"({"me-held":70})") }));
    EXPECT_EQ(DeviceCounter::instance().highWater(QStringLiteral("me-held")), ceiling);
    EXPECT_EQ(held.settingsAt(), (SeenWrites::Stamp { true, ahead }));
    EXPECT_EQ(held.viewAt(), (SeenWrites::Stamp { true, ahead }));
    EXPECT_EQ(held.restoredAt(), ahead);

    // An hour later the same sight arrives again: nothing moves.
    time->advanceMs(3'600'000);
    mine.merge(KillerFile::parse(sent));
    EXPECT_EQ(*mine.records()[0].seen(), held);

    // A sight of an earlier build, its one edit stamp far ahead: held, and held where it was.
    time->setMs(now);
    const QString earlier = QStringLiteral(
        R"([{"kind":"conversation","conversationId":"e","deletedAt":5,"seen":{"vector":{},"editedAt":%1}}])")
                                .arg(far);
    KillerFile older;
    older.merge(KillerFile::parse(earlier));
    ASSERT_EQ(older.size(), 1);
    EXPECT_EQ(older.records()[0].seen()->editedAtMs(), bound);
    time->advanceMs(3'600'000);
    older.merge(KillerFile::parse(earlier));
    EXPECT_EQ(older.records()[0].seen()->editedAtMs(), bound);
    DeviceCounter::instance().reset();
    Clock::setInstance(nullptr);
}

// Sights of whole conversations are counted byte for byte too: every key, null or not.
TEST(SeenWrites, TheSizeLimitCountsAConversationSightByteForByte)
{
    const auto make = [](int i, const QString& id) {
        SeenWrites::Holdings held;
        if (i % 2) {
            held = holdings();
            held.memories = clock(R"({"a":12,"设备\"乙":3})");
            held.restoredAt = 123456 + i;
        }
        return KillerRecord::conversation(id, SeenWrites(clock(R"({"a":12,"设备\"乙":3})"), held))
            .withDeletedAt(1000 + i);
    };
    const auto bytes = [](const std::vector<KillerRecord>& records) {
        return qint64(KillerFile(records).toJsonText().toUtf8().size());
    };
    for (const qint64 extra : { 0, 1 }) {
        SCOPED_TRACE(extra);
        std::vector<KillerRecord> records;
        int i = 0;
        // Counted as it grows: the whole text measured again for each record would take minutes.
        for (qint64 grown = 2; grown < KillerFile::kMaxBytes - 1000; ++i) {
            records.push_back(make(i, QStringLiteral("c-%1").arg(i)));
            grown += qint64(jsonDump(records.back().toJson()).size()) + (i > 0 ? 1 : 0);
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
