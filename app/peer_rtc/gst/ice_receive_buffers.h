#pragma once

struct _GstElement;

namespace peer_rtc {

// The UDP socket a connection's selected candidate pair reads from gets a receive buffer of
// `kIceReceiveBufferBytes` where the system allows that much (Linux doubles the figure and caps
// it at net.core.rmem_max). With the default of about 200 KB, both sides sending snapshots at
// once overran it whenever the thread reading it was held up for a moment, and a lost datagram
// could leave SCTP waiting out its one-second retransmission timer: the sync stalled for a
// second. No larger: with room for several megabytes, an unpaced send that outruns its reader
// ran about a third slower than with the default.
class IceReceiveBuffers {
public:
    static constexpr int kIceReceiveBufferBytes = 384 * 1024;

    // Widens the socket of each pair the connection's ICE agent selects, now and later.
    static void widenFor(_GstElement* webrtc);
};

} // namespace peer_rtc
