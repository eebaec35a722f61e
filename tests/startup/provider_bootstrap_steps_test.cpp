/*
 * Runs the real bootstrap steps over a provider container and checks what they leave behind: the
 * published sync mode and behaviour, the first conversation, and in cloud mode the timer and the
 * start-up sync. runSteps calls a few steps by hand, while the later tests read bootstrapProvider
 * and so run the whole sequence. Overrides and stored preferences have to be in place before the
 * steps run, because the steps decide by them.
 */
#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "providers/store_providers.h"
#include "settings/sync_mode.h"
#include "startup/bootstrap_provider.h"
#include "startup/provider_bootstrap_steps.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/sync_policy.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Mode and behaviour are read back from their providers, while the path is what publishSyncMode
// returned, so a test can check that the two agree.
struct Outcome {
    SyncMode mode;
    BootstrapSyncPath path;
    SyncPolicy behavior;
    bool deviceSync;
    bool cloudSync;
};

// An empty optional leaves its preference unwritten, which is different from storing an unknown
// text.
Outcome runSteps(std::optional<QString> syncMode, std::optional<QString> behavior, bool cloudAllowed,
    bool perRecipientConsent)
{
    di::ProviderContainer container;
    container.overrideProvider(platformComplianceProvider, [=](di::Ref) {
        PlatformComplianceConfig config;
        config.cloudSyncAllowed = cloudAllowed;
        config.perRecipientConsent = perRecipientConsent;
        return config;
    });
    auto prefs = await(container.readAsync(sharedPrefsProvider));
    if (syncMode)
        await(prefs->setString("morrowick.sync_mode", *syncMode));
    if (behavior)
        await(prefs->setString("morrowick.sync_behavior", *behavior));

    // Declared after the container it points to, so it is destroyed first.
    ProviderBootstrapSteps steps(&container);
    await(steps.openPreferences());
    steps.readComplianceRecord();
    // Called after the preferences are open and the compliance record is read, since the mode
    // depends on both: a stored "cos" gives p2p when cloud sync is forbidden.
    const BootstrapSyncPath path = steps.publishSyncMode();
    steps.publishSyncBehavior();
    return { container.read(syncModeProvider), path, container.read(syncBehaviorProvider),
        steps.isDeviceSyncAllowed(), steps.isCloudSyncAllowed() };
}

TEST(ProviderBootstrapSteps, PublishesTheStoredSyncModeAndBehaviour)
{
    struct Case {
        const char* name;
        std::optional<QString> mode;
        std::optional<QString> behavior;
        bool cloudAllowed;
        bool perRecipientConsent;
        SyncMode expectedMode;
        SyncPolicy expectedBehavior;
        bool expectedDeviceSync;
    };
    // The row with nothing stored comes first; the others write both preferences, so no row
    // depends on what an earlier one stored. Texts are matched exactly: "COS" is unknown and falls
    // back to p2p, "whatever" to merge.
    const Case cases[] = {
        { "nothing stored", std::nullopt, std::nullopt, true, false, SyncMode::p2p, SyncPolicy::merge, true },
        { "cloud", "cos", "localWins", true, false, SyncMode::cos, SyncPolicy::localWins, true },
        { "cloud forbidden by the edition", "cos", "none", false, false, SyncMode::p2p, SyncPolicy::none,
            true },
        { "unknown texts", "COS", "whatever", true, false, SyncMode::p2p, SyncPolicy::merge, true },
        { "device sync needs consent", "p2p", "remoteWins", true, true, SyncMode::p2p, SyncPolicy::remoteWins,
            false },
    };
    for (const Case& c : cases) {
        const Outcome outcome = runSteps(c.mode, c.behavior, c.cloudAllowed, c.perRecipientConsent);
        EXPECT_EQ(outcome.mode, c.expectedMode) << c.name;
        EXPECT_EQ(outcome.path,
            c.expectedMode == SyncMode::cos ? BootstrapSyncPath::cloud : BootstrapSyncPath::peerToPeer)
            << c.name;
        EXPECT_EQ(outcome.behavior, c.expectedBehavior) << c.name;
        EXPECT_EQ(outcome.deviceSync, c.expectedDeviceSync) << c.name;
        // Permission follows the edition alone and not the chosen mode: the first row is in p2p
        // mode and still allows cloud sync.
        EXPECT_EQ(outcome.cloudSync, c.cloudAllowed) << c.name;
    }
}

