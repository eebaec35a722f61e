#include "data/models/vector_clock.h"
#include "record_test_support.h"

#include <gtest/gtest.h>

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
    // The largest counter a peer may send still leaves room for every later tick.
    EXPECT_EQ(clock(R"({"A":4611686018427387904})").tick("A").counter("A"), 4611686018427387905LL);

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
