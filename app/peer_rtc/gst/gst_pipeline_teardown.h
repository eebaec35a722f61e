#pragma once

#include <chrono>
#include <vector>

struct _GObject;
struct _GstElement;

namespace peer_rtc {

// Ends a webrtcbin pipeline off the UI thread, on GStreamer's own worker threads, in an order
// that neither hangs nor deadlocks: each data channel is closed (so the other side hears of
// it) and given `closeWait` to finish closing, which it never does when the other side is gone;
// then every SCTP encoder's source pad is flushed, releasing a send blocked on a full
// association that would otherwise hold the state change for ever; then the pipeline stops, and
// whatever is still above NULL after that (a bin webrtcbin raised behind the way down) is brought
// down too, so that no element of the pipeline runs once its teardown is done.
class GstPipelineTeardown {
public:
    // Takes over one reference to the pipeline and one to each channel.
    static void start(
        _GstElement* pipeline, std::vector<_GObject*> channels, std::chrono::milliseconds closeWait);

    // Teardowns started and not yet finished, in the whole process.
    static int pending();
    // Waits until none is pending, at most `limit`; false when some still are. For tests and for
    // the end of the process.
    static bool waitForAll(std::chrono::milliseconds limit);
};

} // namespace peer_rtc
