/*
 * Holds Peers until their last open channel is gone, then disposes them at once and leaves their
 * deletion to the event loop. Nothing here watches the channels, so a kept Peer goes only when
 * prune or releaseAll is called or the holder is destroyed.
 */
#include "sync/transport/retired_peers.h"

#include "peer_rtc/data_connection.h"
#include "peer_rtc/peer.h"

RetiredPeers::~RetiredPeers()
{
    releaseAll();
}

void RetiredPeers::release(std::unique_ptr<peer_rtc::Peer> peer)
{
    if (!peer)
        return;
    peer->dispose();
    peer.release()->deleteLater();
}

void RetiredPeers::keep(std::unique_ptr<peer_rtc::Peer> peer)
{
    if (peer)
        peers_.push_back(std::move(peer));
}

void RetiredPeers::prune()
{
    std::erase_if(peers_, [](std::unique_ptr<peer_rtc::Peer>& retired) {
        // One open connection, to any remote, keeps the whole Peer; a Peer with no connections
        // goes at the first prune.
        for (const QString& remote : retired->connectionPeerIds())
            for (const auto& connection : retired->connectionsOf(remote))
                if (connection->isOpen() && !connection->isDisposed())
                    return false;
        release(std::move(retired));
        return true;
    });
}

void RetiredPeers::releaseAll()
{
    for (auto& retired : peers_)
        release(std::move(retired));
    peers_.clear();
}
