#pragma once

#include "peer_rtc/connection_factory.h"
#include "peer_rtc/data_connection.h"
#include "peer_rtc/media_connection.h"

#include <QByteArrayList>
#include <QList>
#include <QStringList>

#include <memory>

// A data connection without WebRTC: records what the Peer hands it and lets the test play the
// transport's part.
class RecordingDataConnection : public peer_rtc::DataConnection {
    Q_OBJECT
public:
    RecordingDataConnection(
        QString peer, peer_rtc::Peer* provider, std::optional<peer_rtc::PeerConnectOption> options);

    bool hasPeerConnection() const override { return peerConnectionReady; }
    void handleMessage(const peer_rtc::ServerMessage& message) override { handled << message; }

    // Transport events the test triggers.
    void simulateOpen() { channelOpened(); }
    void simulateClose() { channelClosed(); }
    void simulateText(const QByteArray& text) { receiveText(text); }

    bool peerConnectionReady = false;
    QList<peer_rtc::ServerMessage> handled;
    QByteArrayList written;
    int releases = 0;

protected:
    QCoro::Task<void> writeText(QByteArray utf8) override;
    void releaseTransport() override { ++releases; }
};

class RecordingMediaConnection : public peer_rtc::MediaConnection {
    Q_OBJECT
public:
    RecordingMediaConnection(QString peer, peer_rtc::Peer* provider, peer_rtc::PeerConnectOption options);

    bool hasPeerConnection() const override { return false; }
    void handleMessage(const peer_rtc::ServerMessage& message) override { handled << message; }

    QList<peer_rtc::ServerMessage> handled;
    int releases = 0;

protected:
    void releaseTransport() override { ++releases; }
};

// Makes recording connections and keeps every one it made, in order.
class RecordingConnectionFactory : public peer_rtc::ConnectionFactory {
public:
    std::shared_ptr<peer_rtc::DataConnection> createDataConnection(peer_rtc::Peer& provider,
        QString remotePeerId, std::optional<peer_rtc::PeerConnectOption> options) override;
    std::shared_ptr<peer_rtc::MediaConnection> createMediaConnection(
        peer_rtc::Peer& provider, QString remotePeerId, peer_rtc::PeerConnectOption options) override;

    QList<std::shared_ptr<RecordingDataConnection>> data;
    QList<std::shared_ptr<RecordingMediaConnection>> media;
    // Set before an incoming offer: the connection it makes has its peer connection at once.
    bool peerConnectionReadyAtOnce = false;
};
