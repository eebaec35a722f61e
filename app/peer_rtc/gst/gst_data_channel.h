#pragma once

#include "peer_rtc/rtc_data_channel.h"

struct _GObject;

namespace peer_rtc {

class GstPeerConnection;

// A data channel of a webrtcbin peer connection. Its peer connection makes it and reports to it.
class GstDataChannel final : public RtcDataChannel {
    Q_OBJECT
public:
    GstDataChannel(_GObject* channel, GstPeerConnection* owner);
    ~GstDataChannel() override;

    quint64 bufferedAmount() const override;
    void setBufferedAmountLowThreshold(quint64 bytes) override;
    bool sendText(const QByteArray& utf8) override;
    bool sendBytes(const QByteArray& bytes) override;

    // What webrtcbin reports, from its peer connection on the UI thread.
    void takeInitialState(State state) { setInitialState(state); }
    void report(State state) { reportState(state); }

private:
    _GObject* channel_;
};

} // namespace peer_rtc
