#pragma once

#include <memory>
#include <vector>

namespace peer_rtc {
class Peer;
} // namespace peer_rtc

// Registrations this device left (or the server lost), kept only while a channel opened through
// one of them is still open: leaving the server must not end a sync that already has its
// channel.
class RetiredPeers {
public:
    RetiredPeers() = default;
    RetiredPeers(const RetiredPeers&) = delete;
    RetiredPeers& operator=(const RetiredPeers&) = delete;
    ~RetiredPeers();

    // Lets go of a Peer outside whatever signal of it may be running.
    static void release(std::unique_ptr<peer_rtc::Peer> peer);

    void keep(std::unique_ptr<peer_rtc::Peer> peer);
    // Lets go of those whose channels have all closed.
    void prune();
    // Lets go of every one, whatever its channels.
    void releaseAll();

private:
    std::vector<std::unique_ptr<peer_rtc::Peer>> peers_;
};
