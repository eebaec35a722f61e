#include "data/models/vector_clock.h"
#include "record_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace recordtest;

namespace {
VectorClock clock(const char* text)
{
    return VectorClock::parse(QString::fromUtf8(text));
}
} // namespace

TEST(VectorClock, CompareTreatsMissingDevicesAsZero)
{
    struct Case {
        const char* mine;
        const char* theirs;
        ClockRelation expected;
    };
    const Case cases[] = {
        { "{}", "{}", ClockRelation::equal },
        { R"({"A":2})", R"({"A":1})", ClockRelation::after },
        { R"({"A":1})", R"({"A":2})", ClockRelation::before },
        { R"({"A":2,"B":1})", R"({"A":1,"B":2})", ClockRelation::concurrent },
        { R"({"A":1})", R"({"A":1,"B":0})", ClockRelation::equal },
        { R"({"A":1})", R"({"B":1})", ClockRelation::concurrent },
        { "{}", R"({"A":1})", ClockRelation::before },
        { R"({"A":3})", R"({"A":2,"B":1})", ClockRelation::concurrent },
        { R"({"B":1,"A":2})", R"({"A":2,"B":1})", ClockRelation::equal },
        { R"({"A":2,"B":1})", R"({"B":1})", ClockRelation::after },
    };
    for (const Case& c : cases)
        EXPECT_EQ(clock(c.mine).compare(clock(c.theirs)), c.expected) << c.mine << " vs " << c.theirs;
}

TEST(VectorClock, EqualityLooksAtStoredEntriesInAnyOrder)
{
    EXPECT_EQ(clock(R"({"A":1,"B":2})"), clock(R"({"B":2,"A":1})"));
    EXPECT_EQ(qHash(clock(R"({"A":1,"B":2})")), qHash(clock(R"({"B":2,"A":1})")));
    EXPECT_NE(clock(R"({"A":1})"), clock(R"({"A":1,"B":0})"));
    EXPECT_NE(clock(R"({"A":1})"), clock(R"({"A":2})"));
    EXPECT_EQ(VectorClock(), clock("{}"));
}

TEST(VectorClock, TickAppendsNewDevicesAndKeepsPlaces)
{
    const VectorClock start = clock(R"({"A":1,"B":5})");
    EXPECT_EQ(start.tick("A").serialize(), R"({"A":2,"B":5})");
    EXPECT_EQ(start.tick("C").serialize(), R"({"A":1,"B":5,"C":1})");
    EXPECT_EQ(VectorClock().tick("A").tick("A").serialize(), R"({"A":2})");
    // Operations never change the clock they start from.
    EXPECT_EQ(start.serialize(), R"({"A":1,"B":5})");
}

TEST(VectorClock, MergeTakesTheLargerCounterInThisOrderThenTheOthers)
{
    EXPECT_EQ(
        clock(R"({"A":1,"B":3})").merge(clock(R"({"B":2,"C":4})")).serialize(), R"({"A":1,"B":3,"C":4})");
    EXPECT_EQ(
        clock(R"({"B":2,"C":4})").merge(clock(R"({"A":1,"B":3})")).serialize(), R"({"B":3,"C":4,"A":1})");
    EXPECT_EQ(VectorClock().merge(clock(R"({"X":7})")).serialize(), R"({"X":7})");
}

