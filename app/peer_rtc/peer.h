#pragma once

#include "base/json.h"
#include "peer_rtc/event_stream.h"
#include "peer_rtc/peer_connect_option.h"
#include "peer_rtc/peer_options.h"
#include "peer_rtc/server_message.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace peer_rtc {

class BaseConnection;
class ConnectionFactory;
class DataConnection;
class Socket;

// This device's presence on the signalling server under one peer id, and the owner of every
// connection that starts from it. Registers at construction; tells its user what happens
// through its signals (delivered synchronously) and the stream getters.
//
// A registration the server confirmed and then lost (the server closed the websocket, the
// network dropped it) comes back by itself under the same id and token, at once and then after
// growing pauses (the options' reregisterDelaysMs, which start over only once a registration held
// for the options' steadyRegistrationMs); while it does, nothing is reported. Only when every try
// failed does the Peer report the loss and disconnect; it never registers again after a
// disconnect: the owner disposes it and makes a new Peer.
//
// Note for code inside this class: connect/disconnect below hide QObject's, so Qt connections
// are written QObject::connect.
class Peer : public QObject {
    Q_OBJECT
public:
    // Decides whether an offer from a remote peer id is answered at all, before anything of it
    // is built.
    using OfferGate = std::function<QCoro::Task<bool>(QString remotePeerId)>;

    // Registers `id` (unchanged, not validated) with a copy of `options` (fresh token, path made
    // to begin and end with "/"). The factory makes every connection of this Peer.
    Peer(QString id, const PeerOptions& options, std::shared_ptr<ConnectionFactory> factory,
        QObject* parent = nullptr);
    ~Peer() override;

    // The options in force; the socket shares them (its filled-in pingInterval shows here).
    const PeerOptions& options() const { return *options_; }
    // The websocket to the signalling server; connections write their OFFER, ANSWER and
    // CANDIDATE messages through it.
    Socket& socket() const { return *socket_; }

    // The registered id; none after disconnect.
    const std::optional<QString>& id() const { return id_; }
    // The id the server last confirmed, or the one held when the Peer disconnected.
    const std::optional<QString>& lastServerId() const { return lastServerId_; }
    bool isDestroyed() const { return destroyed_; }
    bool isDisconnected() const { return disconnected_; }
    // The registration was lost and is being tried again: until the websocket is back, nothing
    // reaches the server.
    bool isReregistering() const { return reregistering_; }

    // Dials a remote peer: a new outgoing data connection, registered and returned at once; it
    // reports "open" later. After disconnecting: emits "error" and throws PeerError, both with
    // cannotConnectText().
    std::shared_ptr<DataConnection> connect(QString remotePeerId);
    // Leaves the server: closes the socket, keeps the connections; emits "disconnected" with
    // the former id. Once only.
    void disconnect();
    // Disconnects, then disposes and forgets every connection. Once only; the Peer's own
    // events stay open.
    void dispose();
    // Emits "error" with the text: a failure of the Peer itself. A connection's own failures
    // (its negotiation, its dial expiring) go to that connection's "error" instead.
    void emitError(const QString& message);
    // From now on an offer makes a connection only once the gate said yes; a refused offer
    // leaves no trace. Without a gate every well-formed data offer is answered. Offers of any
    // other type never reach the gate: the program takes no calls.
    void setOfferGate(OfferGate gate) { offerGate_ = std::move(gate); }
    // From now on none of its connections writes anything through the server (no offer, answer
    // or candidate, however late one is found): a registration that is done and only stays a
    // while before it is left. Notes still go, and an open channel needs the server no more.
    void quiet() { quiet_ = true; }
    bool isQuiet() const { return quiet_; }
    // Sends the remote peer, through the server, a note: an OFFER whose payload (the caller's,
    // with one of the note types) carries no description, so it builds nothing and reveals no
    // address. Dropped while disconnected.
    void sendNote(const QString& remotePeerId, Json payload);
    // A connection that ended (disposed, also after it closed) leaves the registry; its
    // dispose calls this.
    void removeConnection(const BaseConnection* connection);

