/*
 * Runs two peers against a signalling server in a child process and joins them with a WebRTC data
 * connection, while logs collect what each end reports. A test opens both peers first, then dials
 * from one to the other, and gets back both ends with their logs. Progress depends on the Qt event
 * loop, so each step waits by pumping events up to a time limit. Teardown drops the peers and the
 * incoming connections, then waits for the background pipelines to finish.
 */
#pragma once

#include "local_signaling.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/rtc_data_connection.h"
#include "peer_rtc/rtc_settings.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_certificates.h"

#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

// What WebRTC tests run with: candidates on 127.0.0.1 only, and a heartbeat quick enough that a
// silent peer is noticed within seconds. Child processes of the test program use the same.
inline peer_rtc::RtcSettings testRtcSettings()
{
    peer_rtc::RtcSettings settings;
    settings.localAddresses = peer_rtc::RtcSettings::LocalAddresses::LoopbackOnly;
    settings.heartbeatInterval = std::chrono::milliseconds(200);
    // Fifteen heartbeat intervals of 200 ms fit in this limit, so a few late ones do not make up a
    // silence.
    settings.silenceLimit = std::chrono::milliseconds(3000);
    return settings;
}

// Everything one data connection reported, in order, for as long as the log exists.
struct ConnectionLog {
    explicit ConnectionLog(const std::shared_ptr<peer_rtc::DataConnection>& connection)
    {
        peer_rtc::DataConnection* c = connection.get();
        QObject::connect(
            c, &peer_rtc::DataConnection::open, &context, [this] { events << QStringLiteral("open"); });
        QObject::connect(
            c, &peer_rtc::DataConnection::data, &context, [this](const Json& value) { data << value; });
        QObject::connect(
            c, &peer_rtc::DataConnection::binary, &context, [this](const QByteArray& b) { binary << b; });
        QObject::connect(
            c, &peer_rtc::BaseConnection::close, &context, [this] { events << QStringLiteral("close"); });
        // An error goes into both lists: the marker keeps its place among the other events, the
        // text goes to `errors`. The second "error" in `events` therefore belongs to `errors[1]`.
        QObject::connect(c, &peer_rtc::BaseConnection::error, &context, [this](const QString& e) {
            events << QStringLiteral("error");
            errors << e;
        });
        QObject::connect(c, &peer_rtc::BaseConnection::eventsClosed, &context,
            [this] { events << QStringLiteral("ended"); });
    }
    // Receiver of the connections made above. Its destruction disconnects the lambdas, which hold
    // `this`, so the data connection may outlive its log.
    QObject context;
    QStringList events;
    QStringList errors;
    // Kept apart from `binary` and `events`, so the order between JSON values, binary messages and
    // events is not recorded.
    QList<Json> data;
    QList<QByteArray> binary;
};

// Peers on the npm signalling server, with real WebRTC connections between them.
class RtcPairTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    struct Side {
        std::unique_ptr<peer_rtc::Peer> peer;
        QStringList errors;
        QList<std::shared_ptr<peer_rtc::DataConnection>> incoming;
    };

    struct Link {
        std::shared_ptr<peer_rtc::DataConnection> dialler;
        std::shared_ptr<peer_rtc::DataConnection> answerer;
        std::unique_ptr<ConnectionLog> dialled;
        std::unique_ptr<ConnectionLog> answered;
    };

    void SetUp() override { ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000 })); }

    void TearDown() override
    {
        a.peer.reset();
        b.peer.reset();
        a.incoming.clear();
        b.incoming.clear();
        // Each pipeline ends in the background: none may be left hanging.
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20)));
    }

    // A failed ASSERT leaves only this function; the caller goes on. The lambdas keep a reference
    // to `side`, which must therefore outlive its peer.
    void openPeer(Side& side, const QString& id)
    {
        const peer_rtc::SignalingSettings settings = localSignaling(server.port());
        side.peer
            = std::make_unique<peer_rtc::Peer>(id, peer_rtc::PeerOptions(settings.iceConfig(), settings),
                std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings()));
        bool open = false;
        QObject::connect(side.peer.get(), &peer_rtc::Peer::open, [&open] { open = true; });
        QObject::connect(
            side.peer.get(), &peer_rtc::Peer::error, [&side](const QString& e) { side.errors << e; });
        QObject::connect(side.peer.get(), &peer_rtc::Peer::connection,
            [&side](std::shared_ptr<peer_rtc::DataConnection> c) { side.incoming << c; });
        // An error ends the wait too, so a refused registration fails at once with its text
        // instead of after ten seconds.
        ASSERT_TRUE(waitUntil([&] { return open || !side.errors.isEmpty(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(open) << side.errors.join(QLatin1Char('\n')).toStdString();
        // The lambda writes to the local `open`, which ends with this function, while the peer
        // lives on and could emit the signal again.
        QObject::disconnect(side.peer.get(), &peer_rtc::Peer::open, nullptr, nullptr);
    }

    // A dials B and both ends report open.
    Link connectPair()
    {
        Link link;
        link.dialler = a.peer->connect(*b.peer->id());
        link.dialled = std::make_unique<ConnectionLog>(link.dialler);
        // Lets a test call this more than once: with one earlier connection the wait is for a
        // second, and `last()` is then the new one.
        const qsizetype before = b.incoming.size();
        EXPECT_TRUE(waitUntil([&] { return b.incoming.size() > before; }, std::chrono::seconds(10)));
        if (b.incoming.size() == before)
            return link;
        link.answerer = b.incoming.last();
        // Signals emitted before this point are not in the log, so the wait below asks the
        // connections themselves whether they are open.
        link.answered = std::make_unique<ConnectionLog>(link.answerer);
        EXPECT_TRUE(waitUntil(
            [&] { return link.dialler->isOpen() && link.answerer->isOpen(); }, std::chrono::seconds(10)))
            << "A: " << a.errors.join(QLatin1Char('|')).toStdString()
            << " B: " << b.errors.join(QLatin1Char('|')).toStdString();
        return link;
    }

    // Both peers registered ("rtc-a" dials "rtc-b") and one connection open between them; the
    // answering end is null when it never came.
    Link openPair()
    {
        openPeer(a, QStringLiteral("rtc-a"));
        openPeer(b, QStringLiteral("rtc-b"));
        return connectPair();
    }

    // Declared before the two sides, so it is destroyed after them.
    PeerServerProcess server;
    Side a;
    Side b;
};
