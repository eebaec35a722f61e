/*
 * Lets pairing tests run whole devices against a local signalling server process, over WebRTC
 * connections but with time-outs moved by hand. A test starts the server first, because that fills
 * in the signalling settings each device is built with; then one device shows a code and another
 * enters it. Each device records the states its service goes through and keeps the connections
 * made for it, so a test can check the present state, the path to it and what was torn down.
 */
#pragma once

#include "base/clock.h"
#include "core/secret_store.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/rtc_pair_fixture.h"
#include "peer_rtc/socket.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/shared_preferences.h"
#include "support/manual_timeouts.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "support/test_home.h"
#include "sync/paired_device_store.h"
#include "sync/pairing/pairing_service.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <gtest/gtest.h>

#include <memory>

// WebRTC on a loaded machine takes its time: every wait of these tests allows 20 s.
inline bool waitLong(const std::function<bool()>& done)
{
    return waitUntil(done, std::chrono::seconds(20));
}

// Makes the service's connections and keeps each one, to see which were turned away.
class KeepingConnectionFactory : public peer_rtc::ConnectionFactory {
public:
    std::shared_ptr<peer_rtc::DataConnection> createDataConnection(peer_rtc::Peer& provider,
        QString remotePeerId, std::optional<peer_rtc::PeerConnectOption> options) override
    {
        auto connection = real_.createDataConnection(provider, std::move(remotePeerId), std::move(options));
        // Both lists grow together, so the same index gives a connection and its Peer. Holding the
        // shared pointer here lets a test ask a connection whether it was disposed after the
        // service has let go of it.
        made.push_back(connection);
        peers.push_back(&provider);
        return connection;
    }
    std::shared_ptr<peer_rtc::MediaConnection> createMediaConnection(
        peer_rtc::Peer& provider, QString remotePeerId, peer_rtc::PeerConnectOption options) override
    {
        return real_.createMediaConnection(provider, std::move(remotePeerId), std::move(options));
    }
    QList<std::shared_ptr<peer_rtc::DataConnection>> made;
    // The Peer each one was made for; null once that Peer is gone.
    QList<QPointer<peer_rtc::Peer>> peers;

private:
    peer_rtc::RtcConnectionFactory real_ { testRtcSettings() };
};

// A device of our own making on the other end of the channel: it says whatever the test wants.
struct RawDialler {
    explicit RawDialler(const peer_rtc::SignalingSettings& settings, const QString& id)
    {
        peer = std::make_unique<peer_rtc::Peer>(id, peer_rtc::PeerOptions(settings.iceConfig(), settings),
            std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings()));
        QObject::connect(peer.get(), &peer_rtc::Peer::open, &context, [this] { open = true; });
    }
    std::shared_ptr<peer_rtc::DataConnection> dial(const QString& code)
    {
        // Waits until this Peer is open before it dials. The check is an EXPECT because ASSERT
        // needs a function returning void; after a time-out the dial still goes ahead, with the
        // test already marked as failed.
        EXPECT_TRUE(waitLong([&] { return open; }));
        auto connection = peer->connect(QStringLiteral("MW-PAIR-") + code);
        QObject::connect(connection.get(), &peer_rtc::DataConnection::data, &context,
            [this](const Json& value) { received << value; });
        return connection;
    }
    QObject context;
    std::unique_ptr<peer_rtc::Peer> peer;
    bool open = false;
    QList<Json> received;
};

// The offers that reach a Peer from the signalling server, by sender, each noted once the Peer
// has handled it.
struct OfferWatch {
    explicit OfferWatch(peer_rtc::Peer& peer)
    {
        QObject::connect(&peer.socket(), &peer_rtc::Socket::message, &context, [this](const Json& message) {
            if (message.value("type", std::string()) == "OFFER")
                from << QString::fromStdString(message.value("src", std::string()));
        });
    }
    QObject context;
    QStringList from;
};

