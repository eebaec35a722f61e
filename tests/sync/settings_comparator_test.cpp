#include "sync/settings_comparator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ConversationSettings settings(const std::function<void(ConversationSettings::Fields&)>& edit = {})
{
    ConversationSettings::Fields f = ConversationSettings::forNew(QStringLiteral("c1")).fields();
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
    const Case cases[] = {
        { "identical", none, none, false, false },
        { "skip flags and time only", [](auto& f) { f.skipImages = true; },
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
    }
}

TEST(SettingsComparatorTest, MemorySharingIsCombined)
{
    struct Case {
        bool localOn;
        std::optional<QString> localCode;
        bool incomingOn;
        std::optional<QString> incomingCode;
        bool on;
        std::optional<QString> code;
    };
    const Case cases[] = {
        { false, {}, true, QStringLiteral("in"), true, QStringLiteral("in") },
        { true, QStringLiteral("here"), true, QStringLiteral("in"), true, QStringLiteral("in") },
        { true, QStringLiteral("here"), false, QStringLiteral("in"), true, QStringLiteral("in") },
        { true, QStringLiteral("here"), true, std::nullopt, true, QStringLiteral("here") },
        { false, QStringLiteral("here"), false, QStringLiteral("in"), false, QStringLiteral("here") },
    };
    for (const Case& c : cases) {
        const ConversationSettings combined = SettingsComparator::combineMemory(settings([&](auto& f) {
            f.memorySync = c.localOn;
            f.memoryCode = c.localCode;
        }),
            settings([&](auto& f) {
                f.memorySync = c.incomingOn;
                f.memoryCode = c.incomingCode;
            }));
        EXPECT_EQ(combined.memorySync(), c.on);
        EXPECT_EQ(combined.memoryCode(), c.code);
    }
}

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
    EXPECT_TRUE(won.skipFiles());
    EXPECT_EQ(won.updatedAt(), QDateTime::fromMSecsSinceEpoch(1, Qt::UTC));
}

} // namespace
