/*
 * Puts the RtcDataChannel interface on a webrtcbin channel object, through its properties and
 * action signals. The object owns one reference to the channel, handed in by whoever constructs it
 * and dropped in the destructor. Both send methods go by the state last reported to this object,
 * not by the channel's own property.
 */
#include "peer_rtc/gst/gst_data_channel.h"

#include "peer_rtc/gst/gst_peer_connection.h"

#include <gst/gst.h>

namespace peer_rtc {

namespace {

QString labelOf(GObject* channel)
{
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    // A null label becomes an empty string, and g_free accepts null.
    QString text = QString::fromUtf8(label);
    g_free(label);
    return text;
}

} // namespace

GstDataChannel::GstDataChannel(GObject* channel, GstPeerConnection* owner)
    : RtcDataChannel(labelOf(channel), owner)
    , channel_(channel)
{
}

GstDataChannel::~GstDataChannel()
{
    g_object_unref(channel_);
}

quint64 GstDataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
}

void GstDataChannel::setBufferedAmountLowThreshold(quint64 bytes)
{
    // The cast matters: a variadic call does not convert the argument to the property's 64-bit
    // type.
    g_object_set(channel_, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

bool GstDataChannel::sendText(const QByteArray& utf8)
{
    if (state() == State::Closing || state() == State::Closed)
        return false;
    g_signal_emit_by_name(channel_, "send-string", utf8.constData());
    return true;
}

bool GstDataChannel::sendBytes(const QByteArray& bytes)
{
    if (state() == State::Closing || state() == State::Closed)
        return false;
    // g_bytes_new copies, so the caller's array need not outlive the call; our reference ends
    // after the emission.
    GBytes* data = g_bytes_new(bytes.constData(), gsize(bytes.size()));
    g_signal_emit_by_name(channel_, "send-data", data);
    g_bytes_unref(data);
    return true;
}

} // namespace peer_rtc
