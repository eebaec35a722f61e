// Whatever lets the sync engine go while the app runs, the device stays where its paired devices
// find it: the next engine is built and registered by itself, also while sync is paused, and
// never while the cloud path is the mode or device sync is not allowed.

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/data_recipient.h"
#include "core/database.h"
#include "core/local_identity.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "peer_rtc/signaling_settings.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "settings/sync_mode.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "support/test_database_container.h"
#include "sync/paired_device_store.h"
#include "sync/sync_engine.h"
#include "sync/sync_engine_reach.h"
#include "sync/sync_policy.h"
#include "sync/sync_providers.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;

class EngineReachTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000 }));
        // An edition that asks for each recipient's consent, so that device sync can be withdrawn.
        container.overrideProvider(platformComplianceProvider, [](di::Ref) {
            PlatformComplianceConfig config;
            config.perRecipientConsent = true;
            return config;
        });
        useTestDatabase(container, db, deletionLog, QStringLiteral("dev-a"));
        prefs = await(container.readAsync(sharedPrefsProvider));
        await(prefs->setString(peer_rtc::SignalingSettings::hostKey(), QStringLiteral("127.0.0.1")));
        await(prefs->setInt(peer_rtc::SignalingSettings::portKey(), server.port()));
        await(prefs->setString(peer_rtc::SignalingSettings::apiKeyKey(), QStringLiteral("morrowick-test")));
        await(prefs->setString(peer_rtc::SignalingSettings::stunHostsKey(), QStringLiteral("[]")));
        await(DataRecipient(DataRecipient::deviceSync).setAllowed(prefs, true));
        auto store = await(container.readAsync(pairedDeviceStoreProvider));
        await(store->upsert(
            PairedDevice { QStringLiteral("dev-b"), QStringLiteral("乙"), QDateTime::currentDateTimeUtc() }));
        auto secrets = await(container.readAsync(secretStoreProvider));
        await(secrets->write(SecretStore::pairSecretKeyFor(QStringLiteral("dev-b")),
            QString::fromLatin1(QByteArray(32, '\x42').toBase64())));
    }

    void TearDown() override
    {
        if (std::optional<std::shared_ptr<SyncEngine>> engine = container.readLoaded(syncEngineProvider))
            await((*engine)->dispose());
        pumpEvents(50ms);
    }

    // The engine in use, when one is, holds its registration.
    bool registered()
    {
        const std::optional<std::shared_ptr<SyncEngine>> engine = container.readLoaded(syncEngineProvider);
        return engine && !(*engine)->isDisposed() && (*engine)->transport().hasPeer();
    }

    di::ProviderContainer container;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::shared_ptr<SharedPreferences> prefs;
    PeerServerProcess server;
};

TEST_F(EngineReachTest, TheNextEngineIsRegisteredAsSoonAsOneIsLetGo)
{
    struct Case {
        const char* what;
        std::function<void()> letGo;
        bool registeredAfter;
    };
    const std::vector<Case> cases {
        { "a restore opens the data anew", [&] { container.invalidate(databaseProvider); }, true },
        { "the device is renamed", [&] { container.invalidate(localIdentityProvider); }, true },
        { "a restore pauses sync, then opens the data anew",
            [&] {
                container.setState(syncBehaviorProvider, SyncPolicy::none);
                container.invalidate(databaseProvider);
            },
            true },
        { "a paired device is removed", [&] { container.invalidate(syncEngineProvider); }, true },
        { "the cloud path takes over",
            [&] {
                container.setState(syncModeProvider, SyncMode::cos);
                container.invalidate(syncEngineProvider);
            },
            false },
        { "device sync is no longer allowed",
            [&] {
                await(DataRecipient(DataRecipient::deviceSync).setAllowed(prefs, false));
                container.invalidate(syncEngineProvider);
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        container.setState(syncModeProvider, SyncMode::p2p);
        container.setState(syncBehaviorProvider, SyncPolicy::merge);
        await(DataRecipient(DataRecipient::deviceSync).setAllowed(prefs, true));
        std::shared_ptr<SyncEngine> before = await(container.readAsync(syncEngineProvider));
        await(before->stayReachable());
        ASSERT_TRUE(waitUntil([&] { return registered(); }, 15s));

        c.letGo();
        ASSERT_TRUE(waitUntil([&] { return before->isDisposed(); }));
        if (c.registeredAfter) {
            // Nobody reads the engine or presses anything meanwhile.
            ASSERT_TRUE(waitUntil([&] { return registered(); }, 15s));
            EXPECT_NE(*container.readLoaded(syncEngineProvider), before);
        } else {
            pumpEvents(SyncEngineReach::kSettlePause + 1s);
            EXPECT_FALSE(registered());
        }
    }
}

// The server went away long enough for the engine's registration to be lost, and came back; the
// next try of the schedule is minutes away. The user choosing a sync behaviour (resuming, or
// pausing: a paused device answers that it is), or the network reported back, tries at once.
TEST_F(EngineReachTest, AChosenBehaviourOrTheNetworkBackTriesALostRegistrationAtOnce)
{
    RegistrationRetrySchedule slow;
    slow.reregisterDelaysMs = {};
    slow.quick = { 10min };
    slow.slow = 10min;
    slow.jitter = 0ms;
    container.setState(registrationRetryScheduleProvider, slow);
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Case> cases {
        { "智能合并 chosen", [&] { container.setState(syncBehaviorProvider, SyncPolicy::merge); } },
        { "不同步 chosen", [&] { container.setState(syncBehaviorProvider, SyncPolicy::none); } },
        { "the network is back", [&] { container.read(syncEngineReachProvider)->networkReturned(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<SyncEngine> engine = await(container.readAsync(syncEngineProvider));
        await(engine->stayReachable());
        ASSERT_TRUE(waitUntil([&] { return registered(); }, 15s));

        const int port = server.port();
        server.stop();
        ASSERT_TRUE(waitUntil([&] { return engine->transport().registrationRetryPending(); }, 15s));
        ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000, .port = port }));
        pumpEvents(500ms);
        EXPECT_FALSE(registered());

        c.act();
        ASSERT_TRUE(waitUntil([&] { return registered(); }, 15s));
        EXPECT_EQ(*container.readLoaded(syncEngineProvider), engine);
    }
}

} // namespace
