#pragma once

struct _GstElement;

namespace peer_rtc {

// The UDP socket a connection's selected candidate pair reads from asks for a receive buffer of
// `kIceReceiveBufferBytes`. Linux caps the figure at net.core.rmem_max (about 200 KB on a stock
// system) and then doubles it, so the buffer at least doubles. With the default, both sides
// sending snapshots at once overran it whenever the thread reading it was held up for a moment,
// and a lost datagram could leave SCTP waiting out its one-second retransmission timer: the sync
// stalled for a second. No larger: with room for several megabytes, an unpaced send that outruns
// its reader ran about a third slower than with the default.
class IceReceiveBuffers {
public:
    static constexpr int kIceReceiveBufferBytes = 256 * 1024;

    // Widens the socket of each pair the connection's ICE agent selects, now and later.
    static void widenFor(_GstElement* webrtc);
};

} // namespace peer_rtc
