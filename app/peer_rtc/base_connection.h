#pragma once

#include "base/json.h"
#include "peer_rtc/connection_type.h"
#include "peer_rtc/peer_connect_option.h"
#include "peer_rtc/server_message.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace peer_rtc {

class Peer;

// What a data and a media connection to one remote peer share, and everything the owning Peer
// needs of a connection. A WebRTC implementation derives from DataConnection or
// MediaConnection; the Peer gets new ones from its ConnectionFactory.
//
// Events are Qt signals delivered synchronously. Closing a connection's events (closeEvents,
// also the last step of dispose) emits eventsClosed and then drops every connection made to
// this object's signals: listeners hear nothing more, and a stream subscribed afterwards is
// ended from the start.
//
// Lifetime: the Peer's registry and the users share the connection through std::shared_ptr;
// make it with makeConnection so that the last owner letting go inside one of the connection's
// own signals is safe.
class BaseConnection : public QObject {
    Q_OBJECT
public:
    ~BaseConnection() override;

    virtual ConnectionType type() const = 0;

    const QString& connectionId() const { return connectionId_; }
    // The remote peer id.
    const QString& peer() const { return peer_; }
    // The owning Peer; null once it is gone.
    Peer* provider() const;
    const std::optional<Json>& metadata() const { return metadata_; }
    const std::optional<PeerConnectOption>& options() const { return options_; }
    bool isOpen() const { return open_; }
    bool isDisposed() const { return disposed_; }
    bool areEventsClosed() const { return eventsClosed_; }

    // True once the WebRTC peer connection of this connection exists. The Peer hands relayed
    // server messages to handleMessage only then; until then it stores them.
    virtual bool hasPeerConnection() const = 0;
    // A relayed ANSWER or CANDIDATE for this connection (other types are ignored, and
    // everything once the negotiator is gone).
    virtual void handleMessage(const ServerMessage& message) = 0;

    // Ends the connection locally, once: marks it disposed, releases the transport (failures
    // ignored), clears the open flag, closes the events and leaves the Peer's registry. Emits
    // no "close".
    void dispose();
    // Emits "close" unless the connection is disposed.
    void closeRequest();
    // Ends every subscription to this connection's events without touching the transport.
    void closeEvents();

Q_SIGNALS:
    // "close": the channel or the ICE connection closed, ICE failed, or the server could not
    // deliver this side's dial (never from dispose).
    void close();
    // "error": a failure of this connection, as text: its negotiation, its ICE, a send before
    // open, or its dial that the server could not deliver.
    void error(QString message);
    // The events of this connection ended: nothing more will be emitted to current listeners.
    void eventsClosed();

protected:
    BaseConnection(QString peer, Peer* provider, std::optional<PeerConnectOption> options,
        QString connectionId, std::optional<Json> metadata);

    // The transport's share of dispose: close and release the peer connection, detach and drop
    // the data channel (or the media stream). Called once, inside dispose; exceptions are
    // swallowed there.
    virtual void releaseTransport() = 0;
    void setOpen(bool open) { open_ = open; }

private:
    QString peer_;
    // Held as QObject: Peer is only declared here.
    QPointer<QObject> provider_;
    std::optional<PeerConnectOption> options_;
    QString connectionId_;
    std::optional<Json> metadata_;
    bool open_ = false;
    bool disposed_ = false;
    bool eventsClosed_ = false;
};

// Owns a new connection in a std::shared_ptr whose last release deletes it on the next turn of
// the event loop rather than in the middle of one of its own signals.
template <class T, class... Args> std::shared_ptr<T> makeConnection(Args&&... args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* c) { c->deleteLater(); });
}

} // namespace peer_rtc
