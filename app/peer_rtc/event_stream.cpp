/*
 * Ends a stream once; a repeated call emits nothing.
 */
#include "peer_rtc/event_stream.h"

namespace peer_rtc {

void EventStreamBase::end()
{
    if (ended_)
        return;
    // Set before the signal, so a woken waiter already sees it.
    ended_ = true;
    Q_EMIT changed();
}

} // namespace peer_rtc