// Takes a single result from the watched source, which is enough to count what is stored.
QList<Conversation> storedConversations(di::ProviderContainer& container)
{
    auto store = await(container.readAsync(conversationStoreProvider));
    return await(store->watchAllStreamSource());
}

TEST(ProviderBootstrapSteps, TheWholeSequenceCreatesExactlyOneFirstConversation)
{
    {
        // Kept in an inner scope so that this container is gone before the second one opens the
        // same data, as with two separate starts.
        di::ProviderContainer container;
        EXPECT_TRUE(await(container.readAsync(bootstrapProvider)));
        EXPECT_TRUE(QFileInfo::exists(TestHomeListener::home() + "/databases/morrowick.db"));
        EXPECT_EQ(container.read(syncModeProvider), SyncMode::p2p);
        EXPECT_EQ(container.read(syncBehaviorProvider), SyncPolicy::merge);

        const QList<Conversation> all = storedConversations(container);
        // An assertion that stops the test, because first() below needs a list that is not empty.
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all.first().title(), QString::fromUtf8("新对话"));
        EXPECT_FALSE(all.first().pinned());
        EXPECT_FALSE(all.first().isGroup());
        // "conv-", fourteen digits, then a random UUID in lower case: the 4 marks its version, and
        // [89ab] its variant.
        const QRegularExpression idForm(
            "^conv-\\d{14}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        EXPECT_TRUE(idForm.match(all.first().id()).hasMatch()) << all.first().id().toStdString();
    }
    // A second start over the same data finds the conversation and adds none.
    di::ProviderContainer again;
    EXPECT_TRUE(await(again.readAsync(bootstrapProvider)));
    EXPECT_EQ(storedConversations(again).size(), 1);
}

// Counts the automatic runs the start-up sync starts.
class CountingCoordinator : public CosSyncCoordinator {
public:
    using CosSyncCoordinator::CosSyncCoordinator;
    // Returns an empty report in place of a real sync, so the test only counts how often one is
    // asked for.
    QCoro::Task<MergeReport> syncLatestSnapshots() override
    {
        ++runs;
        co_return MergeReport {};
    }
    int runs = 0;
};

TEST(ProviderBootstrapSteps, InCloudModeStartUpSchedulesTheTimerAndRunsTheStartupSync)
{
    di::ProviderContainer container;
    std::vector<std::chrono::milliseconds> periods;
    container.overrideProvider(periodicTimerFactoryProvider, [&periods](di::Ref) {
        // Records the period and drops the callback, so no timer tick can start a sync and the one
        // run counted below comes from the start-up.
        return PeriodicTimerFactory([&periods](std::chrono::milliseconds period, std::function<void()>) {
            periods.push_back(period);
            return std::make_unique<PeriodicTimer>();
        });
    });
    auto coordinator = std::make_shared<CountingCoordinator>(&container);
    container.overrideProvider(cosSyncCoordinatorProvider,
        [coordinator](di::Ref) -> std::shared_ptr<CosSyncCoordinator> { return coordinator; });
    auto prefs = await(container.readAsync(sharedPrefsProvider));
    await(prefs->setString("morrowick.sync_mode", "cos"));

    EXPECT_TRUE(await(container.readAsync(bootstrapProvider)));
    EXPECT_EQ(container.read(syncModeProvider), SyncMode::cos);
    // Comparing the whole list also shows that just one timer was created.
    EXPECT_EQ(periods, std::vector<std::chrono::milliseconds> { std::chrono::minutes(10) });
    EXPECT_TRUE(container.read(cosAutoSyncSchedulerProvider)->isActive());
    // Waited for separately, because the bootstrap returns without waiting for the start-up sync.
    EXPECT_TRUE(waitUntil([&] { return coordinator->runs == 1; }));
}

} // namespace
