// Reads what a signalling server may send: frames, one a line, each first read for its sender
// as the socket reads it, then handed in turn to a registered Peer whose connections build
// nothing, as its websocket would hand them. The server is a third party and relays anyone's
// offers, candidates, LEAVE and EXPIRE frames; whatever the frames hold, the Peer keeps its
// registry to live connections and its store for early messages within its bounds, answers
// nothing but data offers, and an EXPIRE ends only the dials still waiting to reach its source.
#include "base/json.h"
#include "base/json_top_level_string.h"
#include "peer_rtc/connection_factory.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/media_connection.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/server_message.h"
#include "peer_rtc/signaling_settings.h"
#include "peer_rtc/socket.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// A data connection without a transport. A candidate whose text is "close" ends it the way
// a closing channel would, in the middle of the Peer's own handling.
class FuzzDataConnection : public peer_rtc::DataConnection {
public:
    FuzzDataConnection(
        QString peer, peer_rtc::Peer* provider, std::optional<peer_rtc::PeerConnectOption> options)
        : DataConnection(std::move(peer), provider, std::move(options))
    {
    }
    bool hasPeerConnection() const override { return connectionId().size() % 2 == 0; }
    void handleMessage(const peer_rtc::ServerMessage& message) override
    {
        if (message.type != peer_rtc::ServerMessageType::Candidate || !message.payload)
            return;
        const auto candidate = message.payload->find("candidate");
        if (candidate != message.payload->end() && candidate->is_object()
            && candidate->value("candidate", Json()) == "close")
            channelClosed();
    }

protected:
    QCoro::Task<void> writeText(QByteArray) override { co_return; }
    void releaseTransport() override { }
};

class FuzzFactory : public peer_rtc::ConnectionFactory {
public:
    std::shared_ptr<peer_rtc::DataConnection> createDataConnection(peer_rtc::Peer& provider,
        QString remotePeerId, std::optional<peer_rtc::PeerConnectOption> options) override
    {
        return peer_rtc::makeConnection<FuzzDataConnection>(
            std::move(remotePeerId), &provider, std::move(options));
    }
    // The program takes no calls: a media offer must never get this far.
    std::shared_ptr<peer_rtc::MediaConnection> createMediaConnection(
        peer_rtc::Peer&, QString, peer_rtc::PeerConnectOption) override
    {
        std::abort();
    }
};

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void checkRegistry(const peer_rtc::Peer& peer)
{
    for (const QString& remote : peer.connectionPeerIds()) {
        const auto connections = peer.connectionsOf(remote);
        check(!connections.isEmpty());
        for (const auto& connection : connections)
            check(!connection->isDisposed() && connection->peer() == remote);
    }
}

// After an EXPIRE from `src`: no dial of this Peer to it is still waiting.
void checkExpired(const peer_rtc::Peer& peer, const QString& src)
{
    for (const auto& connection : peer.connectionsOf(src))
        check(connection->options().has_value() || connection->isOpen());
}

// Everything kept for connections that do not exist yet: small messages, 256 KiB in all.
void checkStore(peer_rtc::Peer& peer, const QSet<QString>& connectionIds)
{
    qsizetype total = 0;
    for (const QString& id : connectionIds) {
        const QList<peer_rtc::ServerMessage> stored = peer.getMessages(id);
        check(stored.size() <= 128);
        for (const peer_rtc::ServerMessage& message : stored) {
            check(message.payload.has_value());
            const qsizetype bytes = jsonDump(*message.payload).size();
            check(bytes < 16 * 1024);
            total += bytes;
        }
    }
    check(total <= 256 * 1024);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> frames = input.split('\n').mid(0, 64);

    // A server of the test's own that nobody listens on: the socket never comes up, and the
    // frames are handed to the Peer as the socket hands what it reads.
    peer_rtc::SignalingSettings settings = peer_rtc::SignalingSettings::defaults();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = 9;
    settings.stunHosts.clear();
    auto peer = std::make_unique<peer_rtc::Peer>(QStringLiteral("MW-fuzz"),
        peer_rtc::PeerOptions(settings.iceConfig(), settings), std::make_shared<FuzzFactory>());
    // Half the inputs meet the gate of a device's own Peer: strangers are those whose id
    // starts with "x".
    if (size > 0 && (data[0] & 1))
        peer->setOfferGate(
            [](QString remote) -> QCoro::Task<bool> { co_return !remote.startsWith(QLatin1Char('x')); });

    // Some inputs meet a Peer that is dialling: a paired device's id and a stranger's.
    if (size > 0 && (data[0] & 2)) {
        peer->connect(QStringLiteral("MW-dev-a"));
        peer->connect(QStringLiteral("xMW-stranger"));
    }

    QSet<QString> connectionIds;
    for (const QByteArray& frame : frames) {
        // Who sent a frame is read off its top level before it is parsed, whatever the frame
        // holds: where a parse finds a sender, the pass found the same (as written, escapes left
        // in); where a parse finds none, so did the pass.
        const std::optional<QByteArray> sender = jsonTopLevelString(frame, "src");
        // The socket's parse refuses without throwing, and refuses exactly what the throwing one
        // refuses.
        std::optional<Json> read = jsonTryParse(frame);
        bool threw = false;
        try {
            check(jsonParse(frame) == read);
        } catch (const JsonParseError&) {
            threw = true;
        }
        check(threw == !read.has_value());
        if (!read)
            continue;
        Json decoded = std::move(*read);
        const auto src = decoded.is_object() ? decoded.find("src") : decoded.end();
        if (src != decoded.end() && src->is_string()) {
            const QByteArray parsed = QByteArray::fromStdString(src->get<std::string>());
            check(sender.has_value() && (sender->contains('\\') || *sender == parsed));
        } else {
            check(!sender.has_value());
        }
        if (!decoded.is_object())
            continue;
        const auto message = peer_rtc::ServerMessage::fromMap(decoded);
        if (message)
            if (const auto id = message->connectionId())
                connectionIds.insert(*id);
        if (peer->socket().isDisconnected())
            break;
        Q_EMIT peer->socket().message(decoded);
        checkRegistry(*peer);
        if (message && message->type == peer_rtc::ServerMessageType::Expire && message->src)
            checkExpired(*peer, *message->src);
    }
    checkStore(*peer, connectionIds);
    peer->dispose();
    check(peer->connectionPeerIds().isEmpty());
    peer.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
