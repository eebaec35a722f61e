/*
 * Gives tests a Peer that talks to a scripted signalling server and builds its connections through
 * a recording factory. makePeer has to run before the delivery helpers and lastError, since it
 * creates the Peer and its signal spies and notes which server-side socket belongs to it. Frames
 * then go from the test through the server to that socket, and a running count of handled messages
 * tells the test when the Peer has caught up.
 */
#pragma once

#include "local_signaling.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/socket.h"
#include "recording_connection_factory.h"
#include "support/qt_helpers.h"
#include "support/scripted_signaling_server.h"
#include "support/test_certificates.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

// A Peer registered on the scripted server, with its events recorded.
class ScriptedPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // Registers `id`; with `open`, the server confirms it and the test waits for "open".
    void makePeer(const QString& id = QStringLiteral("peer-a"), bool open = true)
    {
        peer.reset();
        // The count before connecting is the index of the socket to come: with two clients already
        // counted, the new one is number 2, and the wait below ends once the count reaches 3.
        client = server.clientCount();
        peer = std::make_unique<peer_rtc::Peer>(id, localOptions(server.port()), factory);
        opens = std::make_unique<QSignalSpy>(peer.get(), &peer_rtc::Peer::open);
        errors = std::make_unique<QSignalSpy>(peer.get(), &peer_rtc::Peer::error);
        disconnects = std::make_unique<QSignalSpy>(peer.get(), &peer_rtc::Peer::disconnected);
        connections = std::make_unique<QSignalSpy>(peer.get(), &peer_rtc::Peer::connection);
        // Qt runs slots in the order they were connected, so this count rises after any slot the
        // Peer's constructor attached to the same signal. With the Peer as context, the connection
        // ends with it.
        QObject::connect(
            &peer->socket(), &peer_rtc::Socket::message, peer.get(), [this] { ++framesHandled; });
        // A failed assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(waitUntil([&] { return server.clientCount() > client; }));
        if (open) {
            server.sendJson(client, Json { { "type", "OPEN" } });
            ASSERT_TRUE(waitUntil([&] { return opens->count() == 1; }));
        }
    }

    // Sends frames and waits until the Peer has handled every one that decodes to an object
    // (a frame that ends the socket is waited for through `until` instead).
    void deliver(const QList<Json>& frames)
    {
        // Taken before sending and relative to the running total, which is not reset between
        // Peers: with 4 handled and 3 frames to send, the wait ends at 7.
        const int target = framesHandled + int(frames.size());
        for (const Json& frame : frames)
            server.sendJson(client, frame);
        ASSERT_TRUE(waitUntil([&] { return framesHandled >= target; }));
    }
    void deliver(const Json& frame) { deliver(QList<Json> { frame }); }
    void deliverUntil(const Json& frame, const std::function<bool()>& until)
    {
        // The condition should not hold yet at this point, or the wait proves nothing about the
        // frame.
        server.sendJson(client, frame);
        ASSERT_TRUE(waitUntil(until));
    }

    QString lastError() const { return errors->isEmpty() ? QString() : errors->last().at(0).toString(); }

    static Json offer(const QString& connectionId, const QString& src = QStringLiteral("peer-b"))
    {
        return Json { { "type", "OFFER" },
            { "payload",
                { { "sdp", { { "sdp", "v=0 offer" }, { "type", "offer" } } }, { "type", "data" },
                    { "connectionId", connectionId }, { "metadata", { { "device", "pc-b" } } },
                    { "browser", "mw" }, { "label", connectionId }, { "reliable", false },
                    { "serialization", "json" } } },
            { "src", src } };
    }
    static Json candidate(
        const QString& connectionId, const QString& text, const QString& src = QStringLiteral("peer-b"))
    {
        return Json { { "type", "CANDIDATE" },
            { "payload",
                { { "candidate", { { "candidate", text }, { "sdpMid", "0" }, { "sdpMLineIndex", 0 } } },
                    { "type", "data" }, { "connectionId", connectionId } } },
            { "src", src } };
    }

    // Members are destroyed in reverse order, so the spies go before the Peer they watch, and the
    // Peer before its server.
    ScriptedSignalingServer server;
    std::shared_ptr<RecordingConnectionFactory> factory = std::make_shared<RecordingConnectionFactory>();
    std::unique_ptr<peer_rtc::Peer> peer;
    std::unique_ptr<QSignalSpy> opens;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> disconnects;
    std::unique_ptr<QSignalSpy> connections;
    int framesHandled = 0;
    // The server's index of the current Peer's websocket.
    int client = 0;
};