    // The registry: remote peer ids in the order they were first added, and each one's
    // connections in creation order.
    QStringList connectionPeerIds() const;
    QList<std::shared_ptr<BaseConnection>> connectionsOf(const QString& remotePeerId) const;
    // The connection with that id under that remote peer, or null.
    std::shared_ptr<BaseConnection> getConnection(
        const QString& remotePeerId, const QString& connectionId) const;
    // Takes the server messages stored for a connection id (oldest first); empty when none.
    QList<ServerMessage> getMessages(const QString& connectionId);

    // Stream getters: each subscription sees the events emitted after it was made.
    std::shared_ptr<EventStream<QString>> onOpen();
    std::shared_ptr<EventStream<QString>> onError();
    std::shared_ptr<EventStream<std::shared_ptr<DataConnection>>> onConnection();

    // The offer type of a dial request.
    static constexpr const char* kDialRequestType = "dial";
    // The note type by which a remote peer says it leaves its id.
    static constexpr const char* kLeftNoteType = "challenge_left";
    // Whether an offer of this type is a note: passed on as it is, nothing built for it.
    static bool isNoteType(const QString& type);

    static QString cannotConnectText();
    static QString lostConnectionText();
    // What a dial to `remotePeerId` reports on its own "error" when the server could not
    // deliver to that peer.
    static QString couldNotConnectText(const QString& remotePeerId);

Q_SIGNALS:
    // "open": the server confirmed the registration; carries the registered id.
    void open(QString id);
    // "connection": a remote peer offered a data connection.
    void connection(std::shared_ptr<peer_rtc::DataConnection> connection);
    // "error": a failure, as text.
    void error(QString message);
    // "disconnected": disconnect ran; carries the id held before.
    void disconnected(QString id);
    // A remote peer sent a note (an OFFER of type "dial" asking to be dialled, or one of the
    // challenge notes before a sync); nothing was built for it and whoever listens decides
    // whether it holds. Anyone may send one. A "challenge_left" note says its sender leaves its
    // id: every connection to that id that has not opened ends first, so that nothing more of
    // its negotiation goes to the id's next holder.
    void note(QString remotePeerId, const Json& payload);
    // The server could not deliver what went to the remote peer (or that peer said so itself:
    // anyone may send EXPIRE, naming only itself).
    void expired(QString remotePeerId);

private:
    using ConnectionList = QList<std::shared_ptr<BaseConnection>>;

    void startSocket();
    void onSocketMessage(const Json& map);
    void onSocketDisconnected();
    // Schedules the next try to register again; false when every try was used.
    bool reregister();
    void abort(const QString& message);
    void handleMessage(const ServerMessage& message);
    void handleOffer(const ServerMessage& message);
    QCoro::Task<void> gateOffer(QString src, QString connectionId, PeerConnectOption options);
    void answerOffer(const QString& src, const QString& connectionId, const PeerConnectOption& options);
    // `src` leaves its id: its connections that have not opened end.
    void endNegotiationsWith(const QString& src);
    // The server could not deliver to `src`: a dial to it that has not opened yet fails.
    void failDialsTo(const QString& src);
    void relay(const ServerMessage& message);
    void storeMessage(const QString& connectionId, const ServerMessage& message);
    void dropExpiredMessages();
    void dropOldestStoredConnection();
    void addConnection(const QString& remotePeerId, std::shared_ptr<BaseConnection> connection);
    ConnectionList* findPeerEntry(const QString& remotePeerId);

    std::shared_ptr<PeerOptions> options_;
    std::shared_ptr<ConnectionFactory> factory_;
    std::unique_ptr<Socket> socket_;
    std::optional<QString> id_;
    std::optional<QString> lastServerId_;
    bool destroyed_ = false;
    bool disconnected_ = false;
    bool quiet_ = false;
    // "open" went out once; a registration that came back says nothing more.
    bool opened_ = false;
    // Tries to register again since the last steady registration.
    int reregisterTries_ = 0;
    bool reregistering_ = false;
    // Since the current websocket came up.
    QElapsedTimer socketUp_;
    std::vector<std::pair<QString, ConnectionList>> connections_;
    struct StoredMessage {
        ServerMessage message;
        qsizetype bytes = 0;
        qint64 storedAtMs = 0;
    };
    std::vector<std::pair<QString, QList<StoredMessage>>> lostMessages_;
    qsizetype storedBytes_ = 0;
    QTimer* expiryTimer_ = nullptr;
    OfferGate offerGate_;
    // Offers waiting for the gate's answer.
    int gatedOffers_ = 0;
};

} // namespace peer_rtc
