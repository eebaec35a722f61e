#pragma once

#include <gst/sdp/sdp.h>

namespace peer_rtc {

// webrtcbin's session description as its signals pass it: the layout of the WebRTC library's
// two-field struct, declared here because that library's headers come only with a development
// package that drags in far more than this program uses. Values of `type` as the library
// numbers them. Only sources that talk to webrtcbin include this header.
struct RtcSessionDescription {
    enum Type : int { Offer = 1, ProvisionalAnswer = 2, Answer = 3, Rollback = 4 };
    int type;
    GstSDPMessage* sdp;
};

} // namespace peer_rtc
