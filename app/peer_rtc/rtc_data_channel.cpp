/*
 * Keeps a channel's label and latest state. The state is stored before the signal goes out, so a
 * directly connected slot reading state() sees the new value.
 */
#include "peer_rtc/rtc_data_channel.h"

namespace peer_rtc {

RtcDataChannel::RtcDataChannel(QString label, QObject* owner)
    : QObject(owner)
    , label_(std::move(label))
{
}

RtcDataChannel::~RtcDataChannel() = default;

void RtcDataChannel::reportState(State state)
{
    state_ = state;
    Q_EMIT stateChanged(state);
}

} // namespace peer_rtc
