/*
 * Checks how two devices' settings for the same conversation are reconciled. The plan sorts
 * incoming records into those applied silently and those that need a decision, while the sharing
 * switch and its code are combined by a rule of their own. Each record starts from the same
 * defaults for "c1" and differs only where a case edits it, so an outcome can be traced to the
 * edited field.
 */
#include "sync/settings_comparator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ConversationSettings settings(const std::function<void(ConversationSettings::Fields&)>& edit = {})
{
    ConversationSettings::Fields f = ConversationSettings::forNew(QStringLiteral("c1")).fields();
    // Calling an empty std::function throws, so the default argument has to be skipped here.
    if (edit)
        edit(f);
    return ConversationSettings(std::move(f));
}

TEST(SettingsComparatorTest, NewConversationsAreTakenWhole)
{
    const ConversationSettings incoming = settings([](auto& f) {
        f.memorySync = true;
        f.memoryCode = QStringLiteral("k");
        f.skipFiles = true;
    });
    // With no local record to compare against, the incoming one goes through whole, its skip flag
    // included. For a matched pair the skip flags stay local, as the cases below check.
    const SettingsMergePlan plan = SettingsComparator::plan({}, { incoming });
    ASSERT_EQ(plan.autoApply.size(), 1);
    EXPECT_TRUE(plan.conflicts.isEmpty());
    EXPECT_TRUE(plan.autoApply.first().skipFiles());
    EXPECT_EQ(plan.autoApply.first().memoryCode(), QStringLiteral("k"));
}