TEST(VectorClock, ReadsNumbersDroppingFractionsAndRefusesEverythingElse)
{
    EXPECT_EQ(
        VectorClock::fromJson(parse(R"({"Z":2.9,"A":-0.5,"M":0})")).serialize(), R"({"Z":2,"A":0,"M":0})");
    EXPECT_EQ(clock(R"({"dev-é":9007199254740993})").counter("dev-é"), 9007199254740993LL);
    // The largest counter a peer may send: a tick leaves it there, so the row still reads back.
    EXPECT_EQ(clock(R"({"A":4611686018427387904})").tick("A").counter("A"), 4611686018427387904LL);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        { "", "malformed version vector text" },
        { "{", "malformed version vector text" },
        { "[]", "expected a map, got a list" },
        { "3", "expected a map, got a number" },
        { R"({"A":"1"})", "\"A\" must be a number, got text" },
        { R"({"A":null})", "\"A\" must be a number, got null" },
        { R"({"A":true})", "\"A\" must be a number, got a boolean" },
        { R"({"A":1e300})", "\"A\" is out of range" },
        { R"({"A":18446744073709551615})", "\"A\" is out of range" },
        // A peer's counter at the 64-bit limit would overflow on the next tick.
        { R"({"A":9223372036854775807})", "\"A\" is out of range" },
        { R"({"A":4611686018427387905})", "\"A\" is out of range" },
        { R"({"A":-1})", "\"A\" is out of range" },
        { R"({"A":-9223372036854775808})", "\"A\" is out of range" },
        { R"({"A":-1.5})", "\"A\" is out of range" },
    };
    for (const Case& c : cases) {
        const std::string error = errorOf([&] { clock(c.text); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(VectorClock, TextFormsAreCompactAndOrdered)
{
    const VectorClock vv = VectorClock().tick("B").tick("A").tick("B");
    EXPECT_EQ(vv.serialize(), R"({"B":2,"A":1})");
    EXPECT_EQ(vv.toString(), R"(VectorClock({"B":2,"A":1}))");
    EXPECT_EQ(VectorClock().serialize(), "{}");
    EXPECT_EQ(clock(vv.serialize().toUtf8().constData()).serialize(), vv.serialize());

    // toJson hands out a copy.
    Json copy = vv.toJson();
    copy["B"] = 100;
    EXPECT_EQ(vv.counter("B"), 2);
    EXPECT_EQ(toString(ClockRelation::concurrent), "ClockRelation.concurrent");
}

namespace {
// {"d0":1,…} with `count` devices, each counter 1 unless `bumped` names one at 2; `extra` adds a
// device at the end.
QString manyDevices(int count, int bumped = -1, const char* extra = nullptr, bool reversed = false)
{
    QStringList members;
    for (int i = 0; i < count; ++i)
        members.append(QStringLiteral("\"d%1\":%2").arg(i).arg(i == bumped ? 2 : 1));
    if (reversed)
        std::reverse(members.begin(), members.end());
    if (extra)
        members.append(QStringLiteral("\"%1\":1").arg(QLatin1String(extra)));
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}
} // namespace

// A record changed on many devices reads and compares as a short one does.
TEST(VectorClock, LongClocksCompareMergeAndEqualAsShortOnesDo)
{
    const VectorClock base = VectorClock::parse(manyDevices(40));
    struct Case {
        QString other;
        ClockRelation expected;
    };
    const Case cases[] = {
        { manyDevices(40), ClockRelation::equal },
        { manyDevices(40, -1, nullptr, true), ClockRelation::equal },
        { manyDevices(40, 39), ClockRelation::before },
        { manyDevices(39), ClockRelation::after },
        { manyDevices(40, -1, "new"), ClockRelation::before },
        { manyDevices(39, 5, "new"), ClockRelation::concurrent },
        { manyDevices(3), ClockRelation::after },
    };
    for (const Case& c : cases)
        EXPECT_EQ(base.compare(VectorClock::parse(c.other)), c.expected) << c.other.toStdString();
    EXPECT_EQ(base, VectorClock::parse(manyDevices(40, -1, nullptr, true)));
    EXPECT_NE(base, VectorClock::parse(manyDevices(40, 7)));
    EXPECT_EQ(base.merge(VectorClock::parse(manyDevices(39, 5, "new"))).serialize(),
        VectorClock::parse(manyDevices(40, 5, "new")).serialize());
    EXPECT_EQ(clock(R"({"A":1,"B":2,"A":3})").serialize(), R"({"A":3,"B":2})");
}

// A vector of more devices than any record has seen comes from a broken or hostile peer: it
// is refused, and the merge passes its row by as unreadable, instead of costing seconds a row.
TEST(VectorClock, AVectorOfMoreThan4096DevicesIsRefused)
{
    EXPECT_EQ(VectorClock::parse(manyDevices(4096)).size(), 4096);
    const std::string error = errorOf([] { VectorClock::parse(manyDevices(4097)); });
    EXPECT_NE(error.find("more than 4096 devices"), std::string::npos) << error;
    const std::string fromMap
        = errorOf([] { VectorClock::fromJson(parse(manyDevices(4097).toUtf8().constData())); });
    EXPECT_NE(fromMap.find("more than 4096 devices"), std::string::npos) << fromMap;
}

namespace {
// A clock of `count` devices "<prefix>0".. whose counters are `counter(i)`.
VectorClock devices(int count, const char* prefix, const std::function<qint64(int)>& counter)
{
    Json map = Json::object();
    for (int i = 0; i < count; ++i)
        map[QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0')).toStdString()]
            = counter(i);
    return VectorClock::fromJson(map);
}

bool readsBack(const VectorClock& clock)
{
    try {
        return VectorClock::parse(clock.serialize()) == clock;
    } catch (const RecordFormatError&) {
        return false;
    }
}
} // namespace

// Whatever a peer sent, this device never writes a clock that no device can read: ticks and
// merges stay within the device cap and the counter range. A local change still looks newer than
// the version it came from, and a merge keeps the same entries whichever side it starts from.
TEST(VectorClock, TickAndMergeStayWithinWhatReadsBack)
{
    const qsizetype cap = VectorClock::kMaxDevices;
    const VectorClock full = devices(int(cap), "d", [](int i) { return i == 7 ? 1 : 2 + i % 3; });
    struct Case {
        const char* name;
        VectorClock before;
        std::function<VectorClock(const VectorClock&)> change;
        std::function<void(const VectorClock& before, const VectorClock& after)> check;
    };
    const std::vector<Case> cases {
        { "a tick of a device the full clock holds", full,
            [](const VectorClock& c) { return c.tick(QStringLiteral("d0010")); },
            [cap](const VectorClock& before, const VectorClock& after) {
                EXPECT_EQ(after.size(), cap);
                EXPECT_EQ(
                    after.counter(QStringLiteral("d0010")), before.counter(QStringLiteral("d0010")) + 1);
                EXPECT_EQ(after.compare(before), ClockRelation::after);
            } },
        { "a tick of a device new to the full clock", full,
            [](const VectorClock& c) { return c.tick(QStringLiteral("me")); },
            [cap](const VectorClock& before, const VectorClock& after) {
                EXPECT_EQ(after.size(), cap);
                // The least entry made room; the new one is past every counter held.
                EXPECT_FALSE(after.contains(QStringLiteral("d0007")));
                EXPECT_EQ(after.counter(QStringLiteral("me")), 5);
                EXPECT_EQ(after.entries().last().first, QStringLiteral("me"));
                EXPECT_EQ(after.compare(before), ClockRelation::concurrent);
            } },
        { "a tick of a counter at the top of its range",
            VectorClock::fromJson(Json { { "me", VectorClock::kMaxCounter } }),
            [](const VectorClock& c) { return c.tick(QStringLiteral("me")); },
            [](const VectorClock&, const VectorClock& after) {
                EXPECT_EQ(after.counter(QStringLiteral("me")), VectorClock::kMaxCounter);
            } },
        { "a merge of two clocks whose devices together pass the cap",
            devices(3000, "a", [](int i) { return 1 + i % 5; }),
            [](const VectorClock& c) { return c.merge(devices(3000, "b", [](int i) { return 1 + i % 7; })); },
            [cap](const VectorClock& before, const VectorClock& after) {
                const VectorClock other = devices(3000, "b", [](int i) { return 1 + i % 7; });
                EXPECT_EQ(after.size(), cap);
                EXPECT_EQ(other.merge(before), after);
                // The largest counters stay: every b at 7, 6, 5 and every a at 5.
                EXPECT_EQ(after.counter(QStringLiteral("b0006")), 7);
                EXPECT_EQ(after.counter(QStringLiteral("a0004")), 5);
                qint64 dropped = 0;
                qint64 kept = VectorClock::kMaxCounter;
                for (const VectorClock& side : { before, other }) {
                    for (const VectorClock::Entry& e : side.entries()) {
                        if (after.contains(e.first))
                            kept = std::min(kept, e.second);
                        else
                            dropped = std::max(dropped, e.second);
                    }
                }
                EXPECT_LE(dropped, kept);
                // Nothing is claimed that neither side had seen.
                EXPECT_NE(after.compare(before), ClockRelation::after);
                EXPECT_NE(after.compare(other), ClockRelation::after);
            } },
        { "a tick by this device after a merge past the cap dropped it",
            devices(int(cap) - 1, "a", [](int) { return 3; }).tick(QStringLiteral("me")),
            [](const VectorClock& c) {
                return c.merge(devices(int(cap), "b", [](int) { return 2; })).tick(QStringLiteral("me"));
            },
            [](const VectorClock& before, const VectorClock& after) {
                // The change is newer than the version it was made on, never older nor the same.
                EXPECT_EQ(after.compare(before), ClockRelation::after);
                EXPECT_EQ(after.counter(QStringLiteral("me")), 4);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VectorClock after = c.change(c.before);
        EXPECT_TRUE(readsBack(after));
        c.check(c.before, after);
    }
}
