#include "peer_rtc/gst/gst_pipeline_teardown.h"

#include <QtGlobal>

#include <gst/gst.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace peer_rtc {

namespace {

// GstWebRTCDataChannelState: connecting 1, open 2, closing 3, closed 4.
constexpr int kChannelClosed = 4;

// What the pipeline's own way down left above NULL is brought down within this; each element's
// state change to NULL takes moments.
constexpr std::chrono::milliseconds kSweepLimit { 3000 };

std::mutex pendingMutex;
std::condition_variable pendingChanged;
int pendingCount = 0;

struct Job {
    GstElement* pipeline;
    std::vector<GObject*> channels;
    std::chrono::milliseconds closeWait;
    // Channel states change on GStreamer threads; each change counts one.
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
};

int channelState(GObject* channel)
{
    int state = kChannelClosed;
    g_object_get(channel, "ready-state", &state, nullptr);
    return state;
}

void onChannelState(GObject*, GParamSpec*, gpointer data)
{
    auto* job = static_cast<Job*>(data);
    std::lock_guard lock(job->mutex);
    ++job->changes;
    job->changed.notify_all();
}

bool allClosed(const Job& job)
{
    for (GObject* channel : job.channels) {
        if (channelState(channel) != kChannelClosed)
            return false;
    }
    return true;
}

void closeChannels(Job& job)
{
    std::vector<gulong> handlers;
    for (GObject* channel : job.channels)
        handlers.push_back(
            g_signal_connect(channel, "notify::ready-state", G_CALLBACK(onChannelState), &job));
    for (GObject* channel : job.channels) {
        if (channelState(channel) < 3)
            g_signal_emit_by_name(channel, "close");
    }
    // The states are read without the job's lock held: a channel may report a change while
    // holding its own lock.
    const auto deadline = std::chrono::steady_clock::now() + job.closeWait;
    int seen = -1;
    while (!allClosed(job)) {
        std::unique_lock lock(job.mutex);
        if (seen == job.changes
            && !job.changed.wait_until(lock, deadline, [&] { return job.changes != seen; }))
            break;
        seen = job.changes;
    }
    for (std::size_t i = 0; i < job.channels.size(); ++i)
        g_signal_handler_disconnect(job.channels[i], handlers[i]);
}

// Every element of `pipeline`, at any depth, bins inside bins included.
template <class Visit> void forEachElement(GstElement* pipeline, Visit visit)
{
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            visit(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// Every element of `pipeline` (at any depth) made by the factory `factory`.
template <class Visit> void forEachMadeBy(GstElement* pipeline, const char* factory, Visit visit)
{
    forEachElement(pipeline, [&](GstElement* element) {
        GstElementFactory* madeBy = gst_element_get_factory(element);
        if (madeBy && std::strcmp(GST_OBJECT_NAME(madeBy), factory) == 0)
            visit(element);
    });
}

void flushSctpEncoders(GstElement* pipeline)
{
    forEachMadeBy(pipeline, "sctpenc", [](GstElement* element) {
        if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
            gst_pad_send_event(pad, gst_event_new_flush_start());
            gst_object_unref(pad);
        }
    });
}

GstPadProbeReturn dropIncoming(GstPad*, GstPadProbeInfo*, gpointer)
{
    return GST_PAD_PROBE_DROP;
}

// What the other side still sends is dropped before the association goes down: the SCTP decoder
// asserts (and aborts the process) when data for a stream without a pad arrives once the
// association is no longer connected. Taking the pad's stream lock once waits out a packet
// already being read; every later one meets the probe.
void stopSctpInput(GstElement* pipeline)
{
    forEachMadeBy(pipeline, "sctpdec", [](GstElement* element) {
        if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
            gst_pad_add_probe(pad,
                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), dropIncoming,
                nullptr, nullptr);
            GST_PAD_STREAM_LOCK(pad);
            GST_PAD_STREAM_UNLOCK(pad);
            gst_object_unref(pad);
        }
    });
}

