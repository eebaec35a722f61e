#pragma once

#include "backup_screen_fixture.h"

#include "core/platform_compliance_config.h"
#include "features/sync/application/peer_sync_engine_port.h"
#include "peer_rtc/local_signaling.h"
#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/rtc_pair_fixture.h"
#include "support/peer_server_process.h"
#include "support/test_certificates.h"
#include "sync/pairing/pairing_fixture.h"
#include "sync/pairing/pairing_service.h"
#include "sync/sync_providers.h"
#include "ui/confirm_dialog.h"
#include "ui/modal_layer.h"

#include <algorithm>
#include <functional>

// The engine's side, scripted: counts what the screens ask and publishes the device states a
// test hands it.
class ScriptedEnginePort : public PeerSyncEnginePort {
public:
    QCoro::Task<std::optional<QString>> syncNow() override
    {
        ++syncs;
        co_return refusal;
    }
    QCoro::Task<void> start() override
    {
        ++starts;
        co_return;
    }
    void release() override
    {
        ++releases;
        live->close();
        live = std::make_shared<LiveValue<QList<PeerSyncState>>>(QList<PeerSyncState> {});
    }
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses() override { return live; }
    // The run as the engine would report it: each state of `run` in turn, with `afterEach`
    // after each one.
    QCoro::Task<void> untilSettled() override
    {
        for (const PeerSyncState& state : run) {
            QList<PeerSyncState> states = live->hasValue() ? live->value() : QList<PeerSyncState> {};
            const auto same = std::find_if(states.begin(), states.end(),
                [&](const PeerSyncState& known) { return known.deviceId == state.deviceId; });
            if (same != states.end())
                *same = state;
            else
                states << state;
            live->publish(states);
            if (afterEach)
                afterEach();
        }
        co_return;
    }

    int syncs = 0;
    // What syncNow answers: why the sync will not run, or nothing when it started.
    std::optional<QString> refusal;
    int starts = 0;
    int releases = 0;
    QList<PeerSyncState> run;
    std::function<void()> afterEach;
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> live
        = std::make_shared<LiveValue<QList<PeerSyncState>>>(QList<PeerSyncState> {});
};

// The screens' container (database, preferences, secrets, deletion log of the test's own data
// root) with a scripted engine and a pairing service that reaches the test's signalling server
// over loopback WebRTC.
class PairingScreenTest : public BackupScreenTest {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        BackupScreenTest::SetUp();
        engine = std::make_shared<ScriptedEnginePort>();
        container->overrideProvider(peerSyncEnginePortProvider,
            [this](di::Ref) -> std::shared_ptr<PeerSyncEnginePort> { return engine; });
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        container->overrideProvider(
            pairingServiceProvider, [this](di::Ref ref) -> QCoro::Task<std::shared_ptr<PairingService>> {
                const LocalIdentity identity = co_await ref.watchAsync(localIdentityProvider);
                std::shared_ptr<PairedDeviceStore> store = co_await ref.watchAsync(pairedDeviceStoreProvider);
                PairingService::Options options;
                options.signaling = signaling;
                options.connectionFactory
                    = std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings());
                options.canConnect = [this]() -> std::optional<bool> {
                    return DataRecipient(DataRecipient::deviceSync).isAllowedFor(*prefs, compliance);
                };
                auto service = std::make_shared<PairingService>(identity, store, secrets, options);
                services.push_back(service);
                co_return service;
            });
    }

    void TearDown() override
    {
        if (other)
            other->service->dispose();
        for (const auto& service : services)
            service->dispose();
        BackupScreenTest::TearDown();
        other.reset();
        services.clear();
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20)));
    }

    void startServer()
    {
        ASSERT_TRUE(server.start({ .expireTimeoutMs = 5000 }));
        signaling = localSignaling(server.port());
    }

    // The second device, a pairing service of its own in this process.
    PairingDevice& otherDevice()
    {
        if (!other)
            other = std::make_unique<PairingDevice>(
                QStringLiteral("dev-other"), QStringLiteral("Laptop"), signaling);
        return *other;
    }

    // The confirmation dialog on top, once it is open.
    ui::ConfirmDialog* openConfirm() const
    {
        ui::ConfirmDialog* confirm = nullptr;
        waitUntil(
            [&] { return (confirm = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top())) != nullptr; });
        return confirm;
    }

    void seedDevices(const QList<PairedDevice>& devices)
    {
        SharedPrefsPairedDeviceStore store(prefs);
        for (const PairedDevice& device : devices)
            await(store.upsert(device));
    }

    PlatformComplianceConfig compliance = PlatformComplianceConfig::current();
    std::shared_ptr<ScriptedEnginePort> engine;
    PeerServerProcess server;
    peer_rtc::SignalingSettings signaling = localSignaling(1);
    std::unique_ptr<PairingDevice> other;
    std::vector<std::shared_ptr<PairingService>> services;
};
