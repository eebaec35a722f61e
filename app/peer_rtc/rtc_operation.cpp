/*
 * Delivers an operation's outcome once. The flag and reply are set before the signal, so a slot
 * can read reply() and a nested finish() returns at once.
 */
#include "peer_rtc/rtc_operation.h"

#include <QTimer>

namespace peer_rtc {

void RtcOperation::finish(RtcReply reply)
{
    if (finished_)
        return;
    finished_ = true;
    reply_ = std::move(reply);
    Q_EMIT finished();
}

void RtcOperation::finishLater(RtcReply reply)
{
    // With `this` as context, the call is dropped if the operation is destroyed first.
    QTimer::singleShot(0, this, [this, reply = std::move(reply)] { finish(reply); });
}

} // namespace peer_rtc
