#pragma once

#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/rtc_pair_fixture.h"
#include "support/manual_timeouts.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "sync/temporary_database_file.h"
#include "sync/transport/peer_transport.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

// One device of a transport test: its transport and everything the engine would have heard.
struct TransportDevice {
    QString deviceId;
    QSet<QString> paired;
    QHash<QString, QByteArray> secrets;
    bool allowed = true;
    // The device's sync behaviour is "none".
    bool paused = false;

    std::unique_ptr<PeerTransport> transport;
    QStringList opened;
    QStringList errors;
    // Syncs of this device that ended before any connection, with why.
    QStringList unreached;
    QStringList closed;
    // Connections the transport turned away.
    QStringList refused;
    QList<SyncWireMessage> received;
    QList<QByteArray> snapshots;
    // Devices whose request to be dialled was heard.
    QStringList dialRequests;
    std::shared_ptr<peer_rtc::DataConnection> channel;

    PeerTransport::Callbacks callbacks()
    {
        PeerTransport::Callbacks c;
        c.isPairedDevice = [this](QString id) -> QCoro::Task<bool> { co_return paired.contains(id); };
        c.connectionAllowed = [this] { return allowed; };
        c.onChannelOpen = [this](QString id, std::shared_ptr<peer_rtc::DataConnection> connection) {
            opened << id;
            channel = std::move(connection);
        };
        c.onWire = [this](QString id, std::shared_ptr<peer_rtc::DataConnection> connection,
                       SyncWireMessage message) -> QCoro::Task<void> {
            received << message;
            // The engine's part: join the chunks, per connection; a refused run raises out of
            // here.
            const QString key = PeerTransport::transferKey(id, *connection);
            if (const auto* chunk = message.as<SnapshotExchangeMessage>()) {
                if (auto whole = transport->exchangeReceiver().append(key, chunk->data, chunk->last))
                    snapshots << fileBytes(whole->path());
            } else if (const auto* chunk = message.as<OverwriteSnapshotMessage>()) {
                if (auto whole = transport->overwriteReceiver().append(key, chunk->data, chunk->last))
                    snapshots << fileBytes(whole->path());
            }
            co_return;
        };
        c.onError = [this](QString id, QString text) { errors << id + QStringLiteral(": ") + text; };
        c.onClosed = [this](QString id) { closed << id; };
        c.onDialRequested = [this](QString id) { dialRequests << id; };
        c.pairSecret = [this](QString id) { return secrets.value(id); };
        c.pairedDevices = [this]() -> QCoro::Task<QStringList> { co_return QStringList(paired.values()); };
        c.paused = [this] { return paused; };
        c.onNotReached = [this](QString id, QString text) { unreached << id + QStringLiteral(": ") + text; };
        return c;
    }

    int receivedOf(const char* type) const
    {
        int n = 0;
        for (const SyncWireMessage& m : received)
            n += m.type() == QLatin1String(type);
        return n;
    }
};

// Two transports in this process on the npm signalling server over TLS, with real WebRTC
// channels. "dev-a" sorts first, so it dials.
class TransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000 }));
        pairFresh();
    }

    // Two new devices, paired, for the next round of a table test. The server lets an id go
    // once it has seen its websocket close: the new pair registers the same ids only after the
    // server let go of the last round's, however slowly it notices here.
    void startAfresh()
    {
        TearDown();
        EXPECT_TRUE(waitUntil(
            [&] {
                return !serverHolds(QStringLiteral("MW-dev-a")) && !serverHolds(QStringLiteral("MW-dev-b"));
            },
            std::chrono::seconds(30)));
        a = {};
        b = {};
        pairFresh();
    }

    // Whether the server still holds `id`: it said more websockets connected at it than closed.
    bool serverHolds(const QString& id)
    {
        int held = 0;
        for (const QString& line : server.output().split(QLatin1Char('\n'))) {
            const QString said = line.trimmed();
            if (said == QStringLiteral("Client connected: ") + id)
                ++held;
            else if (said == QStringLiteral("Client disconnected: ") + id)
                --held;
        }
        return held > 0;
    }

    void pairFresh()
    {
        a.deviceId = QStringLiteral("dev-a");
        b.deviceId = QStringLiteral("dev-b");
        pairBoth(QByteArray(32, '\x42'));
    }

    void TearDown() override
    {
        for (TransportDevice* device : { &a, &b, &c }) {
            if (device->transport)
                await(device->transport->dispose());
            device->channel.reset();
            device->transport.reset();
        }
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20)));
    }

    void pairBoth(const QByteArray& secret)
    {
        a.paired = { b.deviceId };
        b.paired = { a.deviceId };
        a.secrets[b.deviceId] = secret;
        b.secrets[a.deviceId] = secret;
    }

    PeerTransport::Options options() const
    {
        PeerTransport::Options o;
        o.signaling = localSignaling(server.port());
        o.connectionFactory = std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings());
        // The server here hands back what it could not deliver after 1 s (and up to 1 s more).
        o.oneUseLinger = std::chrono::seconds(3);
        return o;
    }

    void make(TransportDevice& device, PeerTransport::Options o)
    {
        device.transport = std::make_unique<PeerTransport>(
            LocalIdentity { device.deviceId, device.deviceId + QStringLiteral(" 的电脑") },
            device.callbacks(), std::move(o));
        QObject::connect(device.transport.get(), &PeerTransport::refused,
            [&device](const QString& id) { device.refused << id; });
    }
    void make(TransportDevice& device) { make(device, options()); }

    // B registers and waits; A dials B. True when both reported the channel open.
    bool connectAB()
    {
        if (!await(b.transport->dialIfInitiator(a.deviceId)))
            return false;
        if (!await(a.transport->dialIfInitiator(b.deviceId)))
            return false;
        return waitUntil(
            [&] { return !a.opened.isEmpty() && !b.opened.isEmpty(); }, std::chrono::seconds(15));
    }

    PeerServerProcess server;
    TransportDevice a;
    TransportDevice b;
    TransportDevice c;
};
