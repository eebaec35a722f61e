#pragma once

struct _GstElement;

namespace peer_rtc {

// The UDP socket a connection's selected candidate pair reads from gets a receive buffer of
// `kIceReceiveBufferBytes` where the system allows that much (Linux caps it at
// net.core.rmem_max). With the default of about 200 KB, both sides sending snapshots at once
// overran it whenever the thread reading it was held up for a moment: the datagrams lost at the
// end of a burst have nothing behind them to prompt a fast retransmission, so SCTP waited out
// its one-second retransmission timer and the sync stalled for a second.
class IceReceiveBuffers {
public:
    static constexpr int kIceReceiveBufferBytes = 2 * 1024 * 1024;

    // Widens the socket of each pair the connection's ICE agent selects, now and later.
    static void widenFor(_GstElement* webrtc);
};

} // namespace peer_rtc