bool aboveNull(GstElement* element)
{
    GST_OBJECT_LOCK(element);
    const bool above = GST_STATE(element) > GST_STATE_NULL || GST_STATE_NEXT(element) > GST_STATE_NULL
        || GST_STATE_PENDING(element) > GST_STATE_NULL;
    GST_OBJECT_UNLOCK(element);
    return above;
}

// The elements of `pipeline` still above NULL, each with a reference of its own.
std::vector<GstElement*> elementsAboveNull(GstElement* pipeline)
{
    std::vector<GstElement*> above;
    forEachElement(pipeline, [&](GstElement* element) {
        if (aboveNull(element))
            above.push_back(GST_ELEMENT(gst_object_ref(element)));
    });
    return above;
}

// The pipeline's own way down leaves running what webrtcbin raised behind it: its operation
// thread builds a transport's bins and raises each to its parent's state by reading that state
// and setting the bin's later, with nothing held between. A way down that falls in between takes
// the parent's children down first, and the new bin then rises to PLAYING under a parent at
// NULL, its nicesrc locked in PLAYING by the bin with its task running, for good. Once the
// pipeline's state change has returned, webrtcbin has joined that thread, so nothing raises
// anything any more: whatever is still above NULL is unlocked and brought down here, in passes
// until none is left (a bin brought down may have locked children of its own), for at most
// `limit`. False when something was still above NULL then.
bool bringAllToNull(GstElement* pipeline, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int pass = 0;; ++pass) {
        std::vector<GstElement*> above = elementsAboveNull(pipeline);
        if (above.empty())
            return true;
        bool late = std::chrono::steady_clock::now() >= deadline;
        // An element that did not come down at once is given a moment before the next try.
        if (pass > 0 && !late)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (GstElement* element : above) {
            // Each element's way down may take its own time (a task joined): the bound holds
            // between them too.
            late = late || std::chrono::steady_clock::now() >= deadline;
            if (late) {
                qWarning(
                    "A pipeline's %s was still running at the end of its teardown", GST_OBJECT_NAME(element));
            } else {
                gst_element_set_locked_state(element, FALSE);
                gst_element_set_state(element, GST_STATE_NULL);
            }
            gst_object_unref(element);
        }
        if (late)
            return false;
    }
}

void runJob(GstElement*, gpointer data)
{
    auto* job = static_cast<Job*>(data);
    closeChannels(*job);
    flushSctpEncoders(job->pipeline);
    stopSctpInput(job->pipeline);
    // When it failed, webrtcbin's operation thread may not have been joined: the sweep below still
    // brings down what it can, and the failure is said.
    if (gst_element_set_state(job->pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        qWarning("A pipeline did not go down whole; what is left of it is brought down one by one");
    bringAllToNull(job->pipeline, kSweepLimit);
}

void finishJob(gpointer data)
{
    auto* job = static_cast<Job*>(data);
    for (GObject* channel : job->channels)
        g_object_unref(channel);
    gst_object_unref(job->pipeline);
    delete job;
    std::lock_guard lock(pendingMutex);
    --pendingCount;
    pendingChanged.notify_all();
}

} // namespace

void GstPipelineTeardown::start(
    GstElement* pipeline, std::vector<GObject*> channels, std::chrono::milliseconds closeWait)
{
    {
        std::lock_guard lock(pendingMutex);
        ++pendingCount;
    }
    auto* job = new Job { pipeline, std::move(channels), closeWait };
    gst_element_call_async(pipeline, runJob, job, finishJob);
}

int GstPipelineTeardown::pending()
{
    std::lock_guard lock(pendingMutex);
    return pendingCount;
}

bool GstPipelineTeardown::waitForAll(std::chrono::milliseconds limit)
{
    std::unique_lock lock(pendingMutex);
    return pendingChanged.wait_for(lock, limit, [] { return pendingCount == 0; });
}

} // namespace peer_rtc