// One device: its own preferences, secret store, paired devices, clock and pairing service.
struct PairingDevice {
    PairingDevice(const QString& id, const QString& name, const peer_rtc::SignalingSettings& signaling,
        std::function<std::optional<bool>()> canConnect = {})
        : identity { id, name }
    {
        static int made = 0;
        const QDir home(TestHomeListener::home());
        // The counter runs across the whole test program: dev-a may get the folder dev-a-1 and,
        // when made again, dev-a-3. A device built anew with an old id therefore does not see the
        // earlier one's preferences.
        const QString folder = id + QLatin1Char('-') + QString::number(++made);
        home.mkpath(folder);
        prefsPath = home.filePath(folder + QStringLiteral("/preferences.json"));
        prefs = SharedPreferences::open(prefsPath);
        // The key is one byte repeated 32 times, the length of the id, so dev-a and dev-b have the
        // same key; what keeps their secrets apart is the separate preferences file.
        secrets = std::make_shared<PrefsSecretStore>(
            prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, char(id.size())), QByteArray()));
        store = std::make_shared<SharedPrefsPairedDeviceStore>(prefs);
        clock = std::make_shared<ManualClock>(1'765'000'000'000);
        PairingService::Options options;
        options.canConnect = std::move(canConnect);
        options.signaling = signaling;
        options.connectionFactory = factory;
        options.scheduler = time.scheduler();
        options.clock = clock;
        service = std::make_unique<PairingService>(identity, store, secrets, options);
        // Taken before a test can make any pairing call, so the record covers the attempt from its
        // start. One signal may stand for several queued states, hence the loop.
        stream = service->states();
        QObject::connect(stream.get(), &peer_rtc::EventStreamBase::changed, &context, [this] {
            while (stream->hasNext())
                states.push_back(stream->takeNext());
        });
    }

    QStringList names() const
    {
        QStringList out;
        for (const PairingState& s : states)
            out << pairingStateName(s);
        return out;
    }
    QStringList reasons() const
    {
        QStringList out;
        for (const PairingState& s : states) {
            if (const auto* r = std::get_if<PairingRejected>(&s))
                out << r->reason;
        }
        return out;
    }
    // Asks the service itself, not the recorded states, so it does not depend on the stream having
    // been drained. Null means another state; the pointer looks into the service's state and holds
    // only until that changes.
    template <class S> const S* current() const { return std::get_if<S>(&service->state()); }
    bool waitFor(std::function<bool()> condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return waitUntil(std::move(condition), limit);
    }
    QList<PairedDevice> paired() { return await(store->loadAll()); }
    QString secretFor(const QString& deviceId) const
    {
        return secrets->read(SecretStore::pairSecretKeyFor(deviceId));
    }

    LocalIdentity identity;
    QString prefsPath;
    std::shared_ptr<SharedPreferences> prefs;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<SharedPrefsPairedDeviceStore> store;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<KeepingConnectionFactory> factory = std::make_shared<KeepingConnectionFactory>();
    // Declared before the service, as are the stores, clock and factory: members are destroyed in
    // reverse order, so these are still there while the service is being destroyed.
    ManualTimeouts time;
    std::unique_ptr<PairingService> service;
    std::shared_ptr<peer_rtc::EventStream<PairingState>> stream;
    QObject context;
    QList<PairingState> states;
};

class PairingServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    // Tests also call this between the cases of a loop, so it has to cope with either device
    // missing and leave both pointers null. Both services are disposed before either device is
    // destroyed, then the event loop gets time for what is still queued, and last the WebRTC
    // teardown is waited for so that it does not run on into the next case.
    void TearDown() override
    {
        for (auto* device : { a.get(), b.get() }) {
            if (device)
                device->service->dispose();
        }
        a.reset();
        b.reset();
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20)));
    }

    // Must run before any device is made: the port, and with it the signalling settings, is known
    // only once the server is up.
    void startServer(PeerServerProcess::Options options = { .expireTimeoutMs = 5000 })
    {
        ASSERT_TRUE(server.start(options));
        signaling = localSignaling(server.port());
    }

    // A shows a code and returns it.
    QString showCode(PairingDevice& device)
    {
        await(device.service->generateCode());
        const auto* shown = device.current<PairingCodeGenerated>();
        EXPECT_NE(shown, nullptr) << device.reasons().join('|').toStdString();
        return shown ? shown->code : QString();
    }

    // A shows a code, B enters it, and both see the other.
    void meet()
    {
        a = std::make_unique<PairingDevice>(QStringLiteral("dev-a"), QStringLiteral("书房电脑"), signaling);
        b = std::make_unique<PairingDevice>(QStringLiteral("dev-b"), QStringLiteral("Laptop"), signaling);
        const QString code = showCode(*a);
        // The code goes in with a space on each side, so every test that calls this also relies on
        // enterCode accepting them.
        await(b->service->enterCode(QStringLiteral(" ") + code + QStringLiteral(" ")));
        ASSERT_TRUE(waitLong([&] {
            return a->current<PairingAwaitingPeerConfirm>() && b->current<PairingAwaitingPeerConfirm>();
        })) << a->reasons().join('|').toStdString()
            << b->reasons().join('|').toStdString();
    }

    PeerServerProcess server;
    peer_rtc::SignalingSettings signaling;
    std::unique_ptr<PairingDevice> a;
    std::unique_ptr<PairingDevice> b;
};