TEST(SettingsComparatorTest, WhatCountsAsADifference)
{
    struct Case {
        const char* name;
        std::function<void(ConversationSettings::Fields&)> local;
        std::function<void(ConversationSettings::Fields&)> incoming;
        bool conflict;
        bool autoApply;
    };
    const auto none = [](auto&) {};
    // Each pair holds one record per side, so either list can have at most one entry. NaN is
    // unequal even to itself, which is why two NaN temperatures count as a conflict.
    const Case cases[] = {
        { "identical", none, none, false, false },
        { "skip flags only", [](auto& f) { f.skipImages = true; }, [](auto& f) { f.skipFiles = true; }, false,
            false },
        // No conflict, but the later stamp is carried: a deletion here that saw only our older
        // row must not take settings the other device wrote after it.
        { "skip flags and a later time there", [](auto& f) { f.skipImages = true; },
            [](auto& f) {
                f.skipFiles = true;
                // The local record has no stamp at all, so even 5 ms after the epoch counts as
                // later.
                f.updatedAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
            },
            false, true },
        { "skip flags and an earlier time there",
            [](auto& f) {
                f.skipImages = true;
                // Here 9 is later than the incoming 5, so there is no stamp to carry over and both
                // lists stay empty.
                f.updatedAt = QDateTime::fromMSecsSinceEpoch(9, Qt::UTC);
            },
            [](auto& f) {
                f.skipFiles = true;
                f.updatedAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
            },
            false, false },
        { "role prompt", none, [](auto& f) { f.systemPrompt = QStringLiteral("p"); }, true, false },
        { "model absent on one side", [](auto& f) { f.model = QStringLiteral("m"); }, none, true, false },
        { "NaN on both sides", [](auto& f) { f.temperature = std::nan(""); },
            [](auto& f) { f.temperature = std::nan(""); }, true, false },
        { "sharing switched on there", none,
            [](auto& f) {
                f.memorySync = true;
                f.memoryCode = QStringLiteral("k");
            },
            false, true },
        { "sharing off there but a code",
            [](auto& f) {
                // Neither side has a stamp, so the larger code wins: "b" beats "a", the local
                // record has to change, and that happens without a question.
                f.memorySync = true;
                f.memoryCode = QStringLiteral("a");
            },
            [](auto& f) { f.memoryCode = QStringLiteral("b"); }, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsMergePlan plan
            = SettingsComparator::plan({ settings(c.local) }, { settings(c.incoming) });
        EXPECT_EQ(plan.conflicts.size(), c.conflict ? 1 : 0);
        EXPECT_EQ(plan.autoApply.size(), c.autoApply ? 1 : 0);
        // What is applied keeps this device's own fields (its skip flags) and the later stamp.
        for (const ConversationSettings& applied : plan.autoApply) {
            EXPECT_EQ(applied.skipImages(), settings(c.local).skipImages());
            // In the cases that apply something, the incoming stamp is either the later one or
            // absent on both sides, so it is the expected one each time.
            EXPECT_EQ(applied.updatedAt(), settings(c.incoming).updatedAt());
        }
    }
}

// Both devices combine the same two records, each from its own side, and must end with the
// same code: otherwise two devices sharing under different codes trade them on every sync.
TEST(SettingsComparatorTest, MemorySharingIsCombinedAlikeOnBothSides)
{
    struct Side {
        bool on;
        std::optional<QString> code;
        std::optional<qint64> updatedMs;
    };
    struct Case {
        const char* name;
        Side local;
        Side incoming;
        bool on;
        std::optional<QString> code;
        // The combined row's stamp: the later of the two once it takes anything from there.
        std::optional<qint64> stampMs;
    };
    const QString here = QStringLiteral("here");
    const QString in = QStringLiteral("in");
    const QString zz = QStringLiteral("zz");
    // A side without a code yields to one that has it. With two codes the later stamp decides, and
    // a missing stamp is older than any: "zz" without a time loses to "in" at 10. Only a tie falls
    // to the larger string, so "zz" beats "in" at 10 each. If nothing is taken from there, the
    // local stamp stays, even against 30.
    const Case cases[] = {
        { "switched on there", { false, {}, {} }, { true, in, {} }, true, in, {} },
        { "switched on there, ours updated later", { false, {}, 20 }, { true, in, 10 }, true, in, 20 },
        { "switched on there, theirs updated later", { false, {}, 10 }, { true, in, 20 }, true, in, 20 },
        { "both on, ours updated later", { true, here, 20 }, { true, in, 10 }, true, here, 20 },
        { "both on, theirs updated later", { true, here, 10 }, { true, in, 20 }, true, in, 20 },
        { "both on, a time only there", { true, zz, {} }, { true, in, 10 }, true, in, 10 },
        { "both on, same time: the larger code", { true, zz, 10 }, { true, in, 10 }, true, zz, 10 },
        { "both on, no times: the larger code", { true, here, {} }, { true, in, {} }, true, in, {} },
        { "off there but a code", { true, here, 10 }, { false, in, 10 }, true, in, 10 },
        { "no code there", { true, here, {} }, { true, {}, 30 }, true, here, {} },
        { "off on both sides", { false, here, {} }, { false, in, 30 }, false, here, {} },
    };
    const auto make = [](const Side& side) {
        return settings([&](auto& f) {
            f.memorySync = side.on;
            f.memoryCode = side.code;
            if (side.updatedMs)
                f.updatedAt = QDateTime::fromMSecsSinceEpoch(*side.updatedMs, Qt::UTC);
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationSettings local = make(c.local);
        const ConversationSettings incoming = make(c.incoming);
        const ConversationSettings combined = SettingsComparator::combineMemory(local, incoming);
        EXPECT_EQ(combined.memorySync(), c.on);
        EXPECT_EQ(combined.memoryCode(), c.code);
        EXPECT_EQ(combined.updatedAt(),
            c.stampMs ? std::optional(QDateTime::fromMSecsSinceEpoch(*c.stampMs, Qt::UTC)) : std::nullopt);
        // The swapped call is compared only where sharing ends up on. With both sides off each
        // keeps its own code, "here" or "in", so the two results differ.
        if (c.on) {
            EXPECT_EQ(SettingsComparator::combineMemory(incoming, local).memoryCode(), c.code)
                << "the other side";
        }
    }
}

// The incoming record sets only the prompt and the group rounds. Its other fields are absent or at
// their defaults, which shows what absence does to each local field.
TEST(SettingsComparatorTest, TheIncomingSideTakesItsFieldsByTheirRules)
{
    const ConversationSettings local = settings([](auto& f) {
        f.title = QStringLiteral("local title");
        f.model = QStringLiteral("local model");
        f.contextLimit = 100;
        f.skipFiles = true;
        f.updatedAt = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC);
    });
    const ConversationSettings incoming = settings([](auto& f) {
        f.systemPrompt = QStringLiteral("theirs");
        f.groupRounds = 5;
    });
    const ConversationSettings won = SettingsComparator::takeIncoming(local, incoming);
    EXPECT_EQ(won.title(), QStringLiteral("local title")); // absent there: stays
    EXPECT_FALSE(won.model()); // absent there: cleared
    EXPECT_FALSE(won.contextLimit());
    EXPECT_EQ(won.systemPrompt(), QStringLiteral("theirs"));
    EXPECT_EQ(won.groupRounds(), 5);
    // The skip flag belongs to the device, so the incoming default does not switch it off.
    EXPECT_TRUE(won.skipFiles());
    // The incoming record has no stamp, so the local one stays instead of being cleared.
    EXPECT_EQ(won.updatedAt(), QDateTime::fromMSecsSinceEpoch(1, Qt::UTC));
}

} // namespace
