/*
 * Checks how the sync mode is decoded from preferences and how its provider reports a change. The
 * first test runs one preferences object through a table of stored values and compares what
 * loadSyncMode returns; the second reads, sets and watches the provider in a container of its own.
 */
#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "settings/sync_mode.h"
#include "support/qt_helpers.h"

#include <gtest/gtest.h>

TEST(SyncMode, LoadsCosOnlyWhenAllowedAndStoredExactly)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    PlatformComplianceConfig noCloud;
    noCloud.cloudSyncAllowed = false;
    struct Case {
        std::optional<const char*> stored;
        bool allowed;
        SyncMode expected;
    };
    const Case cases[] = {
        { std::nullopt, true, SyncMode::p2p },
        { "cos", true, SyncMode::cos },
        { "COS", true, SyncMode::p2p },
        { " cos", true, SyncMode::p2p },
        { "p2p", true, SyncMode::p2p },
        { "cos", false, SyncMode::p2p },
    };
    for (const Case& c : cases) {
        // The cases share one store, so the absent case has to remove the key; a value left there
        // earlier would be read instead.
        if (c.stored)
            ASSERT_TRUE(await(prefs->setString(syncModeKey(), QString::fromUtf8(*c.stored))));
        else
            ASSERT_TRUE(await(prefs->remove(syncModeKey())));
        EXPECT_EQ(loadSyncMode(*prefs, c.allowed ? PlatformComplianceConfig::current() : noCloud), c.expected)
            << c.stored.value_or("(absent)");
    }
    // A value of another type under the same key: the bool must fall back to p2p even though cloud
    // sync is allowed.
    ASSERT_TRUE(await(prefs->setBool(syncModeKey(), true)));
    EXPECT_EQ(loadSyncMode(*prefs, PlatformComplianceConfig::current()), SyncMode::p2p);
}

TEST(SyncMode, ProviderStartsAtP2pAndTellsWatchers)
{
    di::ProviderContainer container;
    EXPECT_EQ(container.read(syncModeProvider), SyncMode::p2p);
    int told = 0;
    QObject context;
    container.onInvalidated(syncModeProvider, &context, [&](const QString&) { ++told; });
    container.setState(syncModeProvider, SyncMode::cos);
    EXPECT_EQ(container.read(syncModeProvider), SyncMode::cos);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(syncModeName(SyncMode::cos), "cos");
    EXPECT_EQ(syncModeName(SyncMode::p2p), "p2p");
}
