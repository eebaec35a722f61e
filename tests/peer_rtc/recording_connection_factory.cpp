/*
 * Lets a Peer be tested without a network: the factory hands out connections that only take notes.
 * It keeps a shared pointer to each before returning it, so a test can inspect and drive the very
 * object the Peer was given, even after the Peer lets go.
 */
#include "recording_connection_factory.h"

using namespace peer_rtc;

RecordingDataConnection::RecordingDataConnection(
    QString peer, Peer* provider, std::optional<PeerConnectOption> options)
    : DataConnection(std::move(peer), provider, std::move(options))
{
}

QCoro::Task<void> RecordingDataConnection::writeText(QByteArray utf8)
{
    // Nothing is awaited here, so the bytes are recorded before the call returns.
    written << utf8;
    co_return;
}

RecordingMediaConnection::RecordingMediaConnection(QString peer, Peer* provider, PeerConnectOption options)
    : MediaConnection(std::move(peer), provider, std::move(options))
{
}

std::shared_ptr<DataConnection> RecordingConnectionFactory::createDataConnection(
    Peer& provider, QString remotePeerId, std::optional<PeerConnectOption> options)
{
    auto connection
        = makeConnection<RecordingDataConnection>(std::move(remotePeerId), &provider, std::move(options));
    connection->peerConnectionReady = peerConnectionReadyAtOnce;
    data << connection;
    return connection;
}

std::shared_ptr<MediaConnection> RecordingConnectionFactory::createMediaConnection(
    Peer& provider, QString remotePeerId, PeerConnectOption options)
{
    auto connection
        = makeConnection<RecordingMediaConnection>(std::move(remotePeerId), &provider, std::move(options));
    media << connection;
    return connection;
}
