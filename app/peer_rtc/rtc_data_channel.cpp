#include "peer_rtc/rtc_data_channel.h"

#include "peer_rtc/rtc_peer_connection.h"

#include <gst/gst.h>

namespace peer_rtc {

RtcDataChannel::RtcDataChannel(GObject* channel, RtcPeerConnection* owner)
    : QObject(owner)
    , channel_(channel)
{
    gchar* label = nullptr;
    g_object_get(channel_, "label", &label, nullptr);
    label_ = QString::fromUtf8(label);
    g_free(label);
}

RtcDataChannel::~RtcDataChannel()
{
    g_object_unref(channel_);
}

quint64 RtcDataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
}

void RtcDataChannel::setBufferedAmountLowThreshold(quint64 bytes)
{
    g_object_set(channel_, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

bool RtcDataChannel::sendText(const QByteArray& utf8)
{
    if (state_ == State::Closing || state_ == State::Closed)
        return false;
    g_signal_emit_by_name(channel_, "send-string", utf8.constData());
    return true;
}

bool RtcDataChannel::sendBytes(const QByteArray& bytes)
{
    if (state_ == State::Closing || state_ == State::Closed)
        return false;
    GBytes* data = g_bytes_new(bytes.constData(), gsize(bytes.size()));
    g_signal_emit_by_name(channel_, "send-data", data);
    g_bytes_unref(data);
    return true;
}

void RtcDataChannel::reportState(State state)
{
    state_ = state;
    Q_EMIT stateChanged(state);
}

} // namespace peer_rtc
