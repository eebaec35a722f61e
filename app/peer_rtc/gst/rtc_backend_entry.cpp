// The WebRTC module's entry points, looked up by name by RtcBackend in the app library.

#include "peer_rtc/gst/gst_peer_connection.h"
#include "peer_rtc/gst/gst_pipeline_teardown.h"
#include "peer_rtc/gst/gst_runtime.h"
#include "peer_rtc/rtc_backend.h"

#include <algorithm>
#include <chrono>

extern "C" {

Q_DECL_EXPORT peer_rtc::RtcPeerConnection* morrowick_rtc_create_peer_connection(
    const Json* iceConfig, const peer_rtc::RtcSettings* settings, QString* error)
{
    return peer_rtc::GstPeerConnection::create(*iceConfig, *settings, error).release();
}

Q_DECL_EXPORT bool morrowick_rtc_wait_for_teardowns(qint64 limitMs)
{
    return peer_rtc::GstPipelineTeardown::waitForAll(std::chrono::milliseconds(limitMs));
}

// Closes every connection still open, waits for every pipeline to end, and then ends
// GStreamer's idle threads, all within `limitMs`; false when some pipeline was still ending or
// some task of GStreamer's still ran at the limit (its threads are then left as they are, and
// the process ends without them).
Q_DECL_EXPORT bool morrowick_rtc_finish_all(qint64 limitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(limitMs);
    const Clock::time_point deadline = Clock::now() + limit;
    peer_rtc::GstPeerConnection::closeAll();
    if (!peer_rtc::GstPipelineTeardown::waitForAll(limit))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return peer_rtc::GstRuntime::endIdleThreads(std::max(left, std::chrono::milliseconds(0)));
}

} // extern "C"

static_assert(
    std::is_same_v<decltype(&morrowick_rtc_create_peer_connection), peer_rtc::RtcBackend::CreateFunction>);
static_assert(
    std::is_same_v<decltype(&morrowick_rtc_wait_for_teardowns), peer_rtc::RtcBackend::WaitFunction>);
static_assert(std::is_same_v<decltype(&morrowick_rtc_finish_all), peer_rtc::RtcBackend::WaitFunction>);
